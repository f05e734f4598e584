// What the mouse does to the parameters and to the editor's own state.

#include "EditorFixture.h"
#include "Parameters.h"

#include <thread>

using namespace korvane::test;

namespace
{
// Builds a synthetic event whose source and target are both the component; the press time and
// event time are the same moment, and the event counts as dragged whenever the position differs
// from the press point.
juce::MouseEvent mouse(juce::Component& component, juce::Point<float> position, juce::Point<float> downAt,
                       juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                            &component, now, downAt, now, clicks, position != downAt);
}

// Calls the handlers directly rather than through a window. Drag and release both report the press
// point, so a drag with equal points still delivers down, drag and up, but unmoved.
void drag(juce::Component& component, juce::Point<float> from, juce::Point<float> to)
{
    component.mouseDown(mouse(component, from, from));
    component.mouseDrag(mouse(component, to, from));
    component.mouseUp(mouse(component, to, from));
}
} // namespace

TEST_F(Editor, DraggingTheFaderIsOneGesture)
{
    auto& e = openEditor();
    setValue(processor->dbMain, 0.3f);
    // One tick brings the editor up to the parameter's new value before the recorded events are
    // cleared.
    e.timerCallback();
    events.clear();

    // The test expects this 80-pixel rise to take the level from 0.3 to exactly 0.4, inside one
    // begin/end pair.
    drag(e.mainSlider, {175.0f, 300.0f}, {175.0f, 220.0f}); // 80 pixels up
    EXPECT_FLOAT_EQ(processor->dbMain->get(), 0.4f);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "begin 1");
    EXPECT_EQ(events.back(), "end 1");
    // The first change after the gesture begins already carries the final value.
    EXPECT_EQ(events[1], "set 1 0.400");

    // A press without movement changes nothing, wherever it lands.
    events.clear();
    drag(e.mainSlider, {175.0f, 400.0f}, {175.0f, 400.0f});
    EXPECT_FLOAT_EQ(processor->dbMain->get(), 0.4f);
    EXPECT_EQ(events, (std::vector<std::string>{"begin 1", "end 1"}));
}

TEST_F(Editor, KnobsTurnWithTheMouseAndResetOnDoubleClickOrAltClick)
{
    auto& e = openEditor();
    setValue(processor->dbOutput, 0.0f);
    e.timerCallback();

    // Both drags press at the knob's centre; only the direction of the 400-pixel movement differs.
    drag(e.outputSlider, {35.0f, 35.0f}, {435.0f, 435.0f}); // right and down: no change
    EXPECT_EQ(processor->dbOutput->get(), 0.0f);
    drag(e.outputSlider, {35.0f, 35.0f}, {435.0f, -365.0f}); // right and up: the whole range
    EXPECT_EQ(processor->dbOutput->get(), 1.0f);

    struct Case
    {
        juce::Slider* knob;
        juce::AudioParameterFloat* parameter;
        int index;
        bool altClick;
        float expected;
    };
    // Each knob is tried with both reset actions; the output knob resets to its maximum, the
    // softness knob to zero.
    const Case cases[] = {{&e.outputSlider, processor->dbOutput, 3, false, 1.0f},
                          {&e.outputSlider, processor->dbOutput, 3, true, 1.0f},
                          {&e.softnessSlider, processor->dbSoftness, 2, false, 0.0f},
                          {&e.softnessSlider, processor->dbSoftness, 2, true, 0.0f}};

    for (const auto& c : cases)
    {
        // Starting each case at 0.5 makes the reset visible as a change.
        setValue(c.parameter, 0.5f);
        e.timerCallback();
        events.clear();
        const juce::Point<float> centre{35.0f, 35.0f};

        if (c.altClick)
        {
            const auto mods =
                juce::ModifierKeys(juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
            c.knob->mouseDown(mouse(*c.knob, centre, centre, mods));
            c.knob->mouseUp(mouse(*c.knob, centre, centre, mods));
        }
        else
        {
            c.knob->mouseDoubleClick(
                mouse(*c.knob, centre, centre, juce::ModifierKeys::leftButtonModifier, 2));
        }

        SCOPED_TRACE(c.knob->getName() + (c.altClick ? " alt-click" : " double-click"));
        EXPECT_EQ(c.parameter->get(), c.expected);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), "begin " + std::to_string(c.index));
        EXPECT_EQ(events.back(), "end " + std::to_string(c.index));
    }
}

