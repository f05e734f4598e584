#pragma once

// The Korvane bundle loaded through JUCE's VST3 hosting, the way a DAW loads it, and the
// plug-in's own state block as it travels through the VST3 layers.

#include "ToolError.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace korvane::render::host
{
// The plug-in settings asked for, in the units the editor shows. Unset values keep what the
// loaded state (or the plug-in's default) says; a switch flag only ever turns its switch on.
struct PluginSettings
{
    std::optional<double> levelDb, softnessPercent, outputDb;
    bool autoSoftness = false, truePeak = false, monitor = false, bypass = false;
};

// How the plug-in is hosted.
struct HostSettings
{
    juce::File bundle;
    int blockSize = 512;
};

// The settings an instance runs with, read back from its parameters.
struct EffectiveSettings
{
    bool enabled = true;
    double levelDb = 0.0, softnessPercent = 0.0, outputDb = 0.0;
    bool autoSoftness = false, truePeak = false, monitor = false, bypass = false;
};

class HostedLimiter
{
public:
    // Throws ToolError when the bundle does not load or is not Korvane.
    explicit HostedLimiter(const juce::File& bundle);

    const juce::PluginDescription& description() const { return plugin; }

    // A fresh instance with the settings applied, its buses set to the channel count (1 or 2)
    // and prepared for the rate and block size. The raw state block, if any, is loaded first.
    std::unique_ptr<juce::AudioPluginInstance> instantiate(const PluginSettings& settings,
                                                           const juce::MemoryBlock* rawState,
                                                           double sampleRate, int blockSize, int numChannels);

    // The latency the plug-in reports at this moment, asked of its VST3 audio processor directly:
    // the instance's own figure follows only once the change notice has gone round the message
    // loop.
    static int reportedLatency(juce::AudioPluginInstance& instance);

    static EffectiveSettings readSettings(juce::AudioPluginInstance& instance);

    // The plug-in's own state block ("VC2!", length, XML, zero byte) of an instance.
    static juce::MemoryBlock saveRawState(juce::AudioPluginInstance& instance);

    // Reads a state block from a file; throws ToolError when it is not one of Korvane's.
    static juce::MemoryBlock loadRawState(const juce::File& file);

private:
    juce::VST3PluginFormat format;
    juce::PluginDescription plugin;
};
} // namespace korvane::render::host
