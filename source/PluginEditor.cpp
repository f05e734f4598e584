/*
 * Builds the plug-in window: it binds each parameter to an image-drawn control, paints the numeric
 * displays and LED meters from picture strips, and handles clicks. Data moves both ways. A 50 ms
 * timer pulls parameter values, meter levels and the update-check result from the processor into
 * the controls and the two peak holds, then repaints. User changes reach the parameters through
 * listener callbacks, which find each parameter by the control's component name as set in
 * bindSwitch and bindSlider. The logo or the update badge opens an about window, or first an
 * update prompt when a newer release has been found.
 */
#include "PluginEditor.h"

#include "AboutTexts.h"
#include "BinaryData.h"
#include "Localisation.h"

#include <cstdio>
#include <cstring>

//==============================================================================
namespace
{
// A missing parameter counts as off, so painting and the timer never dereference a null switch.
bool isOn(const juce::AudioParameterBool* parameter)
{
    return parameter != nullptr && parameter->get();
}

juce::Image image(const char* data, int size)
{
    return korvane::embeddedImage(data, size);
}
} // namespace

//==============================================================================
KorvaneAudioProcessorEditor::KorvaneAudioProcessorEditor(KorvaneAudioProcessor& p)
    : AudioProcessorEditor(p), audioProcessor(p)
{
    // Runs first, so every alert window this editor opens later draws with the typeface it sets.
    korvane::chooseDefaultTypeface();
    // Binding adds, names and styles the controls; their bounds come later from setSize, which
    // calls resized.
    bindParameters();

    // Both hold-reset buttons carry this same image and lie over the input and gain-reduction
    // panels, where a click clears the matching hold.
    const auto transparent = image(BinaryData::temp5, BinaryData::temp5Size);

    setUpImageButton(inputHoldResetButton, transparent);
    // The same -100 that timerCallback writes when a hold falls below -holdLimit.
    inputPeakHold = -100.0;

    setUpImageButton(grHoldResetButton, transparent);
    gainReductionHold = 0.0;

    setUpImageButton(logoButton, image(BinaryData::temp13, BinaryData::temp13Size));

    // The badge carries the logo only because an image button draws nothing without an image.
    setUpImageButton(notificationButton, image(BinaryData::temp13, BinaryData::temp13Size));
    notificationLookAndFeel = std::make_unique<CustomLookAndFeel_NoticationBtn>();
    notificationButton.setLookAndFeel(notificationLookAndFeel.get());
    // Stays hidden until timerCallback learns that a newer release was found.
    notificationButton.setVisible(false);

    // It lies over the main display panel (see resized), and a click flips the display between
    // decibels and percent.
    addAndMakeVisible(unitButton);
    unitButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    unitButton.addListener(this);

    setSize(korvane::layout::windowWidth, korvane::layout::windowHeight);
    updateDisplayValues(); // so that a paint before the first tick shows the real values
    // Every 50 ms, about 20 times a second, timerCallback brings the controls, holds and badge up
    // to date.
    startTimer(50);
    // A null result is allowed: the destructor and timerCallback both check for it before use.
    updateCheck = korvane::startUpdateCheck(); // none when no thread can be started
}

KorvaneAudioProcessorEditor::~KorvaneAudioProcessorEditor()
{
    // Nobody waits for the answer any more: let the request go rather than the server's time-out.
    if (updateCheck != nullptr)
        updateCheck->cancel();

    // Each control is detached from its look-and-feel before the editor's own look-and-feel
    // objects are destroyed, because the framework expects that no component still uses a
    // look-and-feel when it is deleted.
    for (juce::Component* control : std::initializer_list<juce::Component*>{
             &enableButton, &grHoldResetButton, &inputHoldResetButton, &ascButton, &unitButton, &logoButton,
             &monitorButton, &notificationButton, &tpButton, &mainSlider, &softnessSlider, &outputSlider})
        control->setLookAndFeel(nullptr);
}

void KorvaneAudioProcessorEditor::setUpImageButton(juce::ImageButton& button, const juce::Image& picture)
{
    addAndMakeVisible(button);
    button.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    button.setToggleState(true, juce::dontSendNotification);
    button.addListener(this);
    // One image for every state, at natural size, and the whole rectangle takes clicks.
    button.setImages(false, false, true, picture, 1.0f, juce::Colours::transparentBlack, picture, 1.0f,
                     juce::Colours::transparentBlack, picture, 1.0f, juce::Colours::transparentBlack, 0.0f);
}

