// The front panel: everything that does not move.

#include "Artwork.h"
#include "Drawing.h"
#include "Geometry.h"
#include "Parameters.h"
#include "Segments.h"

namespace korvane::artwork
{
namespace
{
// U+2212, the typographic minus sign, used for the negative input thresholds instead of a hyphen.
const juce::String minus = juce::String::charToString((juce::juce_wchar)0x2212);

// A recess: shadow under the upper lip, light on the lower one, a dark floor.
void drawInset(juce::Graphics& g, juce::Rectangle<float> area, float corner, juce::Colour floor)
{
    // A copy shifted 1 px down shows below the dark fill as a light lower lip.
    g.setColour(colours::edgeLight.withAlpha(0.6f));
    g.fillRoundedRectangle(area.translated(0.0f, 1.0f), corner);
    g.setColour(colours::edgeDark);
    g.fillRoundedRectangle(area, corner);

    const auto inner = area.reduced(1.0f);
    // The floor darkens towards its top over at most 8 px, or over the whole floor if it is
    // shorter.
    g.setGradientFill(juce::ColourGradient(floor.darker(0.35f), 0.0f, inner.getY(), floor, 0.0f,
                                           inner.getY() + juce::jmin(8.0f, inner.getHeight()), false));
    // The inner corner is 1 px smaller so it stays concentric with the outer one, and it is
    // clamped so it is never negative.
    g.fillRoundedRectangle(inner, juce::jmax(0.0f, corner - 1.0f));
}

void drawCircularInset(juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour floor)
{
    // A corner radius equal to the half-width rounds the square into a circle.
    drawInset(g, juce::Rectangle<float>(radius * 2.0f, radius * 2.0f).withCentre(centre), radius, floor);
}

// A display window: a dark glass pane in a thin bezel.
void drawDisplayPanel(juce::Graphics& g, juce::Rectangle<int> bounds)
{
    // The same 1 px offset lip as drawInset, then a near-black bezel with the glass 2 px inside
    // it.
    const auto area = bounds.toFloat();
    g.setColour(colours::edgeLight.withAlpha(0.7f));
    g.fillRoundedRectangle(area.translated(0.0f, 1.0f), 4.0f);
    g.setColour(juce::Colour(0xff050505));
    g.fillRoundedRectangle(area, 4.0f);

    const auto glass = area.reduced(2.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff161413), 0.0f, glass.getY(),
                                           colours::displayGlass, 0.0f, glass.getBottom(), false));
    g.fillRoundedRectangle(glass, 2.5f);

    // A faint reflection across the upper part of the pane.
    juce::Path reflection;
    reflection.startNewSubPath(glass.getX(), glass.getY());
    reflection.lineTo(glass.getRight(), glass.getY());
    reflection.lineTo(glass.getRight(), glass.getY() + glass.getHeight() * 0.22f);
    // The reflection is deeper at the left edge (48 % of the glass height) than at the right (22
    // %), giving a slanted edge.
    reflection.lineTo(glass.getX(), glass.getY() + glass.getHeight() * 0.48f);
    reflection.closeSubPath();
    g.setColour(juce::Colours::white.withAlpha(0.025f));
    g.fillPath(reflection);

    // Shadow of the bezel on the glass.
    g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.6f), 0.0f, glass.getY(),
                                           juce::Colours::transparentBlack, 0.0f, glass.getY() + 4.0f,
                                           false));
    g.fillRoundedRectangle(glass, 2.5f);
}

// A unit printed on a display window, bottom aligned with the digits.
void drawDisplayUnit(juce::Graphics& g, const juce::String& unit, juce::Rectangle<int> panel,
                     const Display& display)
{
    // The right edge sits 5 px inside the panel, and the baseline is 29 px below the display's top
    // edge.
    drawCaption(g, unit, (float)panel.getRight() - 5.0f, (float)display.y + 29.0f, Align::right, 6.0f,
                colours::unitPrint, 0.06f);
}

