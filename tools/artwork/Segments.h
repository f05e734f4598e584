#pragma once

// Seven-segment characters in a 20 x 31 cell. The background draws them unlit, the digit strip and the
// words draw them lit, from the same outlines, so a lit glyph covers its unlit segments exactly.

#include <juce_graphics/juce_graphics.h>

namespace korvane::artwork::segments
{
// Segment bits: a (top), b (top right), c (bottom right), d (bottom), e (bottom left), f (top left),
// g (middle), and the diagonals that letters need.
enum : int
{
    a = 1 << 0,
    b = 1 << 1,
    c = 1 << 2,
    d = 1 << 3,
    e = 1 << 4,
    f = 1 << 5,
    g = 1 << 6,
    diagonal = 1 << 7, // top left to bottom right (N)
    vLeft = 1 << 8,    // top left to the middle (M)
    vRight = 1 << 9,   // top right to the middle (M)
    all = a | b | c | d | e | f | g
};

// Segments of a digit, the minus sign, or one of the letters I, N, F, M, O; '8' lights all seven.
int segmentsOf(char character);

// Outline of the given segments with the cell's top-left corner at `origin`.
juce::Path outline(int segments, juce::Point<float> origin);

// The decimal point's dot in window pixels for a display whose point pen is at (pen, y).
juce::Rectangle<float> pointDot(int pen, int y);

// Lit segments: orange with a faint glow, drawn within `clip`.
void drawLit(juce::Graphics& g, const juce::Path& shape, juce::Rectangle<int> clip);
} // namespace korvane::artwork::segments
