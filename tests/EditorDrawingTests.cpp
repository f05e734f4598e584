// The editor's window: where the controls lie, the displays and meters it paints, the timer
// tick, and the look-and-feels that draw the controls.

#include "EditorFixture.h"
#include "Parameters.h"
#include "Screenshot.h"

#include <cmath>
#include <limits>

using namespace korvane::test;

namespace
{
// Runs only the editor's own paint() into a transparent 400×756 image, the editor's size, so child
// controls are not drawn.
juce::Image paintEditor(KorvaneAudioProcessorEditor& editor)
{
    juce::Image image(juce::Image::ARGB, 400, 756, true);
    juce::Graphics g(image);
    editor.paint(g);
    return image;
}

// Draws the component with its children into a transparent image of its own size.
juce::Image paintComponent(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g(image);
    component.paintEntireComponent(g, false);
    return image;
}

// Reads a display back from its coded pixels: where each glyph starts along row y + 15,
// as "x:character" pairs. The unlit background and the unit mark read as nothing.
std::string readDisplay(const juce::Image& image, int x, int y, int numCells)
{
    std::string text;
    // Starting from the background colour makes the first differently coloured pixel in the row
    // count as a start.
    juce::Colour previous = CodedImages::background;

    // Each cell is at most 20 pixels wide, so the scan covers the display's cells and stops at the
    // image's right edge.
    for (int column = x; column < x + 20 * numCells && column < image.getWidth(); ++column)
    {
        const auto colour = image.getPixelAt(column, y + 15);
        // Digits and the minus are coded with blue 50 and green 100 to 110: green 100 + d is digit
        // d, and 110 is the minus. A red of 0 marks a glyph's first column.
        const bool glyph = colour.getBlue() == 50 && colour.getGreen() >= 100 && colour.getGreen() <= 110;
        // Non-glyph marks (point, INF, MON) count as starting wherever the colour changes from the
        // column before.
        const bool starts = glyph ? colour.getRed() == 0 : colour != previous;
        previous = colour;

        if (!starts || colour == CodedImages::background || colour == CodedImages::unitMark)
            continue;

        char c = '?';

        if (glyph)
            c = colour.getGreen() == 110 ? '-' : (char)('0' + colour.getGreen() - 100);
        else if (colour == CodedImages::point)
            c = '.';
        else if (colour == CodedImages::inf)
            c = 'I';
        else if (colour == CodedImages::mon)
            c = 'M';

        // Pairs are space-separated, so a "100.0" in five cells at x 72 reads "72:1 92:0 112:0
        // 130:. 136:0".
        text += (text.empty() ? "" : " ") + std::to_string(column) + ":" + c;
    }

    return text;
}

// Counts, from x to the right along row y + 8, the pixels coded as this meter (green equal to the
// tag, blue 255); the first other pixel ends the count.
int litWidth(const juce::Image& image, int x, int y, juce::uint8 meterTag)
{
    int width = 0;

    while (image.getPixelAt(x + width, y + 8).getGreen() == meterTag &&
           image.getPixelAt(x + width, y + 8).getBlue() == 255)
        ++width;

    return width;
}
} // namespace

