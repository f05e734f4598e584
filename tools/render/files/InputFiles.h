#pragma once

// Reading audio files as they are, not as their headers say they are. WAV (also RF64 and BW64)
// and AIFF (also AIFF-C) are read by the tool's own parsing of their chunks; FLAC is decoded
// by libFLAC through JUCE's reader, after one decoding pass that counts what the stream holds.
//
// Nothing here touches process-wide state, so the same entry point serves the tool and a fuzz
// target fed with arbitrary bytes.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace korvane::render::files
{
// Opens the audio in a stream by its contents, whatever the file is called. The reader's
// lengthInSamples is what the stream really holds. Each line in `warnings` tells something the
// user should know: a header that disagrees with the data, metadata dropped as absurd. Throws
// ToolError ("cannot read NAME: reason") for audio that cannot be read faithfully: damaged
// layouts, encodings the tool does not read, unknown formats. The stream must be able to seek.
std::unique_ptr<juce::AudioFormatReader> openAudioStream(std::unique_ptr<juce::InputStream> stream,
                                                         const juce::String& name,
                                                         juce::StringArray& warnings);
} // namespace korvane::render::files
