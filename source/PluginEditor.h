/*
 * Declares the plugin's editor window, which holds a reference to its processor and owns every
 * control, cached display value, pop-up window and look-and-feel object it uses. One object
 * receives all slider and button callbacks and the timer callbacks, and it draws numeric displays
 * and LED meters from its cached values. The result of the update check is held in shared
 * ownership, because another thread also holds it.
 */
#pragma once

#include "Layout.h"
#include "LookAndFeels.h"
#include "Parameters.h"
#include "PluginProcessor.h"
#include "UpdateCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Every slider and button reports to this one object, so each callback has to tell its controls
// apart by the pointer it is given.
class KorvaneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Slider::Listener,
                                    public juce::Timer,
                                    public juce::Button::Listener
{
public:
    explicit KorvaneAudioProcessorEditor(KorvaneAudioProcessor&);
    ~KorvaneAudioProcessorEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    void timerCallback() override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    void sliderValueChanged(juce::Slider*) override;
    void buttonClicked(juce::Button*) override;

    // Draws a value right-aligned in `numCells` glyph cells from (x, y), as an integer or with
    // one decimal.
    void setNumberDisplay(juce::Graphics&, int x, int y, bool isInteger, int numCells, double value);
    void drawNum(juce::Graphics&, int x, int y, char character);

    juce::AudioParameterFloat* getParameterForSlider(juce::Slider*);
    void showAboutDialog();

    // The answer of this editor's update check, shared with the thread that asks; null when no
    // thread could be started for it.
    std::shared_ptr<const korvane::UpdateCheck> getUpdateCheck() const { return updateCheck; }

    // Held by reference: in JUCE the processor creates the editor in createEditor, and the editor
    // is destroyed before its processor.
    KorvaneAudioProcessor& audioProcessor;

    juce::ToggleButton enableButton;
    juce::ImageButton logoButton;
    juce::ImageButton grHoldResetButton;
    juce::ImageButton inputHoldResetButton;
    juce::ImageButton unitButton;
    juce::Slider mainSlider;
    juce::Slider softnessSlider;
    juce::Slider outputSlider;
    juce::ToggleButton monitorButton;
    juce::ToggleButton ascButton;
    juce::ToggleButton tpButton;

    // Values drawn in the numeric displays, kept apart from the controls' own values.
    double mainDisplayValue = 0.0;
    double softnessDisplayValue = 0.0;
    double outputDisplayValue = 0.0;
    double gainReductionHold = 0.0;
    // Starts at -100 dB, below the lowest input meter threshold of -48 dB.
    double inputPeakHold = -100.0;

    juce::ImageButton notificationButton;
    bool updateAvailable = false;
    // Owned here, so closing the editor also destroys any prompt or about window that is still
    // open.
    std::unique_ptr<juce::AlertWindow> updatePromptWindow;
    std::unique_ptr<juce::AlertWindow> aboutWindow;

    // Bounds both holds; as a float, as the displays use it.
    static constexpr double holdLimit = (double)99.9f;

private:
    template <typename Parameter> Parameter* parameterNamed(const juce::String& name);
    void bindParameters();
    void bindSwitch(juce::ToggleButton&, juce::AudioParameterBool&);
    void bindSlider(juce::Slider&, juce::AudioParameterFloat&, const korvane::parameters::Parameter&);
    void setUpImageButton(juce::ImageButton&, const juce::Image&);
    void updateDisplayValues();
    void drawDisplay(juce::Graphics&, const korvane::layout::NumericDisplay&, double value);
    void drawMeter(juce::Graphics&, const juce::Image& bar, int litLEDs, juce::Point<int> topLeft);
    void openAboutWindow(const juce::String& title, const juce::String& text);

    // The editor keeps write access; getUpdateCheck hands out only a const view of the same
    // object.
    std::shared_ptr<korvane::UpdateCheck> updateCheck;

    // Owned by the editor; softness and output each get their own rotary instance, and so do ASC
    // and monitor.
    std::unique_ptr<CustomLookAndFeel_EnableBtn> enableLookAndFeel;
    std::unique_ptr<CustomLookAndFeel_MainSlider> mainSliderLookAndFeel;
    std::unique_ptr<CustomLookAndFeel_RotarySlider> softnessLookAndFeel;
    std::unique_ptr<CustomLookAndFeel_RotarySlider> outputLookAndFeel;
    std::unique_ptr<CustomLookAndFeel_MonitorBtn> ascLookAndFeel;
    std::unique_ptr<CustomLookAndFeel_MonitorBtn> monitorLookAndFeel;
    std::unique_ptr<CustomLookAndFeel_TPBtn> tpLookAndFeel;
    std::unique_ptr<CustomLookAndFeel_NoticationBtn> notificationLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneAudioProcessorEditor)
};
