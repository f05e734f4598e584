#pragma once

// The work of a run, checked and planned before anything is written: which input goes to which
// output, in which format, and where its plot goes.

#include "files/AudioFiles.h"

#include <optional>
#include <vector>

namespace korvane::render::plan
{
// What the run is asked to read and write.
struct PlanSettings
{
    juce::Array<juce::File> inputs;
    std::optional<juce::File> output; // a file for one input, a folder for several
    std::optional<juce::File> plot;   // a PNG for one input, a folder for several
    files::BitDepth bits = files::BitDepth::asInput;
    bool dither = true;
    std::optional<juce::File> loadState, saveState; // no audio may overwrite these, nor they it
    bool album = false; // the inputs are one album: its picture goes beside theirs, as album.png
};

struct Job
{
    files::InputInfo input;
    juce::File output;
    files::OutputFormat format;
    std::optional<juce::File> plot;

    double seconds() const { return (double)input.numFrames / input.sampleRate; }
};

// An input that cannot be worked on, and why ("cannot read X: ...").
struct Refusal
{
    juce::File input;
    juce::String reason;
};

struct Plan
{
    std::vector<Job> jobs;           // in the order of the inputs
    std::vector<Refusal> unreadable; // every input that cannot be read or mastered
};

// Checks every input before anything is rendered; an input that cannot be read, or whose rate
// the plug-in does not run at, is listed, not thrown. The warnings about each readable input go
// to stderr, one line each ("korvane-render: warning: ...").
std::vector<files::InputInfo> checkInputs(const juce::Array<juce::File>& inputs,
                                          std::vector<Refusal>& unreadable);

// Checks every input and output: each output writable in its format, no output on top of an
// input or of another output, the state files apart from the audio. Throws ToolError for an
// output that cannot be written.
Plan planJobs(const PlanSettings& settings);

// Throws ToolError, naming the input, unless the limiter runs at its rate: it needs a look-ahead
// of at least one sample (30 ms rounds to none below 50/3 Hz) and passes audio untouched above
// 1536000 Hz.
void checkLimiterRuns(const juce::File& input, double rate);
} // namespace korvane::render::plan