//==============================================================================
TEST_F(Editor, PlacesTheTwelveControlsInTheirStackingOrder)
{
    auto& e = openEditor();
    EXPECT_EQ(e.getWidth(), 400);
    EXPECT_EQ(e.getHeight(), 756);
    EXPECT_FALSE(e.isResizable());

    struct Expected
    {
        juce::Component* control;
        juce::Rectangle<int> bounds;
    };
    // The list is in child-index order, which is the stacking order: later children lie over
    // earlier ones.
    const Expected expected[] = {
        {&e.enableButton, {15, 10, 44, 44}},        {&e.mainSlider, {25, 60, 350, 420}},
        {&e.softnessSlider, {93, 490, 70, 70}},     {&e.outputSlider, {237, 490, 70, 70}},
        {&e.ascButton, {55, 480, 29, 28}},          {&e.monitorButton, {315, 480, 29, 28}},
        {&e.tpButton, {162, 570, 76, 20}},          {&e.inputHoldResetButton, {262, 658, 96, 40}},
        {&e.grHoldResetButton, {262, 710, 96, 40}}, {&e.logoButton, {200, 8, 188, 52}},
        {&e.notificationButton, {370, 6, 24, 24}},  {&e.unitButton, {78, 12, 93, 41}},
    };

    ASSERT_EQ(e.getNumChildComponents(), 12);

    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(e.getChildComponent(i), expected[i].control);
        EXPECT_EQ(expected[i].control->getBounds(), expected[i].bounds);
    }

    EXPECT_EQ(e.mainSlider.getName(), korvane::parameters::level.name);
    EXPECT_EQ(e.ascButton.getName(), korvane::parameters::autoSoftness.name);
    EXPECT_FALSE(e.notificationButton.isVisible());

    // The badge takes the clicks over the logo's end only while it shows.
    e.setVisible(true);
    // The logo (x 200 to 388) and the badge (x 370 to 394) both cover (380, 20). A hidden badge is
    // not hit, so the logo takes the click.
    EXPECT_EQ(e.getComponentAt(380, 20), &e.logoButton);
    e.notificationButton.setVisible(true);
    // Once visible, the badge is hit because it comes later in the stacking order than the logo.
    EXPECT_EQ(e.getComponentAt(380, 20), &e.notificationButton);
    EXPECT_EQ(e.getComponentAt(100, 30), &e.unitButton);
    EXPECT_EQ(e.getComponentAt(300, 680), &e.inputHoldResetButton);
    EXPECT_EQ(e.getComponentAt(300, 730), &e.grHoldResetButton);
}

//==============================================================================
TEST_F(Editor, DrawsNumbersRightAlignedInTheirCells)
{
    CodedImages images;
    auto& e = openEditor();

    struct Case
    {
        int x, y, cells;
        bool integer;
        double value;
        const char* drawn;
    };
    // The output display's value as the editor computes it, in single precision.
    auto outputDb = [](float value) { return (double)korvane::parameters::output.shown.fromValue(value); };
    // Each row gives an origin, a cell count, the integer flag, the value and the expected
    // readout. Digits are 20 px apart, the point sits 18 px after the digit before it, and the
    // tenths digit 6 px after the point. Numbers are right-aligned: 9.0 starts at 112, where 100.0
    // starts at 72. Integer mode truncates, so 99.9 shows 99. A value that does not fit drops its
    // rightmost places: 123.45 in four cells shows "123.".
    const Case cases[] = {
        {72, 17, 5, false, 100.0, "72:1 92:0 112:0 130:. 136:0"},
        {72, 17, 5, false, 50.0, "92:5 112:0 130:. 136:0"},
        {72, 17, 5, false, 18.0, "92:1 112:8 130:. 136:0"},
        {72, 17, 5, false, 9.0, "112:9 130:. 136:0"},
        {210, 609, 5, false, outputDb((float)korvane::parameters::output.defaultValue),
         "230:- 250:0 268:. 274:1"},
        {210, 609, 5, false, -20.0, "210:- 230:2 250:0 268:. 274:0"},
        {210, 609, 5, false, outputDb(0.999f), "230:- 250:0 268:. 274:0"},
        {110, 609, 3, true, 99.9f, "130:9 150:9"},
        {110, 609, 3, true, 100.0, "110:1 130:0 150:0"},
        {110, 609, 3, true, 0.1, "150:0"},
        {257, 660, 5, false, 1.3, "297:1 315:. 321:3"},
        {277, 714, 4, false, 99.9f, "277:9 297:9 315:. 321:9"},
        {277, 714, 4, false, 123.45, "277:1 297:2 317:3 335:."}, // cut after the last cell
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        juce::Image image(juce::Image::ARGB, 400, 756, false);
        image.clear(image.getBounds(), CodedImages::background);
        juce::Graphics g(image);
        e.setNumberDisplay(g, c.x, c.y, c.integer, c.cells, c.value);
        EXPECT_EQ(readDisplay(image, c.x, c.y, c.cells), c.drawn);
    }
}

