// Any bytes as an audio file, read the way korvane-render reads its inputs: a lossy stream (MP3,
// AAC, Opus, Vorbis) through FFmpeg's libraries, anything else through libsndfile; checked, then
// decoded whole, or refused with a reason. What was read is then written back, with the metadata
// it carries, as a WAV, AIFF or FLAC file in memory, and that file must read back whole.

#include "FuzzTarget.h"
#include "ToolError.h"
#include "files/Decoding.h"
#include "files/Encoding.h"
#include "files/LossyInput.h"
#include "files/Metadata.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
using namespace korvane::render;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "audio file fuzzer: %s\n", what);
    std::abort();
}

void check(const files::InputAudio& audio)
{
    const auto& info = audio.info;

    if (info.numChannels < 1 || info.numChannels > 2 || !(info.sampleRate > 0.0) || info.numFrames < 1)
        fail("a file was read with no channels, more than two, no rate or no frames");

    if (audio.samples.getNumChannels() != info.numChannels || audio.samples.getNumSamples() != info.numFrames)
        fail("the samples read are not the frames the file was said to hold");

    if (audio.metadata == nullptr)
        fail("a file was read without its metadata");
}

// The first frames of what was read, in the format the input's size picks, with all its metadata.
void writeBack(files::InputAudio& audio, size_t size)
{
    files::OutputFormat format;
    format.container = size % 3 == 0   ? files::Container::wav
                       : size % 3 == 1 ? files::Container::aiff
                                       : files::Container::flac;
    format.bits = size % 2 == 0 ? 16 : 24;

    const int numChannels = audio.info.numChannels;
    const int numFrames = (int)std::min<juce::int64>(audio.info.numFrames, 4096);
    juce::AudioBuffer<float> head(numChannels, numFrames);

    for (int channel = 0; channel < numChannels; ++channel)
        head.copyFrom(channel, 0, audio.samples, channel, 0, numFrames);

    files::Quantiser(format, numChannels).round(head, 0, numFrames);
    juce::MemoryOutputStream written;

    try
    {
        files::encode(written, "output", format, audio.info.sampleRate, head, audio.metadata.get());
    }
    catch (const ToolError&)
    {
        return; // a rate the format cannot hold
    }

    files::MemorySource bytes(written.getData(), written.getDataSize());

    try
    {
        const auto again = files::decode(bytes, "output", files::Decoding::read);

        if (again.info.numFrames != numFrames || again.info.numChannels != numChannels)
            fail("a written file read back with other frames or channels");
    }
    catch (const ToolError& error)
    {
        std::fprintf(stderr, "%s\n", error.what());
        fail("a written file could not be read back");
    }
}

// A lossy stream decoded whole, as the files stage hands it on; at most two minutes of it, so
// that a tiny file claiming hours of audio cannot stall the fuzzer.
files::InputAudio readLossy(const uint8_t* data, size_t size)
{
    files::probeLossy(data, size, "input");
    auto lossy = files::readLossy(data, size, "input", {}, 120.0);

    for (int channel = 0; channel < lossy.samples.getNumChannels(); ++channel)
        for (int i = 0; i < lossy.samples.getNumSamples(); ++i)
            if (!std::isfinite(lossy.samples.getSample(channel, i)))
                fail("a lossy stream was decoded to a sample that is not finite");

    files::InputAudio audio;
    audio.info.numChannels = lossy.info.numChannels;
    audio.info.sampleRate = lossy.info.sampleRate;
    audio.info.numFrames = lossy.info.numFrames;
    audio.samples = std::move(lossy.samples);
    audio.metadata = std::make_shared<files::Metadata>();
    return audio;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    files::InputAudio audio;

    try
    {
        if (files::isLossyAudio(data, size))
        {
            audio = readLossy(data, size);
        }
        else
        {
            files::MemorySource bytes(data, size);
            files::decode(bytes, "input", files::Decoding::probe);
            audio = files::decode(bytes, "input", files::Decoding::read);
        }
    }
    catch (const ToolError&)
    {
        return 0; // refused, with a reason
    }

    check(audio);
    writeBack(audio, size);
    return 0;
}
