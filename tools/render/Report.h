#pragma once

// What a run of korvane-render tells: the plug-in, its settings, and for every file the
// loudness before and after.

#include "Analysis.h"
#include "AudioFiles.h"
#include "HostedLimiter.h"
#include "Loudness.h"
#include "Search.h"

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
    EffectiveSettings settings; // as the plug-in ran
    GainReduction gainReduction;
    std::optional<juce::File> plot;
    juce::StringArray warnings; // about the input: a header that disagrees, metadata dropped

    // With a target or a ceiling: what was asked, the renders it took and whether it was met.
    struct TargetResult
    {
        TargetRequest request;
        std::vector<Pass> passes;
        double seconds = 0.0;
        juce::String shortfall; // empty when met
    };

    std::optional<TargetResult> target;
    juce::MemoryBlock state; // the plug-in's state block as it ran
};

// The plug-in's flags that give these settings: "--level 9.414 --output -1.3 --true-peak".
juce::String settingsAsFlags(const EffectiveSettings& settings);

// Where the output's true peak goes over the trim or the ceiling: one line each, empty if none.
juce::StringArray overshoots(const FileReport& file);

// One table of the measured files, for --analyse; the JSON form also gives each file's warnings.
juce::String analysisTable(const juce::Array<juce::File>& files, const std::vector<Loudness>& figures);
juce::String analysisJson(const juce::Array<juce::File>& files, const std::vector<Loudness>& figures,
                          const std::vector<juce::StringArray>& warnings);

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
