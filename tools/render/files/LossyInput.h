#pragma once

// Lossy inputs: MP3, AAC (in MP4/M4A or as ADTS), and Opus or Vorbis in Ogg, decoded through
// FFmpeg's libraries to 32-bit float at the stream's own rate (48 kHz for Opus). What a file is
// comes from its content, never its name. The encoder's delay and padding are dropped as far as
// the container tells them (an MP3's LAME header, an MP4's edit list, Ogg's pre-skip and granule
// positions), so that the decoded length is what the encoder was given. ADTS tells nothing of
// them: its priming stays in.

#include "ToolError.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <functional>

namespace korvane::render::files
{
// What a lossy input holds, known before it is decoded.
struct LossyInfo
{
    juce::String formatName; // the container: "MP3", "MP4", "ADTS", "Ogg"
    juce::String codec;      // "MP3", "AAC", "Opus", "Vorbis"
    int bitrateKbps = 0;     // the stream's own figure, else its average; 0 when neither is known
    double sampleRate = 0.0; // what the decoder gives
    int numChannels = 0;
    juce::int64 numFrames = 0; // the container's length, which can differ from the decoded one by the
                               // encoder's delay, and is only an estimate from the bitrate for
                               // ADTS and for MP3 without a frame count
};

struct LossyAudio
{
    LossyInfo info; // here numFrames is the decoded length, and the bitrate is measured when the
                    // stream gives none
    juce::AudioBuffer<float> samples;
    juce::StringArray warnings; // "PATH: ...": damaged packets skipped, a stream cut short
};

// A lossy input decodes to no more than this; longer ones are refused.
constexpr double maxDecodedSeconds = 10.0 * 3600.0;

// Whether the content is one of the lossy formats above (a damaged one included), or any Ogg
// file but Ogg FLAC, which these readers, not the PCM ones, answer for.
bool isLossyAudio(const juce::File& file);
bool isLossyAudio(const void* data, size_t size);

// The stream's rate, channels, length, codec and bitrate, without decoding it. Throws ToolError
// ("cannot read PATH: reason") when the file is missing, not one of the lossy formats, damaged
// before its audio, holds another codec, or has more than two channels.
LossyInfo probeLossy(const juce::File& file);
LossyInfo probeLossy(const void* data, size_t size, const juce::String& name);

// Decodes the whole stream. Damage along the way is decoded around and told in a warning with
// how much was read; a stream that gives no audio at all, or more than `maxSeconds` of it, is
// refused with a ToolError. `fractionDone` hears how far it has come, 0 to 1.
LossyAudio readLossy(const juce::File& file, const std::function<void(double)>& fractionDone = {},
                     double maxSeconds = maxDecodedSeconds);
LossyAudio readLossy(const void* data, size_t size, const juce::String& name,
                     const std::function<void(double)>& fractionDone = {},
                     double maxSeconds = maxDecodedSeconds);
} // namespace korvane::render::files