// The main display's unit marks, right of the digits: percent at the top, dB at the bottom.
void drawUnitMarks(juce::Graphics& g, bool decibelLit)
{
    // `x` is the horizontal centre of both marks, 8.5 px left of the panel's right edge.
    const float x = (float)layout::mainDisplayPanel.getRight() - 8.5f;
    const float top = (float)mainDigits.y + 2.0f, bottom = (float)mainDigits.y + 29.0f;

    auto percent = textPath("%", 7.0f);
    auto decibel = textPath("dB", 7.0f, 0.02f);
    // Moves a path so that its horizontal centre is at `x` and its top is at `y`.
    const auto place = [x](juce::Path& p, float y)
    {
        const auto b = p.getBounds();
        p.applyTransform(juce::AffineTransform::translation(x - b.getCentreX(), y - b.getY()));
    };
    place(percent, top);
    // The dB mark is moved up by its own height so that its bottom lands on `bottom`.
    place(decibel, bottom - decibel.getBounds().getHeight());

    auto& lit = decibelLit ? decibel : percent;
    auto& unlit = decibelLit ? percent : decibel;
    // Only one mark is lit. The other is drawn flat in the unlit segment colour, like the unlit
    // digits.
    g.setColour(colours::unlitSegment);
    g.fillPath(unlit);
    // The lit mark and its glow stay right of the last digit cell.
    const int marksLeft = mainDigits.lastDigitX() + cellWidth;
    segments::drawLit(g, lit, layout::mainDisplayPanel.reduced(2).withLeft(marksLeft));
}

void drawHeader(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(colours::header.brighter(0.08f), 0.0f, 0.0f, colours::header, 0.0f,
                                           64.0f, false));
    // The header covers rows 0 to 63. Row 64 is dark and row 65 light, forming a groove under it.
    g.fillRect(0, 0, layout::windowWidth, 64);
    g.setColour(colours::edgeDark);
    g.fillRect(0, 64, layout::windowWidth, 1);
    g.setColour(colours::edgeLight.withAlpha(0.5f));
    g.fillRect(0, 65, layout::windowWidth, 1);
}

void drawFaderScale(juce::Graphics& g)
{
    // Bay around the fader and the slot the cap rides in.
    drawInset(g, {88.0f, 72.0f, 224.0f, 404.0f}, 10.0f, juce::Colour(0xff1d1f22));
    // `top` is the window row for value 1 and `bottom` the row for value 0. The 7 px slot, centred
    // on x = 200, reaches 20 px beyond each.
    const int top = faderScaleRow(1.0f), bottom = faderScaleRow(0.0f);
    drawInset(g, {196.5f, (float)top - 20.0f, 7.0f, (float)(bottom - top) + 40.0f}, 3.5f,
              juce::Colour(0xff070708));

    const float leftTicks = 140.0f, rightTicks = 260.0f;

    // Gain in dB on the left, every 1 dB, numbered every 3 dB.
    const auto& levelDb = parameters::level.shown;

    // Tick rows come from mapping each whole dB to a slider value and then to the cap's centre
    // row, so the ticks follow the fader's real travel.
    for (int db = 0; db <= (int)levelDb.atOne; ++db)
    {
        const int row = faderScaleRow(levelDb.toValue((float)db));
        const bool major = db % 3 == 0;
        g.setColour(major ? colours::scale : colours::scaleMinor);
        // withRightX overrides the given x, so major (22 px) and minor (10 px) ticks both end at x
        // = 140.
        g.fillRect(juce::Rectangle<float>(major ? 118.0f : 130.0f, (float)row, major ? 22.0f : 10.0f, 1.0f)
                       .withRightX(leftTicks));

        if (major)
            drawCaption(g, juce::String(db), 112.0f, (float)row + 3.5f, Align::right, 7.0f, colours::scale,
                        0.02f);
    }

    // The same travel in percent on the right, every 5 %, numbered every 25 %.
    for (int percent = 0; percent <= 100; percent += 5)
    {
        const int row = faderScaleRow(parameters::percent.toValue((float)percent));
        const bool major = percent % 25 == 0;
        g.setColour(major ? colours::scale : colours::scaleMinor);
        // Right-hand ticks start at x = 260 and extend to the right.
        g.fillRect(juce::Rectangle<float>(rightTicks, (float)row, major ? 22.0f : 10.0f, 1.0f));

        if (major)
            drawCaption(g, juce::String(percent), 288.0f, (float)row + 3.5f, Align::left, 7.0f,
                        colours::scale, 0.02f);
    }

    // The unit labels sit 14 px above the top row, and MAX sits 30 px above it.
    drawCaption(g, "dB", 112.0f, (float)top - 14.0f, Align::right, 6.0f, colours::scaleMinor.brighter(0.2f),
                0.05f);
    drawCaption(g, "%", 288.0f, (float)top - 14.0f, Align::left, 6.0f, colours::scaleMinor.brighter(0.2f),
                0.05f);
    drawCaption(g, "MAX", 200.0f, (float)top - 30.0f, Align::centre, 7.0f, colours::caption, 0.16f);
    drawCaption(g, "OFF", 200.0f, 470.0f, Align::centre, 7.0f, colours::caption, 0.16f);
}

