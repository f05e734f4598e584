#pragma once

// Loads the built Korvane bundles (VST3 and LV2) through JUCE's own plug-in hosting, as a DAW
// does.

#include "MessagePump.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace korvane::test
{
inline juce::File builtBundle()
{
    return juce::File(KORVANE_VST3_BUNDLE);
}

inline std::unique_ptr<juce::AudioPluginInstance>
loadVst3Bundle(const juce::File& bundle, double sampleRate = 44100.0, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.getFullPathName());

    if (found.isEmpty())
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
    return instance;
}

inline std::unique_ptr<juce::AudioPluginInstance> loadBundle(double sampleRate = 44100.0, int blockSize = 512)
{
    return loadVst3Bundle(builtBundle(), sampleRate, blockSize);
}

inline juce::File builtLv2Bundle()
{
    return juce::File(KORVANE_LV2_BUNDLE);
}

// JUCE's LV2 host knows plug-ins by URI. It reads its default folders (~/.lv2, /usr/lib/lv2,
// /usr/local/lib/lv2) before the bundle's own folder, and the first copy of a URI wins, so
// nothing is loaded while an installed copy there would stand in for this bundle.
inline std::unique_ptr<juce::AudioPluginInstance>
loadLv2Bundle(const juce::File& bundle, double sampleRate = 44100.0, int blockSize = 512)
{
    juce::LV2PluginFormat format;
    const auto defaultFolders = format.getDefaultLocationsToSearch();

    for (int i = 0; i < defaultFolders.getNumPaths(); ++i)
        if (defaultFolders[i] != bundle.getParentDirectory() &&
            defaultFolders[i].getChildFile(bundle.getFileName()).exists())
            return {};

    format.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false,
                                 false);
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, KORVANE_LV2_URI);

    if (found.isEmpty())
        return {};

    juce::String error;
    return format.createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
}

// What hosts see of any Korvane build: a stereo effect with an editor and no MIDI.
inline void expectStereoEffectWithEditor(juce::AudioPluginInstance& plugin)
{
    EXPECT_FALSE(plugin.getPluginDescription().isInstrument);
    EXPECT_EQ(plugin.getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE(plugin.acceptsMidi());
    EXPECT_FALSE(plugin.producesMidi());
    EXPECT_TRUE(plugin.hasEditor());
}

// An LV2 host hands parameter changes to the plug-in, and learns of the plug-in's own, only
// while it runs a block; one short block of silence does both.
inline void runSilentBlock(juce::AudioProcessor& plugin, int numSamples = 64)
{
    juce::AudioBuffer<float> silence(2, numSamples);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(silence, midi);
}

// Sends an impulse (0.5 on the left, -0.25 on the right) and then silence through the prepared
// plug-in in blocks of 512 samples, and expects it back unchanged exactly `delay` samples later.
inline void expectImpulseDelayedBy(juce::AudioProcessor& plugin, size_t delay)
{
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    std::vector<float> left, right;

    for (int block = 0; block < 4; ++block)
    {
        buffer.clear();

        if (block == 0)
        {
            buffer.setSample(0, 0, 0.5f);
            buffer.setSample(1, 0, -0.25f);
        }

        plugin.processBlock(buffer, midi);
        left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 512);
        right.insert(right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + 512);
    }

    for (size_t i = 0; i < left.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(left[i], i == delay ? 0.5f : 0.0f);
        EXPECT_EQ(right[i], i == delay ? -0.25f : 0.0f);
    }
}

inline juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(100) == name)
            return parameter;

    return nullptr;
}
} // namespace korvane::test
