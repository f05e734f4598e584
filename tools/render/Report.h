#pragma once

// What a run of korvane-render tells: the plug-in, its settings, and for every file the
// loudness before and after.

#include "AudioFiles.h"
#include "HostedLimiter.h"
#include "Loudness.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace korvane::render
{
struct FileReport
{
    juce::File input, output;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 numFrames = 0;
    OutputFormat format;
    int latencySamples = 0;
    double speed = 0.0; // times real time
    Loudness before, after;
};

struct RunReport
{
    juce::PluginDescription plugin;
    EffectiveSettings settings;
    std::vector<FileReport> files;
    std::optional<juce::File> savedState;
};

// "Korvane 3.8.1 by VRELK-AUDIO, latency 1323 samples (30.0 ms at 44100 Hz)"
juce::String identityLine(const juce::PluginDescription& plugin, const FileReport* firstFile);

// "Settings: level +8.0 dB, softness 20 %, output -0.1 dB, ASC off, true peak on, monitor off"
juce::String settingsLine(const EffectiveSettings& settings);

// The lines about one file; the latency is told when it differs from the first file's.
juce::String fileSection(const FileReport& file, int headerLatency);

juce::String toJson(const RunReport& report);
} // namespace korvane::render
