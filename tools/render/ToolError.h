#pragma once

// How korvane-render fails: one line for the user, and an exit status that tells scripts what
// kind of failure it was.

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace korvane::render
{
// A failure the user gets told about in one line; the exit code tells scripts what kind it was.
struct ToolError : std::runtime_error
{
    explicit ToolError(const juce::String& message, int code = 1)
        : std::runtime_error(message.toStdString()), exitCode(code)
    {
    }

    int exitCode;
};

// Exit code of a malformed command line.
constexpr int usageError = 2;

// Exit code of a run that wrote its files but could not meet a target or ceiling in one of them.
constexpr int targetMissed = 3;
} // namespace korvane::render
