#pragma once

// What a run of korvane-render tells: the plug-in, its settings, and for every file the
// loudness before and after.

#include "files/AudioFiles.h"
#include "host/HostedLimiter.h"
#include "master/Master.h"
#include "measure/Loudness.h"
#include "measure/Timeline.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace korvane::render::report
{
struct FileReport
{
    juce::File input, output;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 numFrames = 0;
    files::OutputFormat format;
    int latencySamples = 0;
    double speed = 0.0; // times real time
    measure::Loudness before, after;
    host::EffectiveSettings settings; // as the plug-in ran
    measure::GainReduction gainReduction;
    std::optional<juce::File> plot;
    juce::StringArray warnings;              // about the input: a header that disagrees, metadata dropped
    std::optional<files::LossySource> lossy; // the input came through a lossy codec

    std::optional<master::TargetResult> target; // with a target or a ceiling, for this file alone
    std::optional<master::TargetRequest>
        delivery;                            // whose ceiling the file holds: its own target, or its album's
    std::vector<master::CodecResult> codecs; // the file through each codec checked
    juce::MemoryBlock state;                 // the plug-in's state block as it ran
};

// The plug-in's flags that give these settings: "--level 9.414 --output -1.3 --true-peak".
juce::String settingsAsFlags(const host::EffectiveSettings& settings);

// Where the output's true peak goes over the trim or the ceiling: one line each, empty if none.
// The trim counts only where the user set it.
juce::StringArray overshoots(const FileReport& file);

// With a ceiling that holds: the meter that reads closest to it, and by how much it is under.
struct CeilingMargin
{
    const char* meter; // "4x" or "8x"
    double peak, ceiling, margin;
};

std::optional<CeilingMargin> ceilingMargin(const FileReport& file);

// Several files measured as one programme, in the order given: an album.
struct AlbumReport
{
    juce::Array<juce::File> tracks;
    std::vector<measure::Loudness> trackFigures; // each track's own, as written (or as read, in an analysis)
    measure::Loudness before, after;             // the album's; an analysis has only `after`
    std::optional<master::TargetResult> target;
    std::optional<host::EffectiveSettings> settings; // the one setting every track was rendered with
};

// The album's figures, its tracks against its loudness, and the settings found.
juce::String albumSection(const AlbumReport& album);
juce::var albumObject(const AlbumReport& album);

// One table of the measured files, for --analyse, with the album's row when they are one; the
// files that came through a lossy codec are named below it, with the codec and its bitrate
// (`lossy` is empty, or holds one entry per file). The JSON form also gives each file's warnings.
using LossySources = std::vector<std::optional<files::LossySource>>;

juce::String analysisTable(const juce::Array<juce::File>& files,
                           const std::vector<measure::Loudness>& figures, const LossySources& lossy = {},
                           const AlbumReport* album = nullptr);
juce::String analysisJson(const juce::Array<juce::File>& files, const std::vector<measure::Loudness>& figures,
                          const std::vector<juce::StringArray>& warnings, const LossySources& lossy = {},
                          const AlbumReport* album = nullptr);

// An input that could not be worked on in a run that went on without it.
struct Failure
{
    juce::File input;
    juce::String reason;
};

struct RunReport
{
    juce::PluginDescription plugin;
    host::EffectiveSettings settings;
    std::vector<FileReport> files;
    std::vector<Failure> failures;
    std::optional<AlbumReport> album;
    std::optional<juce::File> savedState;
};

// What a failure says: a ToolError's or another exception's text.
juce::String failureText(const std::exception_ptr& failure);

// "Korvane 3.8.1 by VRELK-AUDIO, latency 1323 samples (30.0 ms at 44100 Hz)"
juce::String identityLine(const juce::PluginDescription& plugin, const FileReport* firstFile);

// "Settings: level +8.0 dB, softness 20 %, output -0.1 dB, ASC off, true peak on, monitor off"
juce::String settingsLine(const host::EffectiveSettings& settings);

// The lines about one file; the latency is told when it differs from the first file's.
juce::String fileSection(const FileReport& file, int headerLatency);

// "aac 256 kb/s: true peak -1.12 / -1.05 dBTP (4x / 8x), 0.05 dB under the ceiling"
juce::String codecLine(const master::CodecResult& codec, std::optional<double> ceiling);

juce::String toJson(const RunReport& report);
} // namespace korvane::render::report