// The maker's emblem: the maker's initial in a hexagon.
void drawEmblem(juce::Graphics& g, juce::Point<float> centre)
{
    juce::Path hexagon;
    // A 12 px hexagon is stroked 1.3 px wide and the centred letter is added to it. The combined
    // path is filled twice: a half-black copy 1 px lower, then the print colour.
    hexagon.addPolygon(centre, 6, 12.0f);

    juce::Path mark;
    juce::PathStrokeType(1.3f).createStrokedPath(mark, hexagon);
    auto initial = textPath("V", 10.0f);
    const auto b = initial.getBounds();
    initial.applyTransform(
        juce::AffineTransform::translation(centre.x - b.getCentreX(), centre.y - b.getCentreY()));
    mark.addPath(initial);

    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.fillPath(mark, juce::AffineTransform::translation(0.0f, 1.0f));
    g.setColour(colours::print);
    g.fillPath(mark);
}

void drawKnobWell(juce::Graphics& g, juce::Rectangle<int> knob, const juce::String& caption)
{
    const auto centre = knob.toFloat().getCentre();
    g.setColour(colours::edgeLight.withAlpha(0.25f));
    // The faint ring is 78 px across, around a 72 px well that holds the 70 px knob.
    g.drawEllipse(juce::Rectangle<float>(78.0f, 78.0f).withCentre(centre), 1.0f);
    drawCircularInset(g, centre, 36.0f, colours::recess);
    drawCaption(g, caption, centre.x, (float)knob.getBottom() + 17.0f, Align::centre, 7.0f, colours::caption,
                0.16f);
}

void drawSwitchBezels(juce::Graphics& g)
{
    // The enable switch's recess is 3 px larger than its bounds on each side, the true-peak
    // switch's 2 px.
    drawInset(g, layout::enableButton.toFloat().expanded(3.0f), 9.0f, colours::recess);
    drawInset(g, layout::tpButton.toFloat().expanded(2.0f), 12.0f, colours::recess);

    for (auto [bounds, caption] :
         {std::pair{layout::ascButton, "ASC"}, std::pair{layout::monitorButton, "MONITOR"}})
    {
        const auto centre = bounds.toFloat().getCentre();
        drawCircularInset(g, centre, 13.5f, colours::recess);
        drawCaption(g, caption, centre.x, (float)bounds.getBottom() + 13.0f, Align::centre, 6.0f,
                    colours::caption, 0.16f);
    }
}

