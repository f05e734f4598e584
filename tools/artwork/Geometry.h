#pragma once

// The pictures' own geometry (glyph cells, LED segments, frame sizes), and what the drawing
// derives from the window's layout, which the editor shares (source/Layout.h): every picture
// is drawn to land on the window pixels the editor puts it on.

#include "Layout.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace korvane::artwork
{
// Glyph cells of the digit strip.
constexpr int cellWidth = 20;
constexpr int cellHeight = 31;
constexpr int glyphCount = 11; // 0 to 9, then the minus sign
constexpr int pointWidth = 8;
constexpr int pointHeight = 34;
constexpr int pointDrawnLeftOf = 2;               // the point picture is drawn 2 px left of the pen
const juce::Rectangle<int> pointDot{3, 27, 2, 2}; // the lit dot inside the point picture

// A numeric display as the pictures see it. In a one-decimal number the pen advances only 4 px
// past the point, so the last digit sits at x + 20 * cells - 36.
struct Display : layout::NumericDisplay
{
    char leftmost; // the only thing the leftmost cell ever shows: '1', '-', or '8' for any digit

    int pointPen() const { return x + cellWidth * (cells - 2); }
    int lastDigitX() const { return pointPen() + pointWidth - 4; }

    // Left edges of the digit cells that the display can light, from left to right.
    std::vector<int> digitXs() const
    {
        std::vector<int> xs;
        const int whole = oneDecimal ? cells - 2 : cells;

        for (int i = 0; i < whole; ++i)
            xs.push_back(x + cellWidth * i);

        if (oneDecimal)
            xs.push_back(lastDigitX());

        return xs;
    }
};

const Display mainDigits{{layout::mainDisplay}, '1'};
const Display softnessDigits{{layout::softnessDisplay}, '1'};
const Display outputDigits{{layout::outputDisplay}, '-'};
const Display inputDigits{{layout::inputDisplay}, '-'};
const Display gainReductionDigits{{layout::gainReductionDisplay}, '8'};

// Words drawn in place of a number, over the cells after the leftmost.
constexpr int wordWidth = 65;
constexpr int wordHeight = 35;
constexpr int infEmptyColumns = 13;

// LED bars: segment k covers x = 4 + 23k to 23 + 23k of a 190 x 16 picture.
constexpr int ledBarWidth = 190;
constexpr int ledBarHeight = 16;
constexpr int ledCount = 8;
constexpr int ledPitch = 23;
constexpr int ledFirstX = 4;
constexpr int ledWidth = 20;

// The fader: thumb (350 x 146) and shadow (350 x 103) drawn across the slider at offsets that follow
// the slider's value; the cap's centre line is row 73 of the thumb picture.
constexpr int thumbWidth = 350;
constexpr int thumbHeight = 146;
constexpr int shadowHeight = 103;
constexpr int thumbCentreRow = 73;

// The slider's own layout of the 420 px fader: thumb radius 12, the maximum at the bottom end of
// the track, a value at this position.
constexpr float faderThumbRadius = 12.0f;

inline float faderMaximumPosition()
{
    return (float)layout::mainSlider.getHeight() - faderThumbRadius;
}

inline float faderPosition(float value)
{
    const float r = faderThumbRadius;
    return r + (1.0f - value) * ((float)layout::mainSlider.getHeight() - 2.0f * r);
}

inline int thumbOffset(float value)
{
    return layout::faderThumbTop(faderThumbRadius, faderMaximumPosition(), faderPosition(value), thumbHeight);
}

inline int shadowOffset(float value)
{
    return layout::faderShadowTop(faderThumbRadius, faderMaximumPosition(), faderPosition(value),
                                  shadowHeight);
}

// Window row of the cap's centre line at a value: where the scale marks the value.
inline int faderScaleRow(float value)
{
    return layout::mainSlider.getY() + thumbOffset(value) + thumbCentreRow;
}

// The knobs: eight frames of 70 x 70, each turned a further 45/8 degrees.
constexpr int knobSize = 70;
constexpr int knobFrames = 8;
} // namespace korvane::artwork
