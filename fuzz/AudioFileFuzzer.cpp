// Any bytes as an audio file, read the way korvane-render reads its inputs: the file is either
// refused with a reason or opened, and then every sample it claims to hold can be read.

#include "FuzzTarget.h"
#include "ToolError.h"
#include "files/InputFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "audio file fuzzer: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    juce::StringArray warnings;
    std::unique_ptr<juce::AudioFormatReader> reader;

    try
    {
        reader = korvane::render::files::openAudioStream(
            std::make_unique<juce::MemoryInputStream>(data, size, false), "input", warnings);
    }
    catch (const korvane::render::ToolError&)
    {
        return 0; // refused, with a reason
    }

    if (reader == nullptr)
        fail("a file was neither refused nor opened");

    if (reader->numChannels == 0 || !(reader->sampleRate > 0.0) || reader->lengthInSamples < 0)
        fail("an opened file has no channels, no rate or a negative length");

    // A block of at most a megabyte, however many channels the file has.
    const int numChannels = (int)reader->numChannels;
    const int blockFrames = juce::jmax(1, (1 << 18) / numChannels);
    juce::AudioBuffer<float> block(numChannels, blockFrames);

    for (juce::int64 position = 0; position < reader->lengthInSamples; position += blockFrames)
    {
        const int count = (int)juce::jmin((juce::int64)blockFrames, reader->lengthInSamples - position);

        // WAV and AIFF lengths are what the file holds, so every read succeeds. A damaged FLAC
        // stream may fail a read (the tool then calls the file damaged).
        if (!reader->read(&block, 0, count, position, true, true))
        {
            if (reader->getFormatName() != "FLAC file")
                fail("a WAV or AIFF file did not hold the frames its reader gave");

            break;
        }
    }

    return 0;
}
