#pragma once

// A master through a lossy codec and back, as a streaming service encodes it and a listener's
// player decodes it: encoded in memory with FFmpeg's encoder for the codec at the bitrate, then
// decoded back to 32-bit float. The encoder's errors can put the decoded stream's peaks above the
// master's, which is what the check looks for.

#include "CodecChoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace korvane::render::codecs
{
struct RoundTrip
{
    CodecChoice choice;
    juce::String encoder;     // FFmpeg's name for it: "aac", "libmp3lame", "libopus", "libvorbis"
    int kbps = 0;             // the bitrate asked of the encoder
    double encodedKbps = 0.0; // what it produced, over the master's length

    // The decoded stream at the rate the codec ran at: the master's own, or the encoder's nearest
    // rate when it cannot take that one (Opus runs at 48 kHz). The encoder's delay is trimmed, so
    // that it lines up with the master and is as long as the master is at that rate.
    juce::AudioBuffer<float> decoded;
    double sampleRate = 0.0;
};

// One codec's round trip of a mono or stereo master. Throws ToolError when the encoder cannot
// take the master (its rate, its channels at the bitrate).
RoundTrip roundTrip(const juce::AudioBuffer<float>& master, double sampleRate, const CodecChoice& choice);

// Several round trips of the same master, each on a thread of its own; the results come back in
// the order of `choices`. When any fails, all are waited for and the first failure in that order
// is thrown.
std::vector<RoundTrip> roundTrips(const juce::AudioBuffer<float>& master, double sampleRate,
                                  const std::vector<CodecChoice>& choices);
} // namespace korvane::render::codecs