void KorvaneAudioProcessorEditor::bindParameters()
{
    namespace parameters = korvane::parameters;

    // Each control is bound through its component name, which is its parameter's name.
    const std::pair<const parameters::Parameter*, juce::ToggleButton*> switches[] = {
        {&parameters::enable, &enableButton},
        {&parameters::autoSoftness, &ascButton},
        {&parameters::monitor, &monitorButton},
        {&parameters::truePeak, &tpButton}};
    const std::pair<const parameters::Parameter*, juce::Slider*> sliders[] = {
        {&parameters::level, &mainSlider},
        {&parameters::softness, &softnessSlider},
        {&parameters::output, &outputSlider}};

    // Returns a pointer to the matching row of either table, or a null pointer of that row type
    // when no row has this ID.
    auto find = [](const auto& table, const juce::String& id)
    {
        for (const auto& binding : table)
            if (id == binding.first->id)
                return &binding;

        return decltype(&table[0]){};
    };

    // An unknown ID is not fatal: the parameter stays unbound and a warning box shows its ID.
    auto reportUnknown = [](const juce::String& id)
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "ParamError",
                                               "paramID : " + id);
    };

    const auto processorParameters = audioProcessor.getParameters();

    // Parameters that are neither switches nor floats are passed over with no binding and no
    // warning.
    for (auto* parameter : processorParameters)
    {
        if (auto* toggle = dynamic_cast<juce::AudioParameterBool*>(parameter))
        {
            if (auto* binding = find(switches, toggle->getParameterID()))
                bindSwitch(*binding->second, *toggle);
            else
                reportUnknown(toggle->getParameterID());
        }
        else if (auto* value = dynamic_cast<juce::AudioParameterFloat*>(parameter))
        {
            if (auto* binding = find(sliders, value->getParameterID()))
                bindSlider(*binding->second, *value, *binding->first);
            else
                reportUnknown(value->getParameterID());
        }
    }
}

void KorvaneAudioProcessorEditor::bindSwitch(juce::ToggleButton& button, juce::AudioParameterBool& parameter)
{
    // The component name is the parameter's name, and parameterNamed relies on it to find the
    // parameter again on each click or drag.
    button.setName(parameter.getName(100));
    addAndMakeVisible(button);
    // Starts on; the first timer tick sets the real state within 50 ms.
    button.setToggleState(true, juce::dontSendNotification);
    button.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    button.addListener(this);

    // Each switch gets its own look-and-feel object held by the editor; a button that is none of
    // the first three is given the true-peak look.
    if (&button == &enableButton)
        button.setLookAndFeel((enableLookAndFeel = std::make_unique<CustomLookAndFeel_EnableBtn>()).get());
    else if (&button == &ascButton)
        button.setLookAndFeel((ascLookAndFeel = std::make_unique<CustomLookAndFeel_MonitorBtn>()).get());
    else if (&button == &monitorButton)
        button.setLookAndFeel((monitorLookAndFeel = std::make_unique<CustomLookAndFeel_MonitorBtn>()).get());
    else
        button.setLookAndFeel((tpLookAndFeel = std::make_unique<CustomLookAndFeel_TPBtn>()).get());
}

void KorvaneAudioProcessorEditor::bindSlider(juce::Slider& slider, juce::AudioParameterFloat& parameter,
                                             const korvane::parameters::Parameter& entry)
{
    // Only the main slider is a vertical fader; the other two are rotary knobs.
    const bool fader = &slider == &mainSlider;

    slider.setName(parameter.getName(100));
    addAndMakeVisible(slider);
    slider.setSliderStyle(fader ? juce::Slider::LinearVertical : juce::Slider::RotaryHorizontalVerticalDrag);
    slider.addListener(this);
    // Slider and parameter share the 0-to-1 range and the 0.001 step, so a slider value goes to
    // its parameter as it is.
    slider.setRange(entry.minimum, entry.maximum, entry.step); // the parameter's own, so no conversion
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);

    // Knobs reset on a double-click or an Alt+click; the output knob to 0 dB, not its default.
    if (!fader)
        slider.setDoubleClickReturnValue(true, &slider == &softnessSlider ? 0.0 : 1.0,
                                         juce::ModifierKeys::altModifier);

    // A click on the track does not make the value jump; a drag moves it from where it was.
    slider.setSliderSnapsToMousePosition(false);
    // 800 pixels of drag cover the whole range, so 8 pixels move the value by 0.01.
    slider.setMouseDragSensitivity(800);

    if (fader)
        slider.setLookAndFeel(
            (mainSliderLookAndFeel = std::make_unique<CustomLookAndFeel_MainSlider>()).get());
    else if (&slider == &softnessSlider)
        slider.setLookAndFeel(
            (softnessLookAndFeel = std::make_unique<CustomLookAndFeel_RotarySlider>()).get());
    else
        slider.setLookAndFeel((outputLookAndFeel = std::make_unique<CustomLookAndFeel_RotarySlider>()).get());
}

