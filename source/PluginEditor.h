#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

class KorvaneAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit KorvaneAudioProcessorEditor(KorvaneAudioProcessor& processor);
    ~KorvaneAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    KorvaneAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneAudioProcessorEditor)
};