void drawLedMeter(juce::Graphics& g, juce::Point<int> position, bool input, const juce::String& caption,
                  const juce::StringArray& thresholds)
{
    const auto bar = juce::Rectangle<int>(position.x, position.y, ledBarWidth, ledBarHeight).toFloat();
    // The recess is 3 px wider and 2 px taller than the bar on each side, with 2 px trimmed off
    // the right.
    drawInset(g, bar.expanded(3.0f, 2.0f).withTrimmedRight(2.0f), 3.0f, juce::Colour(0xff0a0a0b));
    drawUnlitLedBar(g, position, input);
    drawCaption(g, caption, bar.getX() + 1.0f, bar.getY() - 7.0f, Align::left, 6.0f, colours::caption, 0.16f);

    // Label k is centred under LED k at 4 + 23k + 10 px from the bar's left edge. The loop runs
    // over the labels given, eight in both calls.
    for (int k = 0; k < thresholds.size(); ++k)
        drawCaption(g, thresholds[k], bar.getX() + (float)(ledFirstX + ledPitch * k) + ledWidth * 0.5f,
                    bar.getBottom() + 8.5f, Align::centre, 5.0f, colours::scale.brighter(0.2f), 0.04f);
}
} // namespace

juce::Image drawPanel(bool decibelLit)
{
    juce::Image image(juce::Image::ARGB, layout::windowWidth, layout::windowHeight, true);
    juce::Graphics g(image);

    g.setGradientFill(juce::ColourGradient(colours::panelTop, 0.0f, 0.0f, colours::panelBottom, 0.0f,
                                           (float)layout::windowHeight, false));
    g.fillAll();
    drawHeader(g);
    // Grain is added to the opaque background and header before anything else is drawn, so later
    // parts stay free of it.
    addGrain(image, image.getBounds(), 2.0f, 1);

    // Bevel around the whole plate.
    g.setColour(colours::edgeLight.withAlpha(0.35f));
    g.drawRect(0, 0, layout::windowWidth, layout::windowHeight, 1);
    g.setColour(colours::edgeDark.withAlpha(0.8f));
    // The dark bottom row is drawn over the light outline's bottom edge.
    g.drawRect(0, layout::windowHeight - 1, layout::windowWidth, 1, 1);

    drawSwitchBezels(g);

    drawDisplayPanel(g, layout::mainDisplayPanel);
    drawUnlitDisplay(g, mainDigits);
    // `decibelLit` changes only which unit mark is lit. Everything else is the same in both
    // panels.
    drawUnitMarks(g, decibelLit);
    drawCaption(g, "LEVEL", (float)layout::mainDisplayPanel.getCentreX(), 62.0f, Align::centre, 6.0f,
                colours::caption, 0.16f);

    drawFaderScale(g);

    drawKnobWell(g, layout::softnessSlider, "SOFTNESS");
    drawKnobWell(g, layout::outputSlider, "OUTPUT");
    drawEmblem(g, {200.0f, 524.0f});

    for (auto [panel, display, unit] :
         {std::tuple{layout::softnessDisplayPanel, softnessDigits, "%"},
          std::tuple{layout::outputDisplayPanel, outputDigits, "dB"},
          std::tuple{layout::inputDisplayPanel, inputDigits, "dB"},
          std::tuple{layout::gainReductionDisplayPanel, gainReductionDigits, "dB"}})
    {
        // Each smaller display gets the same glass, unlit cells and a unit printed at its right
        // edge.
        drawDisplayPanel(g, panel);
        drawUnlitDisplay(g, display);
        drawDisplayUnit(g, unit, panel, display);
    }

    drawLedMeter(g, layout::inputMeter, true, "INPUT",
                 juce::StringArray{minus + "48", minus + "36", minus + "24", minus + "18", minus + "12",
                                   minus + "9", minus + "6", minus + "3"});
    drawLedMeter(g, layout::gainReductionMeter, false, "GAIN REDUCTION",
                 juce::StringArray{"1", "3", "6", "8", "12", "14", "16", "18"});

    return image;
}

juce::Image drawMainPanelDecibel()
{
    // The whole panel is drawn with dB lit and cut to the main display panel. createCopy makes the
    // crop its own image instead of a view into the full picture, and RGB drops the alpha channel.
    return drawPanel(true)
        .getClippedImage(layout::mainDisplayPanel)
        .createCopy()
        .convertedToFormat(juce::Image::RGB);
}
} // namespace korvane::artwork