TEST_F(Editor, PaintsDisplaysWordsAndMetersFromTheProcessor)
{
    CodedImages images;
    auto& e = openEditor();

    // In percent mode the main control at its top reads 100.0. With five input LEDs lit the input
    // meter is 115 px wide, and eight reduction LEDs give 184 px, 23 px per LED.
    setValue(processor->dbMain, 1.0f);
    processor->inputLEDs = 5;
    processor->grLEDs = 8;
    e.timerCallback();
    auto image = paintEditor(e);

    EXPECT_EQ(readDisplay(image, 72, 17, 5), "72:1 92:0 112:0 130:. 136:0");
    EXPECT_EQ(image.getPixelAt(165, 14), CodedImages::background); // percent: no lit dB mark
    EXPECT_EQ(readDisplay(image, 110, 609, 3), "150:0");
    EXPECT_EQ(readDisplay(image, 210, 609, 5), "230:- 250:0 268:. 274:1");
    EXPECT_EQ(readDisplay(image, 257, 660, 5), "277:I"); // a new editor shows INF
    EXPECT_EQ(readDisplay(image, 277, 714, 4), "297:0 315:. 321:0");
    EXPECT_EQ(litWidth(image, 50, 677, 1), 115);
    // The input meter's picture codes its column in each pixel, so x 50 is column 0 and x 164 is
    // column 114, the last lit one.
    EXPECT_EQ(image.getPixelAt(50, 685), CodedImages::inputLed(0));
    EXPECT_EQ(image.getPixelAt(164, 685), CodedImages::inputLed(114));
    EXPECT_EQ(litWidth(image, 50, 728, 2), 184);

    // Decibels, monitor on, a held input peak and no lit LEDs.
    processor->isDecibel = true;
    // In decibels the main control at its top reads 18.0, and the dB mark at (165, 14) lights.
    // Monitor puts "M" in the output display and disables the output knob. A level of
    // 20·log10(0.5), about -6.02 dB, is held and shown as "-6.0".
    setValue(processor->dbMonitor, 1.0f);
    processor->inputLEDs = 0;
    processor->inputLevelDb = 20.0 * std::log10(0.5);
    e.timerCallback();
    image = paintEditor(e);

    EXPECT_EQ(image.getPixelAt(165, 14), CodedImages::unitMark);
    EXPECT_EQ(readDisplay(image, 72, 17, 5), "92:1 112:8 130:. 136:0");
    EXPECT_EQ(readDisplay(image, 210, 609, 5), "231:M");
    EXPECT_FALSE(e.outputSlider.isEnabled());
    EXPECT_EQ(readDisplay(image, 257, 660, 5), "277:- 297:6 315:. 321:0"); // -6.0
    EXPECT_EQ(litWidth(image, 50, 677, 1), 0);

    // Only a tick after monitor goes off enables the output knob again.
    setValue(processor->dbMonitor, 0.0f);
    e.timerCallback();
    paintEditor(e);
    EXPECT_TRUE(e.outputSlider.isEnabled());
}

//==============================================================================
TEST_F(Editor, TheTickRaisesAndClampsTheHolds)
{
    auto& e = openEditor();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Step
    {
        double level, reduction;
        double inputHold, reductionHold;
    };
    // Each step publishes a level and a reduction, ticks once, and gives the holds expected
    // afterwards. The input hold starts at -100 and the reduction hold at 0. Holds only rise, NaN
    // changes neither hold, and both are capped at 99.9 in single precision, so 150 dB of
    // reduction and a 500 dB level both stop there.
    const Step steps[] = {
        {-999.9, 0.0, -100.0, 0.0},       // nothing published yet
        {-6.02, 3.0, -6.02, 3.0},         // rises
        {-20.0, 1.0, -6.02, 3.0},         // quieter blocks leave it standing
        {nan, nan, -6.02, 3.0},           // not-a-number changes nothing
        {1.3, 150.0, 1.3, (double)99.9f}, // the reduction hold stops at the limit
        {500.0, 0.0, (double)99.9f, (double)99.9f},
    };

    for (const auto& step : steps)
    {
        processor->inputLevelDb = step.level;
        processor->gainReductionDb = step.reduction;
        e.timerCallback();
        EXPECT_DOUBLE_EQ(e.inputPeakHold, step.inputHold) << step.level;
        EXPECT_DOUBLE_EQ(e.gainReductionHold, step.reductionHold) << step.reduction;
    }

    // Levels that stay this low count as no signal and snap back to -100.
    for (double level : {-99.95, -inf})
    {
        e.inputPeakHold = -100.0;
        processor->inputLevelDb = level;
        e.timerCallback();
        EXPECT_EQ(e.inputPeakHold, -100.0) << level;
    }

    processor->inputLevelDb = -99.9;
    e.timerCallback();
    EXPECT_NEAR(e.inputPeakHold, -99.9, 1e-9);
}

