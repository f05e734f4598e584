#pragma once

// The work of a run, checked and planned before anything is written: which input goes to which
// output, in which format, and where its plot goes.

#include "AudioFiles.h"

#include <optional>
#include <vector>

namespace korvane::render
{
struct Job
{
    juce::File input, output;
    OutputFormat format;
    double seconds = 0.0; // of audio
    std::optional<juce::File> plot;
    juce::StringArray warnings; // found in the input when it was checked
};

// Checks every input and output before anything is rendered: each input readable, each output
// writable in its format, no output on top of an input or of another output.
std::vector<Job> planJobs(const Options& options, AudioFiles& files);
} // namespace korvane::render
