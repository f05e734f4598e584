#pragma once

// Loads the built Korvane bundles (VST3 and LV2) through JUCE's own plug-in hosting, as a DAW
// does.

#include "MessagePump.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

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

inline juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(100) == name)
            return parameter;

    return nullptr;
}
} // namespace korvane::test
