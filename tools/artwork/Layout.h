#pragma once

// Where the editor puts things: every picture is drawn to land on these window pixels.

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace korvane::artwork
{
constexpr int windowWidth = 400;
constexpr int windowHeight = 756;

// Control bounds in the window.
const juce::Rectangle<int> enableBounds{15, 10, 44, 44};
const juce::Rectangle<int> faderBounds{25, 60, 350, 420};
const juce::Rectangle<int> softnessKnobBounds{93, 490, 70, 70};
const juce::Rectangle<int> outputKnobBounds{237, 490, 70, 70};
const juce::Rectangle<int> ascBounds{55, 480, 29, 28};
const juce::Rectangle<int> monitorBounds{315, 480, 29, 28};
const juce::Rectangle<int> truePeakBounds{162, 570, 76, 20};
const juce::Rectangle<int> logoBounds{200, 8, 188, 52};
const juce::Rectangle<int> badgeBounds{370, 6, 24, 24};

// The main display panel; its copy with the decibel mark lit is drawn exactly here.
const juce::Rectangle<int> mainPanelBounds{78, 12, 93, 41};

// Glyph cells of the digit strip.
constexpr int cellWidth = 20;
constexpr int cellHeight = 31;
constexpr int glyphCount = 11; // 0 to 9, then the minus sign
constexpr int pointWidth = 8;
constexpr int pointHeight = 34;
constexpr int pointDrawnLeftOf = 2;               // the point picture is drawn 2 px left of the pen
const juce::Rectangle<int> pointDot{3, 27, 2, 2}; // the lit dot inside the point picture

// A numeric display: right-aligned characters in `cells` cells of 20 px from (x, y). In a one-decimal
// number the pen advances only 4 px past the point, so the last digit sits at x + 20 * cells - 36.
struct Display
{
    int x, y, cells;
    bool oneDecimal;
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

const Display mainDisplay{72, 17, 5, true, '1'};
const Display softnessDisplay{110, 609, 3, false, '1'};
const Display outputDisplay{210, 609, 5, true, '-'};
const Display inputDisplay{257, 660, 5, true, '-'};
const Display gainReductionDisplay{277, 714, 4, true, '8'};

// Words drawn in place of a number, over the cells after the leftmost.
constexpr int wordWidth = 65;
constexpr int wordHeight = 35;
const juce::Point<int> infPosition{277, 660};
const juce::Point<int> monPosition{231, 607};
constexpr int infEmptyColumns = 13;

// LED bars: segment k covers x = 4 + 23k to 23 + 23k of a 190 x 16 picture.
constexpr int ledBarWidth = 190;
constexpr int ledBarHeight = 16;
constexpr int ledCount = 8;
constexpr int ledPitch = 23;
constexpr int ledFirstX = 4;
constexpr int ledWidth = 20;
const juce::Point<int> inputLedPosition{50, 677};
const juce::Point<int> gainReductionLedPosition{50, 728};

// The fader: thumb (350 x 146) and shadow (350 x 103) drawn across the slider at offsets that follow
// the slider's value; the cap's centre line is row 73 of the thumb picture.
constexpr int thumbWidth = 350;
constexpr int thumbHeight = 146;
constexpr int shadowHeight = 103;
constexpr int thumbCentreRow = 73;

// Slider position of a value on the 420 px fader (thumb radius 12, as the slider lays itself out).
inline float faderPosition(float value)
{
    const float r = 12.0f;
    return r + (1.0f - value) * ((float)faderBounds.getHeight() - 2.0f * r);
}

inline int thumbOffset(float value)
{
    const float r = 12.0f, m = (float)faderBounds.getHeight() - r;
    return (int)(((m - (float)(thumbHeight / 2) - r) / (r + m)) * faderPosition(value) - r);
}

inline int shadowOffset(float value)
{
    const float r = 12.0f, m = (float)faderBounds.getHeight() - r;
    return (int)((((m - (float)(shadowHeight / 2) - r) / (r + m)) * faderPosition(value) + 65.0f) * 0.7f - r);
}

// Window row of the cap's centre line at a value: where the scale marks the value.
inline int faderScaleRow(float value)
{
    return faderBounds.getY() + thumbOffset(value) + thumbCentreRow;
}

// The knobs: eight frames of 70 x 70, each turned a further 45/8 degrees.
constexpr int knobSize = 70;
constexpr int knobFrames = 8;
} // namespace korvane::artwork