void KorvaneAudioProcessorEditor::resized()
{
    namespace layout = korvane::layout;

    // Sizes that come from images follow the images; a switch shows one of two frames.
    const auto enable = image(BinaryData::temp8, BinaryData::temp8Size);
    const auto thumb = image(BinaryData::temp16, BinaryData::temp16Size);
    const auto logo = image(BinaryData::temp13, BinaryData::temp13Size);
    const auto pushSwitch = image(BinaryData::temp4, BinaryData::temp4Size);
    const auto truePeak = image(BinaryData::temp17, BinaryData::temp17Size);

    // A switch image stacks two frames, so its control takes the image's full width and half its
    // height: a 56-pixel-high strip gives a 28-pixel-high button.
    enableButton.setBounds(layout::enableButton.withSize(enable.getWidth(), enable.getHeight() / 2));
    // Only the width follows the thumb image, which the look-and-feel draws at x 0; the height
    // stays the layout's 420 pixels of travel.
    mainSlider.setBounds(layout::mainSlider.withWidth(thumb.getWidth()));
    softnessSlider.setBounds(layout::softnessSlider);
    outputSlider.setBounds(layout::outputSlider);
    ascButton.setBounds(layout::ascButton.withSize(pushSwitch.getWidth(), pushSwitch.getHeight() / 2));
    monitorButton.setBounds(
        layout::monitorButton.withSize(pushSwitch.getWidth(), pushSwitch.getHeight() / 2));
    tpButton.setBounds(layout::tpButton.withSize(truePeak.getWidth(), truePeak.getHeight() / 2));
    inputHoldResetButton.setBounds(layout::inputHoldResetButton);
    grHoldResetButton.setBounds(layout::grHoldResetButton);
    logoButton.setBounds(layout::logoButton.withSize(logo.getWidth(), logo.getHeight()));
    notificationButton.setBounds(layout::notificationButton);
    // The unit button covers the main display panel exactly, so the lit decibel picture that paint
    // draws there lines up with it.
    unitButton.setBounds(layout::mainDisplayPanel);
}

//==============================================================================
void KorvaneAudioProcessorEditor::paint(juce::Graphics& g)
{
    namespace layout = korvane::layout;

    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);

    const auto background = image(BinaryData::temp2, BinaryData::temp2Size);
    // The background is stretched over the whole window, whatever its own pixel size.
    g.drawImage(background, 0, 0, layout::windowWidth, layout::windowHeight, 0, 0, background.getWidth(),
                background.getHeight());

    // In decibel mode a second picture of the panel, with the decibel mark lit, is laid over the
    // background's.
    if (audioProcessor.isDecibel)
        g.drawImageAt(image(BinaryData::temp3, BinaryData::temp3Size), layout::mainDisplayPanel.getX(),
                      layout::mainDisplayPanel.getY());

    drawDisplay(g, layout::mainDisplay, mainDisplayValue);
    drawDisplay(g, layout::softnessDisplay, softnessDisplayValue);

    // The output knob is enabled or disabled on every paint, following the monitor switch.
    if (!isOn(audioProcessor.dbMonitor))
    {
        drawDisplay(g, layout::outputDisplay, outputDisplayValue);
        outputSlider.setEnabled(true);
    }
    else
    {
        // In monitor mode the output trim does nothing, so its knob rests.
        outputSlider.setEnabled(false);
        g.drawImageAt(image(BinaryData::temp14, BinaryData::temp14Size), layout::monWord.x,
                      layout::monWord.y);
    }

    // Each meter draws only its lit LEDs over the unlit bar of the background.
    drawMeter(g, image(BinaryData::temp12, BinaryData::temp12Size), audioProcessor.inputLEDs,
              layout::inputMeter);

    // While the input hold is above -holdLimit it shows as a number; otherwise the INF word takes
    // its place.
    if (inputPeakHold > -holdLimit)
        drawDisplay(g, layout::inputDisplay, inputPeakHold);
    else
        g.drawImageAt(image(BinaryData::temp11, BinaryData::temp11Size), layout::infWord.x,
                      layout::infWord.y);

    drawMeter(g, image(BinaryData::temp10, BinaryData::temp10Size), audioProcessor.grLEDs,
              layout::gainReductionMeter);
    drawDisplay(g, layout::gainReductionDisplay, gainReductionHold);
}