TEST_F(Editor, TheTickBringsControlsAndDisplaysIntoLine)
{
    auto& e = openEditor();
    // Switches read on before the first tick has pulled the parameter values into them.
    EXPECT_TRUE(e.tpButton.getToggleState()); // every switch shows on until the first tick

    setValue(processor->dbMain, 0.5f);
    setValue(processor->dbSoftness, 0.999f);
    setValue(processor->dbOutput, 0.0f);
    setValue(processor->dbEnable, 0.0f);
    setValue(processor->dbASC, 1.0f);
    e.timerCallback();

    EXPECT_EQ(e.mainSlider.getValue(), 0.5);
    EXPECT_EQ(e.mainDisplayValue, 50.0);
    EXPECT_EQ(e.softnessDisplayValue,
              (double)korvane::parameters::softness.shown.fromValue(processor->dbSoftness->get()));
    EXPECT_EQ(e.outputDisplayValue, -20.0);
    EXPECT_FALSE(e.enableButton.getToggleState());
    EXPECT_TRUE(e.ascButton.getToggleState());
    EXPECT_FALSE(e.tpButton.getToggleState());
    // If the tick recorded anything, the last event must be a "set", not a gesture begin or end.
    EXPECT_TRUE(events.empty() || events.back().rfind("set", 0) == 0); // no gesture from the tick

    processor->isDecibel = true;
    e.timerCallback();
    // The same 0.5 on the main control reads 50.0 in percent and 9.0 in decibels, half of the 18.0
    // at the top.
    EXPECT_EQ(e.mainDisplayValue, 9.0);
}

TEST_F(Editor, TheBadgeFollowsTheUpdateResultOnlyWhileShowing)
{
    auto& e = openEditor();
    e.updateAvailable = true;
    processor->inputLevelDb = -12.0;
    // The editor is not on the desktop yet, so the tick leaves the badge hidden while still
    // raising the input hold to -12.
    e.timerCallback();
    EXPECT_FALSE(e.notificationButton.isVisible()); // not on screen: no badge change
    EXPECT_EQ(e.inputPeakHold, -12.0);              // but the holds still rise

    // Putting the editor on the desktop and showing it lets the next tick apply the update result
    // and show the badge.
    e.addToDesktop(0);
    e.setVisible(true);
    e.timerCallback();
    EXPECT_TRUE(e.notificationButton.isVisible());
    e.removeFromDesktop();
}

//==============================================================================
TEST_F(Editor, KnobsShowOneOfEightFrames)
{
    CodedImages images;
    auto& e = openEditor();
    // The expected frame for each softness value, read at (35, 35), the middle of the 70×70 knob.
    // Both ends of the range, 0.0 and 1.0, show frame 0.
    const std::pair<double, int> frames[] = {{0.0, 0}, {0.01, 3}, {0.5, 4}, {0.75, 6}, {1.0, 0}};

    for (auto [value, frame] : frames)
    {
        e.softnessSlider.setValue(value, juce::dontSendNotification);
        EXPECT_EQ(paintComponent(e.softnessSlider).getPixelAt(35, 35), CodedImages::knobFrame(frame))
            << value;
    }
}

