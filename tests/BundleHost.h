#pragma once

// Loads the built Korvane.vst3 bundle through JUCE's own VST3 hosting, as a DAW does.

#include "MessagePump.h"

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

inline juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(100) == name)
            return parameter;

    return nullptr;
}
} // namespace korvane::test
