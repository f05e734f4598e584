#pragma once

// FLAC files carry their tags as Vorbis comments, of which libsndfile reads and writes only the
// few it has names for (title, artist, ...): the whole block goes across through libFLAC.

#include <juce_core/juce_core.h>

namespace korvane::render::files
{
// Puts the Vorbis comments of `source` into `target`, replacing any it has. Does nothing unless
// both are FLAC files and the source has comments; throws ToolError, naming `shownAs`, when the
// target cannot be rewritten, and leaves no copy of it behind.
void copyFlacTags(const juce::File& source, const juce::File& target, const juce::File& shownAs);
} // namespace korvane::render::files
