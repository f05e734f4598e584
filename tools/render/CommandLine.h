#pragma once

// What korvane-render was asked to do, read from its command line: the settings of each stage
// of the run.

#include "ToolError.h"
#include "batch/Batch.h"
#include "host/HostedLimiter.h"
#include "master/Targets.h"
#include "plan/Jobs.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace korvane::render
{
// How the report is told.
struct ReportSettings
{
    bool json = false;
    bool quiet = false; // no progress line
};

struct Request
{
    enum class Mode
    {
        master,   // render the inputs into the output (or only save the state)
        analyse,  // measure the inputs, write nothing
        makeDemo, // write the demo mix
        help,
        version
    };

    Mode mode = Mode::master;
    plan::PlanSettings files;
    host::HostSettings host;
    host::PluginSettings plugin;
    master::TargetRequest target;
    ReportSettings report;
    batch::BatchSettings batch;
    bool album = false; // the inputs are one programme, under one set of settings
    std::optional<juce::File> demo;
};

// The program's arguments as text. Throws ToolError with usageError for one that is not UTF-8:
// file names are opened through their UTF-8 text, so a name in another encoding (a Latin-1 byte)
// could not be opened or written under its own name.
juce::StringArray argumentsAsText(int argc, const char* const* argv);

// Throws ToolError with usageError for anything malformed or out of range.
Request parseCommandLine(const juce::StringArray& arguments);

juce::String usageText();

juce::String versionText();
} // namespace korvane::render
