#pragma once

// Rendering inputs through the hosted plug-in in memory: once with the settings as given, or as
// often as the search for a target's settings needs. Every render's output is measured as the
// output file will hold it, on another thread while the render goes on where the run leaves a
// core for it; the render kept is handed on to be written. An album is one programme: one set
// of settings for every track, its loudness measured over all tracks together.

#include "codecs/RoundTrip.h"
#include "files/AudioFiles.h"
#include "host/HostedRender.h"
#include "master/Search.h"
#include "measure/Loudness.h"
#include "measure/Timeline.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvane::render::master
{
// How far the work on one file has come (0 to 1), and what it is doing ("pass 2").
using Progress = std::function<void(double fraction, const juce::String& stage)>;

// A master through one codec and back, measured as a listener's player plays it.
struct CodecResult
{
    codecs::CodecChoice choice;
    juce::String encoder;
    double encodedKbps = 0.0;
    double sampleRate = 0.0;   // of the decoded stream
    measure::Loudness decoded; // its loudness and both true-peak readings
    juce::int64 samplesOverFullScale = 0;
};

// The master as the output format holds it, through each codec and back, each on a thread of
// its own.
std::vector<CodecResult> checkCodecs(const juce::AudioBuffer<float>& output, double sampleRate,
                                     const files::OutputFormat& asWritten,
                                     const std::vector<codecs::CodecChoice>& choices);

// With a target or a ceiling: what was asked, the renders it took and whether it was met.
struct TargetResult
{
    TargetRequest request;
    std::vector<Pass> passes;
    size_t written = 0; // the pass whose render was written
    double seconds = 0.0;
    double codecSeconds = 0.0; // of those, the codec checks
    juce::String shortfall;    // empty when met
};

class PendingReport;

// One input rendered, with what was measured of it.
struct Mastered
{
    juce::AudioBuffer<float> output; // as the plug-in put it out, before rounding
    int latencySamples = 0;
    host::EffectiveSettings settings; // as the plug-in ran
    juce::MemoryBlock state;          // the plug-in's state block as it ran
    measure::Loudness before, after;  // after: as the output file will hold it
    measure::RenderTimeline timeline{44100.0, 1.0};
    std::vector<float> shortTermBefore, shortTermAfter; // every LoudnessMeter::hopSeconds
    std::optional<TargetResult> target;
    std::vector<CodecResult> codecs; // the output through each codec checked
    double speed = 0.0;              // audio rendered, in times real time

    // What only the report needs, where it is still being worked out on cores the render leaves
    // idle: see finishReport().
    std::shared_ptr<PendingReport> pending;
};

// Waits for what the report still needs of a master (the input's eight-times peak, the gain
// reduction in true-peak mode) and puts it in; call it once the output is written.
void finishReport(Mastered& mastered);

// Several inputs under one set of settings, measured as one programme in the order given.
struct MasteredAlbum
{
    std::vector<Mastered> tracks;
    measure::Loudness before, after; // the programme's: loudness and range over every track
    std::optional<TargetResult> target;
};

// One render with the settings as given.
Mastered renderAsGiven(const host::RenderSetup& setup, const files::InputAudio& input,
                       const files::OutputFormat& asWritten, const Progress& progress);

// The settings for the target, searched for in memory; the render that meets it, or the nearest
// one, is kept.
Mastered renderToTarget(const host::RenderSetup& setup, const TargetRequest& target,
                        const files::InputAudio& input, const files::OutputFormat& asWritten,
                        const Progress& progress);

// Every track with the same settings: as given, or found for the target of the album as a whole
// with every track under the ceiling. The tracks of each render are rendered at once where the
// run leaves cores for them.
MasteredAlbum renderAlbum(const host::RenderSetup& setup, const TargetRequest& target,
                          const std::vector<const files::InputAudio*>& inputs,
                          const std::vector<files::OutputFormat>& asWritten, const Progress& progress);
} // namespace korvane::render::master