TEST_F(Editor, TheFaderThumbAndShadowMoveByTheirOwnRules)
{
    CodedImages images;
    auto& e = openEditor();

    // Where the top row of a fader picture lands, from the first visible row of its column.
    auto topOf = [](const juce::Image& image, int column, juce::uint8 tag)
    {
        for (int y = 0; y < image.getHeight(); ++y)
        {
            const auto c = image.getPixelAt(column, y);

            if (c.getRed() == tag && c.getBlue() == tag && c.getAlpha() == 255)
                return y - (int)c.getGreen();
        }

        return -1000;
    };

    // Each row gives a value, the thumb's top and the shadow's top. Per quarter of the range the
    // thumb moves 75 to 76 px and the shadow 57 px, and at 1.0 the thumb's top lies 2 px above the
    // slider.
    const std::tuple<double, int, int> rows[] = {
        {1.0, -2, 40}, {0.75, 73, 97}, {0.5, 149, 154}, {0.25, 225, 211}, {0.0, 301, 268}};

    for (auto [value, thumbY, shadowY] : rows)
    {
        e.mainSlider.setValue(value, juce::dontSendNotification);
        const auto image = paintComponent(e.mainSlider);
        EXPECT_EQ(topOf(image, 15, 8), thumbY) << value;
        EXPECT_EQ(topOf(image, 5, 7), shadowY) << value;
    }
}

TEST_F(Editor, SwitchesShowTheirLitFrameWhenOn)
{
    CodedImages images;
    auto& e = openEditor();

    struct Case
    {
        juce::ToggleButton* button;
        int image;
        int frameWhenOn;
    };
    // Each row gives a button, its switch picture, and the frame drawn when on. Enable and true
    // peak use frame 1 when on; ASC and monitor use frame 0, so their off frame is 1.
    const Case cases[] = {
        {&e.enableButton, 8, 1}, {&e.tpButton, 17, 1}, {&e.ascButton, 4, 0}, {&e.monitorButton, 4, 0}};

    for (const auto& c : cases)
        for (bool on : {true, false})
        {
            c.button->setToggleState(on, juce::dontSendNotification);
            const int frame = on ? c.frameWhenOn : 1 - c.frameWhenOn;
            EXPECT_EQ(paintComponent(*c.button).getPixelAt(5, 5), CodedImages::switchFrame(c.image, frame))
                << c.button->getName() << " " << on;
        }

    // The badge: a red disc with a white mark, filling its square.
    e.notificationButton.setVisible(true);
    const auto badge = paintComponent(e.notificationButton);
    EXPECT_EQ(badge.getPixelAt(12, 8), juce::Colours::white);
    EXPECT_EQ(badge.getPixelAt(12, 19), juce::Colours::white);
    EXPECT_EQ(badge.getPixelAt(5, 12), juce::Colours::red);
    EXPECT_EQ(badge.getPixelAt(12, 15), juce::Colours::red);
    // The disc fills the 24×24 square, but its corner stays fully transparent.
    EXPECT_EQ(badge.getPixelAt(0, 0).getAlpha(), 0);
}

//==============================================================================
// The whole window as it paints at a few states, saved for a look.
TEST_F(Editor, Screenshots)
{
    auto& e = openEditor();
    auto snapshot = [&e](const char* name)
    {
        // Each snapshot ticks first, so the displays and controls match the state just set.
        e.timerCallback();
        const auto image = e.createComponentSnapshot(e.getLocalBounds());
        EXPECT_EQ(image.getWidth(), 400);
        EXPECT_TRUE(savePng(image, name));
    };

    snapshot("editor-fresh.png");

    // Limiting hard: +18 dB into a loud signal, with the meters and holds lit.
    setValue(processor->dbMain, 0.8f);
    setValue(processor->dbSoftness, 0.35f);
    setValue(processor->dbTP, 1.0f);
    setValue(processor->dbASC, 1.0f);
    // The rate and block size are set before prepareToPlay, so the processor is prepared at 44.1
    // kHz with 512-sample blocks.
    processor->setRateAndBufferSizeDetails(44100.0, 512);
    processor->prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;

    // 200 blocks of 512 samples, about 2.3 s at 44.1 kHz. Every seventh block is at the full 0.7
    // amplitude and the rest at 0.6 of that. A tick after each block lets the holds and meters
    // follow, as the editor's timer would.
    for (int n = 0; n < 200; ++n)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample(ch, i,
                                0.7f * std::sin(0.031f * (float)(n * 512 + i)) * (n % 7 == 0 ? 1.0f : 0.6f));

        processor->processBlock(block, midi);
        e.timerCallback();
    }

    snapshot("editor-limiting.png");

    processor->isDecibel = true;
    setValue(processor->dbMonitor, 1.0f);
    snapshot("editor-decibel-monitor.png");
}
