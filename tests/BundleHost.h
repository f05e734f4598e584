#pragma once

// Loads the built Korvane.vst3 bundle through JUCE's own VST3 hosting, as a DAW does.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace korvane::test
{
inline juce::File builtBundle()
{
    return juce::File(KORVANE_VST3_BUNDLE);
}

inline std::unique_ptr<juce::AudioPluginInstance> loadBundle(double sampleRate = 44100.0, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, builtBundle().getFullPathName());

    if (found.isEmpty())
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
    return instance;
}

// Lets the message thread deliver what the plug-in posted to it (latency changes, for one).
inline void pumpMessages(int milliseconds = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// The component state a host keeps for the plug-in (what IComponent::getState wrote), taken from
// the state JUCE's hosting saves; empty when there is none.
inline juce::MemoryBlock componentState(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state, component;
    plugin.getStateInformation(state);

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int)state.getSize()))
        if (auto* element = xml->getChildByName("IComponent"))
            component.fromBase64Encoding(element->getAllSubText());

    return component;
}

// Hands the plug-in these bytes through IComponent::setState, the way JUCE's hosting restores a
// project.
inline void restoreComponentState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& component)
{
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(state, block);
    plugin.setStateInformation(block.getData(), (int)block.getSize());
}

inline juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(100) == name)
            return parameter;

    return nullptr;
}
} // namespace korvane::test
