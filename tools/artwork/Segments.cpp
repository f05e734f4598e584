/*
 * Builds the seven-segment glyphs as vector paths. segmentsOf turns a character into segment bits.
 * outline lays a pointed bar for each set bit in fixed cell coordinates, then moves the whole
 * glyph to its origin. pointDot places the decimal dot with the same pen offset that the preview's
 * number drawing uses for the point image. drawLit paints a shape with a glow and then a solid
 * fill, both inside a clip.
 */
#include "Segments.h"

#include "Drawing.h"
#include "Geometry.h"

namespace korvane::artwork::segments
{
namespace
{
// Cell geometry: centre lines of the bars, their half thickness and the gap where two bars meet.
constexpr float left = 4.4f, right = 15.6f, middleX = 10.0f;
constexpr float top = 3.4f, middle = 15.5f, bottom = 27.6f; // the bottom bar ends on row 28, the dot's
// All seven bars use this half width and gap; the diagonals use their own smaller values.
constexpr float half = 1.4f, gap = 0.6f;

// A bar with pointed ends from `from` to `to`, shortened by the gap at both ends.
juce::Path bar(juce::Point<float> from, juce::Point<float> to, float halfWidth, float endGap)
{
    // from and to must differ. along is the unit direction from one to the other, and across is
    // along turned a quarter turn.
    const auto along = (to - from) / from.getDistanceFrom(to);
    const juce::Point<float> across{-along.y, along.x};
    const auto p = from + along * endGap, q = to - along * endGap;

    juce::Path path;
    // Traces a hexagon with 45-degree points. Bar a, from (4.4, 3.4) to (15.6, 3.4), has tips at x
    // 5.0 and 15.0, and its long edges run at y 4.8 and 2.0 from x 6.4 to 13.6.
    path.startNewSubPath(p);
    path.lineTo(p + (along + across) * halfWidth);
    path.lineTo(q + (across - along) * halfWidth);
    path.lineTo(q);
    path.lineTo(q - (along + across) * halfWidth);
    path.lineTo(p + (along - across) * halfWidth);
    path.closeSubPath();
    return path;
}
} // namespace

// A character without a case gives 0, whose outline is empty; 'O' and 'I' share the segments of
// '0' and '1'.
int segmentsOf(char character)
{
    switch (character)
    {
    case '0':
        return a | b | c | d | e | f;
    case '1':
        return b | c;
    case '2':
        return a | b | g | e | d;
    case '3':
        return a | b | g | c | d;
    case '4':
        return f | g | b | c;
    case '5':
        return a | f | g | c | d;
    case '6':
        return a | f | g | e | c | d;
    case '7':
        return a | b | c;
    case '8':
        return all;
    case '9':
        return a | b | c | d | f | g;
    case '-':
        return g;
    case 'I':
        return b | c;
    case 'N':
        return b | c | e | f | diagonal;
    case 'F':
        return a | e | f | g;
    case 'M':
        return b | c | e | f | vLeft | vRight;
    case 'O':
        return a | b | c | d | e | f;
    default:
        return 0;
    }
}

juce::Path outline(int segments, juce::Point<float> origin)
{
    using P = juce::Point<float>;
    juce::Path path;

    const auto add = [&](int bit, P from, P to, float halfWidth, float endGap)
    {
        if ((segments & bit) != 0)
            path.addPath(bar(from, to, halfWidth, endGap));
    };

    // Bars that meet at a corner share its centre point, and the gap pulls each one 0.6 back from
    // it so they do not touch.
    add(a, {left, top}, {right, top}, half, gap);
    add(b, {right, top}, {right, middle}, half, gap);
    add(c, {right, middle}, {right, bottom}, half, gap);
    add(d, {left, bottom}, {right, bottom}, half, gap);
    add(e, {left, middle}, {left, bottom}, half, gap);
    add(f, {left, top}, {left, middle}, half, gap);
    add(g, {left, middle}, {right, middle}, half, gap);

    // The diagonals run between the inner edges of the verticals, slightly thinner than the bars.
    const float inLeft = left + half, inRight = right - half, inTop = top + half;
    add(diagonal, {inLeft, inTop}, {inRight, bottom - half}, half * 0.85f, 0.9f);
    // The two strokes of M meet at (10, 14.1), one half width above the middle bar's centre line.
    add(vLeft, {inLeft, inTop}, {middleX, middle - half}, half * 0.85f, 0.9f);
    add(vRight, {inRight, inTop}, {middleX, middle - half}, half * 0.85f, 0.9f);

    path.applyTransform(juce::AffineTransform::translation(origin));
    return path;
}

juce::Rectangle<float> pointDot(int pen, int y)
{
    return korvane::artwork::pointDot.toFloat().translated((float)(pen - pointDrawnLeftOf), (float)y);
}

void drawLit(juce::Graphics& g, const juce::Path& shape, juce::Rectangle<int> clip)
{
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(clip);
    drawGlow(g, shape, clip.expanded(4), 1.7f, colours::litGlow.withAlpha(0.6f));
    g.setColour(colours::litSegment);
    g.fillPath(shape);
}
} // namespace korvane::artwork::segments
