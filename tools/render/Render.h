#pragma once

// Rendering files through the hosted plug-in.

#include "AudioFiles.h"
#include "Batch.h"
#include "HostedLimiter.h"
#include "Jobs.h"
#include "Report.h"

#include <vector>

namespace korvane::render
{
// Renders one file; with a target, searches for the settings in memory first and writes only
// the render that meets it. May run on any thread: instances are made on the message thread.
FileReport renderJob(const Job& job, const Options& options, HostedLimiter& limiter,
                     const juce::MemoryBlock* rawState, FileProgress& progress);

// The input's loudness, read in blocks, for --analyse.
Loudness analyseFile(const juce::File& file, FileProgress& progress);
} // namespace korvane::render
