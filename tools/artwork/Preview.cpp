// The window put together as the editor paints it, to check that the pictures line up.

#include "Artwork.h"
#include "Geometry.h"
#include "Parameters.h"

#include <cstdio>
#include <cstring>

namespace korvane::artwork
{
namespace
{
// One preview's settings. The float controls go through the parameters' fromValue or the slider
// offsets, the holds are printed directly, and the Leds counts say how many LED widths of a meter
// bar show.
struct WindowState
{
    bool decibel;
    float main, softness, output;
    bool enable, asc, monitor, truePeak;
    double inputHold, gainReductionHold;
    int inputLeds, gainReductionLeds;
};

// Decodes every catalogue image once, then paints any number of window states with them. A name
// missing from the catalogue is inserted as a default juce::Image by std::map's operator[].
class Painter
{
public:
    Painter(const std::map<juce::String, juce::MemoryBlock>& catalogue)
    {
        for (const auto& [name, data] : catalogue)
            images[name] = juce::ImageFileFormat::loadFrom(data.getData(), data.getSize());
    }

    void paint(juce::Graphics& g, const WindowState& s)
    {
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        // Drawn first at the window origin; every later draw paints over it, so the order of the
        // calls below is the stacking order.
        g.drawImageAt(images["temp2"], 0, 0);

        if (s.decibel)
            g.drawImageAt(images["temp3"], layout::mainDisplayPanel.getX(), layout::mainDisplayPanel.getY());

        // The first preview state has decibel off, so its main value of 1.0 goes through
        // parameters::percent; the second shows 0.25 in the level parameter's shown units.
        number(g, mainDigits,
               s.decibel ? parameters::level.shown.fromValue(s.main) : parameters::percent.fromValue(s.main));
        number(g, softnessDigits, parameters::softness.shown.fromValue(s.softness));

        if (s.monitor)
            g.drawImageAt(images["temp14"], layout::monWord.x, layout::monWord.y);
        else
            number(g, outputDigits, parameters::output.shown.fromValue(s.output));

        leds(g, images["temp12"], s.inputLeds, layout::inputMeter);

        // The threshold is 99.9f widened to double, a hair beyond -99.9. So the first state's
        // -100.0 draws images["temp11"] at layout::infWord, while a hold of exactly -99.9 still
        // prints digits.
        if (s.inputHold > -(double)99.9f)
            number(g, inputDigits, s.inputHold);
        else
            g.drawImageAt(images["temp11"], layout::infWord.x, layout::infWord.y);

        leds(g, images["temp10"], s.gainReductionLeds, layout::gainReductionMeter);
        number(g, gainReductionDigits, s.gainReductionHold);

        // The controls, in their stacking order, each clipped to its bounds.
        frame(g, images["temp8"], layout::enableButton, s.enable ? 1 : 0);
        {
            // Restores the clip when the block ends, so the slider's clip does not cut the
            // controls drawn after it.
            juce::Graphics::ScopedSaveState state(g);
            g.reduceClipRegion(layout::mainSlider);
            g.drawImageAt(images["temp9"], layout::mainSlider.getX(),
                          layout::mainSlider.getY() + shadowOffset(s.main));
            g.drawImageAt(images["temp16"], layout::mainSlider.getX(),
                          layout::mainSlider.getY() + thumbOffset(s.main));
        }
        // Truncates the value times 360 and wraps it by knobFrames; a value of 0.5 picks frame 180
        // % knobFrames.
        frame(g, images["temp6"], layout::softnessSlider, (int)(s.softness * 360.0) % knobFrames);
        frame(g, images["temp6"], layout::outputSlider, (int)(s.output * 360.0) % knobFrames);
        frame(g, images["temp4"], layout::ascButton, s.asc ? 0 : 1);
        frame(g, images["temp4"], layout::monitorButton, s.monitor ? 0 : 1);
        frame(g, images["temp17"], layout::tpButton, s.truePeak ? 1 : 0);
        g.drawImageAt(images["temp13"], layout::logoButton.getX(), layout::logoButton.getY());
    }

private:
    // Right-aligned characters; the pen moves 4 px past a decimal point and one cell past anything else.
    void number(juce::Graphics& g, const Display& display, double value)
    {
        // snprintf writes at most cells characters plus the terminator. With 3 cells the limit is
        // 4, room for "9.5"; longer text keeps only its leftmost three characters.
        char text[10] = {};
        const auto limit = (size_t)display.cells + 1;

        if (display.oneDecimal)
            std::snprintf(text, limit, "%.1f", value);
        else
            std::snprintf(text, limit, "%d", (int)value);

        const int count = juce::jmax(1, (int)std::strlen(text));
        // Right-aligns by whole cells even though a point advances less. With 4 cells, "-6.0"
        // starts at x, the point is drawn two cells in, and the final 0 sits pointWidth - 4 past
        // it.
        int pen = display.x + (display.cells - count) * cellWidth;

        for (int i = 0; i < count; ++i)
        {
            if (i > 0)
                pen += text[i - 1] == '.' ? pointWidth - 4 : cellWidth;

            if (text[i] == '.')
                g.drawImageAt(images["temp7"], pen - pointDrawnLeftOf, display.y);
            else
            {
                // Picks a row of images["temp15"]: digits take rows 0 to 9, a minus sign row 10,
                // and any other character row 0.
                const int cell = text[i] == '-' ? 10 : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : 0);
                g.drawImage(images["temp15"], pen, display.y, cellWidth, cellHeight, 0, cell * cellHeight,
                            cellWidth, cellHeight);
            }
        }
    }

    // Shows the bar's leftmost count * ledPitch pixels, unscaled; a count of zero or less draws
    // nothing.
    void leds(juce::Graphics& g, const juce::Image& bar, int count, juce::Point<int> at)
    {
        if (count > 0)
            g.drawImage(bar, at.x, at.y, count * ledPitch, bar.getHeight(), 0, 0, count * ledPitch,
                        bar.getHeight());
    }

    // The strip stacks frames of the bounds' size vertically, and index picks the one that starts
    // index * height pixels down.
    void frame(juce::Graphics& g, const juce::Image& strip, juce::Rectangle<int> bounds, int index)
    {
        g.drawImage(strip, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), 0,
                    index * bounds.getHeight(), bounds.getWidth(), bounds.getHeight());
    }

    std::map<juce::String, juce::Image> images;
};
} // namespace

juce::Image composePreview(const std::map<juce::String, juce::MemoryBlock>& catalogue)
{
    // Left: percent, fader at the top, everything off but enable. Right: decibels, fader low, switches on.
    const WindowState states[] = {
        {false, 1.0f, 0.5f, 0.995f, true, false, false, false, -100.0, 12.3, 5, 8},
        {true, 0.25f, 1.0f, 0.3f, false, true, true, true, -6.02, 99.9, 7, 2},
    };

    juce::Image preview(juce::Image::RGB, layout::windowWidth * 2 + 10, layout::windowHeight, true);
    juce::Graphics g(preview);
    g.fillAll(juce::Colours::white);
    Painter painter(catalogue);

    for (int i = 0; i < 2; ++i)
    {
        juce::Graphics::ScopedSaveState state(g);
        // The second state's origin is windowWidth + 10. The clip keeps either window from
        // painting into the gap or the other window, and the saved state undoes both before the
        // next pass.
        g.setOrigin(i * (layout::windowWidth + 10), 0);
        g.reduceClipRegion(0, 0, layout::windowWidth, layout::windowHeight);
        painter.paint(g, states[i]);
    }

    return preview;
}
} // namespace korvane::artwork