TEST_F(Editor, ClicksReachTheirParametersAndTheEditorsOwnState)
{
    auto& e = openEditor();
    e.timerCallback();
    events.clear();

    e.tpButton.triggerClick();
    // The click's effect is delivered through the message queue, so pending messages are run
    // before checking.
    deliverPosted();
    EXPECT_TRUE(processor->dbTP->get());
    EXPECT_EQ(events, (std::vector<std::string>{"begin 6", "set 6 1.000", "end 6"}));

    e.tpButton.triggerClick();
    deliverPosted();
    EXPECT_FALSE(processor->dbTP->get());

    // The unit display is no parameter: no gesture, no host notification.
    events.clear();
    e.unitButton.triggerClick();
    deliverPosted();
    EXPECT_TRUE(processor->isDecibel);
    e.unitButton.triggerClick();
    deliverPosted();
    EXPECT_FALSE(processor->isDecibel);
    EXPECT_TRUE(events.empty());

    // Hold resets; the next tick raises the input hold to the current level again.
    e.inputPeakHold = -3.2;
    e.gainReductionHold = 7.0;
    e.inputHoldResetButton.triggerClick();
    e.grHoldResetButton.triggerClick();
    deliverPosted();
    EXPECT_EQ(e.inputPeakHold, -100.0);
    EXPECT_EQ(e.gainReductionHold, 0.0);
    // After the reset, one tick raises the input hold to the processor's current level.
    processor->inputLevelDb = -10.0;
    e.timerCallback();
    EXPECT_EQ(e.inputPeakHold, -10.0);
}

// Two toggles at once never lose one: an even number of them leaves the unit as it was. A lost
// toggle needs the two threads to meet between a read and a write, so they meet many times.
TEST_F(Editor, TogglingTheUnitIsOneAtomicStep)
{
    auto& e = openEditor();
    // Calls the click handler directly, bypassing the message queue, so both threads change the
    // unit concurrently.
    auto toggle = [&e]
    {
        for (int i = 0; i < 100000; ++i)
            e.buttonClicked(&e.unitButton);
    };

    // At least ten rounds run, and more until 300 ms have passed.
    const auto end = juce::Time::getMillisecondCounter() + 300;

    for (int round = 0; round < 10 || juce::Time::getMillisecondCounter() < end; ++round)
    {
        std::thread other(toggle);
        toggle();
        other.join();
        // Each round makes 200000 toggles in all, so the unit must be back to its starting value;
        // the first lost toggle stops the test at that round.
        ASSERT_FALSE(processor->isDecibel) << "round " << round;
    }
}

namespace
{
// A processor that offers one parameter the editor does not know.
struct ProcessorWithExtraParameter : KorvaneAudioProcessor
{
    ProcessorWithExtraParameter()
    {
        // The extra parameter's ID matches none the editor binds, so opening an editor on this
        // processor must report it.
        addParameter(
            new juce::AudioParameterFloat(juce::ParameterID{"dbExtra", 0}, "Extra", 0.0f, 1.0f, 0.0f));
    }
};

// Collects every alert window among the desktop's top-level components.
std::vector<juce::AlertWindow*> alertWindows()
{
    std::vector<juce::AlertWindow*> found;

    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)))
            found.push_back(window);

    return found;
}
} // namespace

TEST_F(Editor, AnUnknownParameterRaisesOneParamErrorAndTheRestBinds)
{
    ProcessorWithExtraParameter extended;
    {
        KorvaneAudioProcessorEditor e(extended);
        // The error dialog is posted, so it appears only once pending messages run.
        deliverPosted();

        const auto windows = alertWindows();
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0]->getName(), "ParamError");
        EXPECT_TRUE(windows[0]->getDescription().contains("paramID : dbExtra"));
        // Even with the error, all twelve child components are expected and named from the
        // parameter table.
        EXPECT_EQ(e.getNumChildComponents(), 12);
        EXPECT_TRUE(e.tpButton.isVisible());
        EXPECT_EQ(e.outputSlider.getName(), korvane::parameters::output.name);
        // Ending the dialog's modal state before the editor goes out of scope; the callbacks that
        // posts run afterwards.
        windows[0]->exitModalState(0);
    }
    deliverPosted();
}
