#pragma once

// Outputs encoded by libsndfile into a stream: WAV (RF64 when it outgrows 4 GB), AIFF and FLAC.

#include "files/AudioFiles.h"

namespace korvane::render::files
{
// "WAV", "AIFF", "FLAC"
juce::String containerName(Container container);

// Writes the samples, already rounded to the format's grid for an integer format, and the metadata
// the format holds into `stream`, which must be able to seek. Throws ToolError ("cannot write NAME:
// reason") when libsndfile refuses the format or a write; a failure of the stream itself is the
// caller's to tell.
void encode(juce::OutputStream& stream, const juce::String& name, const OutputFormat& format,
            double sampleRate, const juce::AudioBuffer<float>& samples, const Metadata* metadata);
} // namespace korvane::render::files
