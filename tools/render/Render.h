#pragma once

// Rendering files through the hosted plug-in.

#include "AudioFiles.h"
#include "Batch.h"
#include "HostedLimiter.h"
#include "Report.h"

#include <vector>

namespace korvane::render
{
struct Job
{
    juce::File input, output;
    OutputFormat format;
    double seconds = 0.0; // of audio
    std::optional<juce::File> plot;
};

// Checks every input and output before anything is rendered: each input readable, each output
// writable in its format, no output on top of an input or of another output.
std::vector<Job> planJobs(const Options& options, AudioFiles& files);

// Renders one file; with a target, searches for the settings in memory first and writes only
// the render that meets it. May run on any thread: instances are made on the message thread.
FileReport renderJob(const Job& job, const Options& options, HostedLimiter& limiter,
                     const juce::MemoryBlock* rawState, FileProgress& progress);

// The input's loudness, read in blocks, for --analyse.
Loudness analyseFile(const juce::File& file, FileProgress& progress);
} // namespace korvane::render
