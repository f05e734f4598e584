#pragma once

// Metadata chunks that make no sense: counts beyond what their chunk holds, entries that run out of
// it, more markers than any file needs, XML that a reader may loop on. Each check tells what is
// wrong with a chunk's contents, or nothing.

#include <juce_core/juce_core.h>

namespace korvane::render::files::checks
{
constexpr juce::int64 maxMarkers = 256; // cue points, labels, notes: per kind

// A chunk's four-character name as text, for messages: 'fmt ', 'SSND'.
juce::String chunkName(const char* id);

// A WAV 'cue ' chunk: a count, then 24 bytes per cue point.
juce::String cuePointsProblem(const juce::MemoryBlock& chunk);

// A WAV 'LIST' chunk's body, its type included: sub-chunks inside it, labels and texts long enough for their
// fixed fields.
juce::String listProblem(const juce::MemoryBlock& chunk);

// iXML and axml: plain well-formed XML, without a document type and not nested deeply.
juce::String xmlProblem(const juce::MemoryBlock& chunk);

// An AIFF 'MARK' or 'COMT' table.
juce::String aiffTableProblem(const juce::MemoryBlock& chunk, bool isComments);
} // namespace korvane::render::files::checks
