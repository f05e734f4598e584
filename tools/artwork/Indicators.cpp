// Digits, words, the decimal point and the LED bars: lit here, unlit in the panel.

#include "Artwork.h"
#include "Drawing.h"
#include "Geometry.h"
#include "Segments.h"

namespace korvane::artwork
{
namespace
{
// Rectangle of LED `index` in the bar picture's own coordinates: x = 4 + 23k, 20 px wide, 2 px
// down and 12 px tall in the 16 px picture. For example, k = 7 gives x = 165 to 185, inside the
// 190 px width.
juce::Rectangle<float> ledArea(int index)
{
    return {(float)(ledFirstX + ledPitch * index), 2.0f, (float)ledWidth, (float)ledBarHeight - 4.0f};
}

// A word over the cells after the leftmost one: one letter per digit cell, drawn at `position`.
juce::Image drawWord(const Display& display, const char* letters, juce::Point<int> position, int emptyColumns)
{
    juce::Image image(juce::Image::ARGB, wordWidth, wordHeight, true);
    juce::Graphics g(image);
    // Letter i goes in cell i + 1, so the leftmost cell is skipped. `letters` must therefore be no
    // longer than digitXs().size() - 1. A five-cell one-decimal display yields four edges (x, x +
    // 20, x + 40, x + 64), leaving three for a word.
    const auto cells = display.digitXs();
    juce::Path shape;

    for (size_t i = 0; letters[i] != 0; ++i)
        shape.addPath(
            segments::outline(segments::segmentsOf(letters[i]),
                              juce::Point<int>(cells[i + 1], display.y).toFloat() - position.toFloat()));

    // The area given to drawLit leaves out the first `emptyColumns` columns of the picture.
    segments::drawLit(g, shape, image.getBounds().withTrimmedLeft(emptyColumns));
    return image;
}

juce::Colour ledColour(bool input, int index, bool lit)
{
    // On the input meter, LEDs 0 to 3 are green, 4 and 5 yellow, and 6 and 7 red. Every
    // gain-reduction LED is yellow.
    if (input && index < 4)
        return lit ? colours::ledGreen : colours::ledGreenOff;

    if (input && index >= 6)
        return lit ? colours::ledRed : colours::ledRedOff;

    return lit ? colours::ledYellow : colours::ledYellowOff;
}

void drawLed(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, bool lit)
{
    constexpr float corner = 1.5f;

    if (lit)
    {
        // The diffuser's halo stays within the LED's own columns.
        juce::Graphics::ScopedSaveState state(g);
        // The clip reaches 2 px above and below the LED but not sideways, so the glow cannot spill
        // into the 3 px gap beside a neighbour. The saved state restores the clip when the block
        // ends.
        g.reduceClipRegion(area.withY(area.getY() - 2.0f).withHeight(area.getHeight() + 4.0f).toNearestInt());
        juce::Path body;
        body.addRoundedRectangle(area, corner);
        drawGlow(g, body, area.expanded(4.0f).toNearestInt(), 1.5f, colour.withAlpha(0.55f));
    }

    // A vertical gradient runs from brighter at the top to darker at the bottom. Lit LEDs use a
    // lighter pair of shades than unlit ones.
    g.setGradientFill(juce::ColourGradient(colour.brighter(lit ? 0.45f : 0.25f), 0.0f, area.getY(),
                                           colour.darker(lit ? 0.15f : 0.3f), 0.0f, area.getBottom(), false));
    g.fillRoundedRectangle(area, corner);

    // Specular band on the lens and a thin rim.
    g.setColour(juce::Colours::white.withAlpha(lit ? 0.28f : 0.06f));
    g.fillRoundedRectangle(area.reduced(2.0f, 0.0f).withTrimmedTop(1.5f).withHeight(2.5f), 1.0f);
    g.setColour(juce::Colours::black.withAlpha(lit ? 0.18f : 0.45f));
    // The rim is inset half a pixel so that the 1 px stroke lies inside `area`.
    g.drawRoundedRectangle(area.reduced(0.5f), corner, 1.0f);
}

} // namespace

juce::Image drawLedBar(bool input)
{
    juce::Image image(juce::Image::ARGB, ledBarWidth, ledBarHeight, true);
    juce::Graphics g(image);

    // All eight LEDs are lit on a transparent picture, so the unlit bar painted in the panel shows
    // wherever the editor shows less.
    for (int k = 0; k < ledCount; ++k)
        drawLed(g, ledArea(k), ledColour(input, k, true), true);

    return image;
}

void drawUnlitLedBar(juce::Graphics& g, juce::Point<int> position, bool input)
{
    for (int k = 0; k < ledCount; ++k)
        drawLed(g, ledArea(k).translated((float)position.x, (float)position.y), ledColour(input, k, false),
                false);
}

void drawUnlitDisplay(juce::Graphics& g, const Display& display)
{
    const auto cells = display.digitXs();
    g.setColour(colours::unlitSegment);

    for (size_t i = 0; i < cells.size(); ++i)
    {
        // The leftmost cell shows only its own character. Every other cell shows '8', which has
        // all segments, so any digit lights over unlit segments.
        const int shown = segments::segmentsOf(i == 0 ? display.leftmost : '8');
        g.fillPath(segments::outline(shown, juce::Point<int>(cells[i], display.y).toFloat()));
    }

    if (display.oneDecimal)
        g.fillRect(segments::pointDot(display.pointPen(), display.y));
}

juce::Image drawDigits()
{
    // The strip is 20 x 341 px, with glyph i starting at row 31i: digits 0 to 9, then the minus
    // sign at index 10.
    juce::Image image(juce::Image::ARGB, cellWidth, cellHeight * glyphCount, true);
    juce::Graphics g(image);

    // Each glyph is drawn in a cell of its own, so that a segment comes out the same in every glyph.
    for (int i = 0; i < glyphCount; ++i)
    {
        const char character = i < 10 ? (char)('0' + i) : '-';
        juce::Image cell(juce::Image::ARGB, cellWidth, cellHeight, true);
        juce::Graphics cg(cell);
        segments::drawLit(cg, segments::outline(segments::segmentsOf(character), {}), cell.getBounds());
        g.drawImageAt(cell, 0, cellHeight * i);
    }

    return image;
}

juce::Image drawPoint()
{
    juce::Image image(juce::Image::ARGB, pointWidth, pointHeight, true);
    juce::Graphics g(image);
    juce::Path dot;
    dot.addRectangle(pointDot);
    // The glow is drawn first so the solid dot sits on top of it.
    drawGlow(g, dot, image.getBounds(), 1.2f, colours::litGlow.withAlpha(0.5f));
    g.setColour(colours::litSegment);
    g.fillRect(pointDot);
    return image;
}

juce::Image drawInfWord()
{
    return drawWord(inputDigits, "INF", layout::infWord, infEmptyColumns);
}

juce::Image drawMonWord()
{
    return drawWord(outputDigits, "MON", layout::monWord, 0);
}
} // namespace korvane::artwork
