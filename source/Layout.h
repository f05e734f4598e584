#pragma once

// Where everything lies in the editor's fixed window, in window pixels with (0, 0) at the
// top-left corner. The editor places its controls and draws its displays here, and the artwork
// generator draws the pictures so that they land on the same pixels.

#include <juce_graphics/juce_graphics.h>

namespace korvane::layout
{
constexpr int windowWidth = 400;
constexpr int windowHeight = 756;

// Control bounds, in the order the controls lie on top of each other. Where the editor takes a
// size from an image (the switches, the fader's width, the logo), this is that image's size.
inline const juce::Rectangle<int> enableButton{15, 10, 44, 44};
inline const juce::Rectangle<int> mainSlider{25, 60, 350, 420};
inline const juce::Rectangle<int> softnessSlider{93, 490, 70, 70};
inline const juce::Rectangle<int> outputSlider{237, 490, 70, 70};
inline const juce::Rectangle<int> ascButton{55, 480, 29, 28};
inline const juce::Rectangle<int> monitorButton{315, 480, 29, 28};
inline const juce::Rectangle<int> tpButton{162, 570, 76, 20};
inline const juce::Rectangle<int> inputHoldResetButton{262, 658, 96, 40};
inline const juce::Rectangle<int> grHoldResetButton{262, 710, 96, 40};
inline const juce::Rectangle<int> logoButton{200, 8, 188, 52};
inline const juce::Rectangle<int> notificationButton{370, 6, 24, 24};

// The panels of the numeric displays. The unit button covers the main display's panel, and its
// copy with the decibel mark lit is drawn exactly over it; the hold-reset buttons lie over the
// input and gain-reduction panels.
inline const juce::Rectangle<int> mainDisplayPanel{78, 12, 93, 41};
inline const juce::Rectangle<int> softnessDisplayPanel{88, 604, 106, 41};
inline const juce::Rectangle<int> outputDisplayPanel{206, 604, 106, 41};
inline const juce::Rectangle<int> inputDisplayPanel{252, 655, 108, 41};
inline const juce::Rectangle<int> gainReductionDisplayPanel{252, 709, 108, 41};

// A numeric display: a number right-aligned in `cells` glyph cells of 20 pixels from (x, y),
// as an integer or with one decimal.
struct NumericDisplay
{
    int x, y, cells;
    bool oneDecimal;
};

constexpr NumericDisplay mainDisplay{72, 17, 5, true};
constexpr NumericDisplay softnessDisplay{110, 609, 3, false};
constexpr NumericDisplay outputDisplay{210, 609, 5, true};
constexpr NumericDisplay inputDisplay{257, 660, 5, true};
constexpr NumericDisplay gainReductionDisplay{277, 714, 4, true};

// Words drawn in place of a number: INF on the input display, MON on the output display.
constexpr juce::Point<int> infWord{277, 660};
constexpr juce::Point<int> monWord{231, 607};

// Top-left corners of the two LED bars.
constexpr juce::Point<int> inputMeter{50, 677};
constexpr juce::Point<int> gainReductionMeter{50, 728};

// The fader's thumb and shadow pictures, drawn across the slider: the rows of their top edges
// in the slider, from the framework's slider layout (thumb radius r, the maximum's position m
// and the value's position s). The shadow travels less than the thumb, which makes the cap
// look lifted off the panel.
inline int faderThumbTop(float r, float m, float s, int thumbHeight)
{
    const float halfHeight = (float)(thumbHeight / 2);
    return (int)(((m - halfHeight - r) / (r + m)) * s - r);
}

inline int faderShadowTop(float r, float m, float s, int shadowHeight)
{
    const float halfHeight = (float)(shadowHeight / 2);
    return (int)((((m - halfHeight - r) / (r + m)) * s + 65.0f) * 0.7f - r);
}

// The update badge in its own coordinates: a disc that fills the button and an exclamation mark.
inline const juce::Rectangle<float> badgeDisc{0.0f, 0.0f, 24.0f, 24.0f};
inline const juce::Rectangle<float> badgeMarkStroke{10.0f, 4.0f, 4.0f, 10.0f};
inline const juce::Rectangle<float> badgeMarkDot{10.0f, 17.0f, 4.0f, 4.0f};
} // namespace korvane::layout
