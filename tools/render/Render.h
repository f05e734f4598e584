#pragma once

// Rendering files through the hosted plug-in.

#include "AudioFiles.h"
#include "HostedLimiter.h"
#include "Report.h"

#include <vector>

namespace korvane::render
{
struct Job
{
    juce::File input, output;
    OutputFormat format;
};

// Checks every input and output before anything is rendered: each input readable, each output
// writable in its format, no output on top of an input or of another output.
std::vector<Job> planJobs(const Options& options, AudioFiles& files);

// A progress bar on stderr: percentage and speed, redrawn in place, cleared when done.
class Progress
{
public:
    explicit Progress(bool visible);
    ~Progress();

    void start(const juce::String& label);
    void update(double fraction, double speed);
    void clear();

private:
    bool visible;
    bool drawn = false;
    juce::String label;
    juce::uint32 lastDrawn = 0;
};

FileReport renderJob(const Job& job, const Options& options, HostedLimiter& limiter,
                     const juce::MemoryBlock* rawState, AudioFiles& files, Progress& progress);
} // namespace korvane::render