void KorvaneAudioProcessorEditor::drawDisplay(juce::Graphics& g,
                                              const korvane::layout::NumericDisplay& display, double value)
{
    // isInteger is the inverse of oneDecimal.
    setNumberDisplay(g, display.x, display.y, !display.oneDecimal, display.cells, value);
}

void KorvaneAudioProcessorEditor::drawMeter(juce::Graphics& g, const juce::Image& bar, int litLEDs,
                                            juce::Point<int> topLeft)
{
    // The lit bar lies exactly over the unlit one of the background; draw its leftmost LEDs.
    const int ledWidth = bar.getWidth() / 8;
    // Each of the 8 LEDs is an eighth of the bar's width: with a 160-pixel bar and 3 lit LEDs, the
    // leftmost 60 pixels are copied.
    const int width = litLEDs * ledWidth;

    // Zero or fewer lit LEDs give no width, and nothing is drawn.
    if (width > 0)
        g.drawImage(bar, topLeft.x, topLeft.y, width, bar.getHeight(), 0, 0, width, bar.getHeight());
}

void KorvaneAudioProcessorEditor::setNumberDisplay(juce::Graphics& g, int x, int y, bool isInteger,
                                                   int numCells, double value)
{
    const auto glyphs = image(BinaryData::temp15, BinaryData::temp15Size);
    const int cellWidth = glyphs.getWidth();

    char text[10] = {};
    // snprintf keeps at most limit - 1 characters, which is numCells once the limit is clamped to
    // 1..10: in 4 cells 123.45 prints as "123.", and in 5 cells -12.34 prints in full as "-12.3".
    const int limit = juce::jlimit(1, (int)sizeof(text), numCells + 1);

    if (isInteger)
        std::snprintf(text, (size_t)limit, "%d", (int)value);
    else
        std::snprintf(text, (size_t)limit, "%.1f", value);

    // An empty string still counts as one character, so text[0], the terminator, is drawn and
    // becomes a 0 glyph in drawNum.
    const int length = juce::jmax(1, (int)std::strlen(text));
    const int pointAdvance = image(BinaryData::temp7, BinaryData::temp7Size).getWidth() - 4;
    // Right-aligned with every character counted as a full cell, the point included: "-3.5" in 5
    // cells starts one cell in from x.
    int pen = x + (numCells - length) * cellWidth;

    drawNum(g, pen, y, text[0]);

    for (int i = 1; i < length; ++i)
    {
        // After a point the pen moves by the point image's width less 4 instead of a full cell, so
        // the digit after it sits closer.
        pen += text[i - 1] == '.' ? pointAdvance : cellWidth;
        drawNum(g, pen, y, text[i]);
    }
}

void KorvaneAudioProcessorEditor::drawNum(juce::Graphics& g, int x, int y, char character)
{
    if (character == '.')
    {
        // The point picture is drawn 2 pixels left of the pen.
        g.drawImageAt(image(BinaryData::temp7, BinaryData::temp7Size), x - 2, y);
        return;
    }

    const auto glyphs = image(BinaryData::temp15, BinaryData::temp15Size);
    // The glyph strip stacks 11 cells: the digits 0 to 9, then the minus sign in cell 10.
    const int cellHeight = glyphs.getHeight() / 11;
    // Anything that is neither a digit nor a minus falls back to the 0 glyph.
    const int cell = character == '-' ? 10 : (character >= '0' && character <= '9' ? character - '0' : 0);
    g.drawImage(glyphs, x, y, glyphs.getWidth(), cellHeight, 0, cell * cellHeight, glyphs.getWidth(),
                cellHeight);
}

