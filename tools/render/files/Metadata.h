#pragma once

// What an input carries on to its output: the metadata keys its reader gave (markers, tags,
// broadcast chunks), for the writer of the output's format.

#include "files/AudioFiles.h"

#include <juce_core/juce_core.h>

namespace korvane::render::files
{
struct Metadata
{
    juce::StringPairArray values;
};
} // namespace korvane::render::files
