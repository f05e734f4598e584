#include "PluginEditor.h"

KorvaneAudioProcessorEditor::KorvaneAudioProcessorEditor(KorvaneAudioProcessor& p)
    : AudioProcessorEditor(p), processor(p)
{
    setSize(400, 756);
}

KorvaneAudioProcessorEditor::~KorvaneAudioProcessorEditor() = default;

void KorvaneAudioProcessorEditor::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff1b1d21)); }

void KorvaneAudioProcessorEditor::resized() {}