//==============================================================================
void KorvaneAudioProcessorEditor::updateDisplayValues()
{
    namespace parameters = korvane::parameters;

    // In single precision, as the parameters hold their values. The main display reads the level
    // in decibels or as a percentage of its travel.
    const float main = audioProcessor.dbMain->get();
    // A level of 0.5 reads as 0.5 × 18 = 9.0 dB in decibel mode and 50.0 % otherwise.
    mainDisplayValue = (double)(audioProcessor.isDecibel ? parameters::level.shown.fromValue(main)
                                                         : parameters::percent.fromValue(main));
    softnessDisplayValue = (double)parameters::softness.shown.fromValue(audioProcessor.dbSoftness->get());
    // Output reads from -20 dB at 0 to 0 dB at 1; its default 0.995 reads as 0.995 × 20 - 20 =
    // -0.1 dB, while the knob's double-click value 1.0 reads as 0 dB.
    outputDisplayValue = (double)parameters::output.shown.fromValue(audioProcessor.dbOutput->get());
}

void KorvaneAudioProcessorEditor::timerCallback()
{
    // Each control is set without notification, so syncing it sends nothing back to the parameters
    // through the listeners.
    enableButton.setToggleState(isOn(audioProcessor.dbEnable), juce::dontSendNotification);
    mainSlider.setValue((double)audioProcessor.dbMain->get(), juce::dontSendNotification);
    softnessSlider.setValue((double)audioProcessor.dbSoftness->get(), juce::dontSendNotification);
    outputSlider.setValue((double)audioProcessor.dbOutput->get(), juce::dontSendNotification);
    updateDisplayValues();
    ascButton.setToggleState(isOn(audioProcessor.dbASC), juce::dontSendNotification);
    monitorButton.setToggleState(isOn(audioProcessor.dbMonitor), juce::dontSendNotification);
    tpButton.setToggleState(isOn(audioProcessor.dbTP), juce::dontSendNotification);

    // Holds only rise; a level that stays this low counts as no signal. A NaN changes nothing.
    const double level = audioProcessor.inputLevelDb;

    // The processor's level only ever raises the hold; only the reset button lowers it.
    if (level > inputPeakHold)
        inputPeakHold = level;

    // Clamped to ±holdLimit, and anything below the floor goes back to -100.
    if (inputPeakHold > holdLimit)
        inputPeakHold = holdLimit;
    else if (inputPeakHold < -holdLimit)
        inputPeakHold = -100.0;

    // The gain-reduction hold keeps its largest reading the same way, capped at holdLimit, until
    // its reset button is clicked.
    gainReductionHold =
        std::min(holdLimit, std::max(gainReductionHold, audioProcessor.gainReductionDb.load()));

    // Once set, updateAvailable stays set: nothing in this editor clears it.
    if (updateCheck != nullptr && updateCheck->newerRelease)
        updateAvailable = true;

    // While the window is not showing, the badge and the repaint wait; the values and holds still
    // update.
    if (isShowing())
    {
        notificationButton.setVisible(updateAvailable);
        repaint();
    }
}

//==============================================================================
template <typename Parameter> Parameter* KorvaneAudioProcessorEditor::parameterNamed(const juce::String& name)
{
    // The first parameter of that name decides; one of another type gives none.
    for (auto* parameter : audioProcessor.getParameters())
        if (parameter->getName(100) == name)
            return dynamic_cast<Parameter*>(parameter);

    // No parameter has that name.
    return nullptr;
}

juce::AudioParameterFloat* KorvaneAudioProcessorEditor::getParameterForSlider(juce::Slider* slider)
{
    // The slider's component name, set in bindSlider, leads back to its parameter.
    return parameterNamed<juce::AudioParameterFloat>(slider->getName());
}

void KorvaneAudioProcessorEditor::sliderDragStarted(juce::Slider* slider)
{
    // The start and end of a drag bracket a host change gesture, so the many value changes of one
    // drag read as a single edit.
    if (auto* parameter = getParameterForSlider(slider))
        parameter->beginChangeGesture();
}

void KorvaneAudioProcessorEditor::sliderDragEnded(juce::Slider* slider)
{
    if (auto* parameter = getParameterForSlider(slider))
        parameter->endChangeGesture();
}

void KorvaneAudioProcessorEditor::sliderValueChanged(juce::Slider* slider)
{
    auto* parameter = getParameterForSlider(slider);
    const bool ours = slider == &mainSlider || slider == &softnessSlider || slider == &outputSlider;

    // Only the three bound sliders write, and the double value is narrowed to the parameter's
    // single precision.
    if (parameter != nullptr && ours)
        *parameter = (float)slider->getValue();
}

void KorvaneAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    if (button == &logoButton || button == &notificationButton)
    {
        showAboutDialog();
        return;
    }

    if (button == &unitButton)
    {
        // One atomic step: a state restored in between is never overwritten by a flag read before it.
        auto& isDecibel = audioProcessor.isDecibel;
        bool shown = isDecibel.load();

        // On failure compare_exchange_weak loads the current flag into shown, and the loop retries
        // with its negation, so the flip always lands on the latest value.
        while (!isDecibel.compare_exchange_weak(shown, !shown))
        {
        }

        return;
    }

    if (button == &inputHoldResetButton)
    {
        // Back to -100, the value the constructor starts with.
        inputPeakHold = -100.0;
        return;
    }

    if (button == &grHoldResetButton)
    {
        gainReductionHold = 0.0;
        return;
    }

    // Any other button must be one of the four switches, and its component name finds its switch
    // parameter.
    auto* parameter = parameterNamed<juce::AudioParameterBool>(button->getName());
    const bool ours =
        button == &enableButton || button == &ascButton || button == &monitorButton || button == &tpButton;

    if (parameter == nullptr || !ours)
        return;

    // A toggle button has already flipped its state when this listener runs, so this is the new
    // state.
    const bool state = button->getToggleState();
    // The write sits inside one change gesture, so hosts record the click as a single edit.
    parameter->beginChangeGesture();
    *parameter = state;
    parameter->endChangeGesture();
}

//==============================================================================
void KorvaneAudioProcessorEditor::showAboutDialog()
{
    // With an empty language list the tag is empty, as a StringArray gives for an out-of-range
    // index.
    const auto texts = korvane::aboutTexts(korvane::preferredLanguages()[0]);

    // With no newer release known, the about window opens at once.
    if (!updateAvailable)
    {
        openAboutWindow(texts.title, texts.text);
        return;
    }

    // Assigning a new prompt deletes any earlier one the editor still held.
    updatePromptWindow = std::make_unique<juce::AlertWindow>(texts.promptTitle, texts.promptMessage,
                                                             juce::MessageBoxIconType::WarningIcon, nullptr);
    // Result 1 opens the home page; 2, or any other result, goes on to the about window.
    updatePromptWindow->addButton(texts.yes, 1);
    updatePromptWindow->addButton(texts.no, 2);

    // The completion step may come after its window was replaced or went with the editor
    // (the framework still ends the modal state then); it only acts for a window that lives.
    juce::Component::SafePointer<KorvaneAudioProcessorEditor> editor(this);
    juce::Component::SafePointer<juce::AlertWindow> prompt(updatePromptWindow.get());
    const auto title = texts.title;
    const auto text = texts.text;
    // The final false leaves deleting the window to updatePromptWindow, not to the modal manager.
    updatePromptWindow->enterModalState(true,
                                        juce::ModalCallbackFunction::create(
                                            [editor, prompt, title, text](int result)
                                            {
                                                if (editor == nullptr || prompt == nullptr)
                                                    return;

                                                prompt->exitModalState(result);
                                                prompt->setVisible(false);

                                                if (result == 1)
                                                    korvane::openHomePage();
                                                else
                                                    editor->openAboutWindow(title, text);
                                            }),
                                        false);
    updatePromptWindow->grabKeyboardFocus();
}

void KorvaneAudioProcessorEditor::openAboutWindow(const juce::String& title, const juce::String& text)
{
    // Replacing aboutWindow deletes an about window that is still open.
    aboutWindow = std::make_unique<juce::AlertWindow>(title, text, juce::MessageBoxIconType::NoIcon, nullptr);
    aboutWindow->addButton("  OK  ", 1);

    juce::Component::SafePointer<juce::AlertWindow> window(aboutWindow.get());
    aboutWindow->enterModalState(true,
                                 juce::ModalCallbackFunction::create(
                                     [window](int result)
                                     {
                                         // Does nothing once the window is gone, as when
                                         // aboutWindow was replaced or the editor was deleted.
                                         if (window == nullptr)
                                             return;

                                         window->exitModalState(result);
                                         window->setVisible(false);
                                     }),
                                 false);
    aboutWindow->grabKeyboardFocus();
}
