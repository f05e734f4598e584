#pragma once

// Audio files made byte by byte, for korvane-render's tests of what users hand it: headers that
// lie, depths and encodings off the common path, damaged layouts, absurd metadata. Samples are
// numbers that every depth involved holds exactly, so that what the tool writes can be compared
// with what went in bit for bit.

#include "RenderToolFixture.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

inline int countLines(const std::string& text)
{
    return (int)std::count(text.begin(), text.end(), '\n');
}

//==============================================================================
// Files byte by byte. Samples are numbers that every depth involved holds exactly, so what
// the tool writes can be compared with what went in bit for bit.
struct Bytes
{
    bool bigEndian = false;
    juce::MemoryBlock data;

    Bytes& raw(const void* bytes, size_t size)
    {
        data.append(bytes, size);
        return *this;
    }

    Bytes& text(const char* chars) { return raw(chars, std::strlen(chars)); }

    Bytes& number(juce::uint64 value, int size)
    {
        for (int i = 0; i < size; ++i)
        {
            const auto byte = (char)(value >> (8 * (bigEndian ? size - 1 - i : i)));
            raw(&byte, 1);
        }

        return *this;
    }

    Bytes& u16(int value) { return number((juce::uint64)value, 2); }
    Bytes& u32(juce::uint32 value) { return number(value, 4); }
    Bytes& u64(juce::uint64 value) { return number(value, 8); }
    Bytes& block(const juce::MemoryBlock& more) { return raw(more.getData(), more.getSize()); }

    // A chunk: its name, a size (its own length unless given) and its data, padded to even.
    Bytes& chunk(const char* id, const juce::MemoryBlock& contents, std::optional<juce::uint32> size = {})
    {
        text(id).u32(size.value_or((juce::uint32)contents.getSize())).block(contents);
        return (contents.getSize() & 1) != 0 ? raw("", 1) : *this;
    }

    juce::MemoryBlock take() const { return data; }
};

inline Bytes little()
{
    return Bytes{};
}

inline Bytes big()
{
    Bytes bytes;
    bytes.bigEndian = true;
    return bytes;
}

// A RIFF WAVE file around its chunks; the RIFF size is the true one unless given.
inline juce::MemoryBlock wav(const std::vector<juce::MemoryBlock>& chunks,
                             std::optional<juce::uint32> riffSize = {}, const char* kind = "RIFF")
{
    auto body = little().text("WAVE");

    for (const auto& chunk : chunks)
        body.block(chunk);

    const auto contents = body.take();
    return little()
        .text(kind)
        .u32(riffSize.value_or((juce::uint32)contents.getSize()))
        .block(contents)
        .take();
}

inline juce::MemoryBlock aiff(const std::vector<juce::MemoryBlock>& chunks, bool isAifc = false)
{
    auto body = big().text(isAifc ? "AIFC" : "AIFF");

    for (const auto& chunk : chunks)
        body.block(chunk);

    const auto contents = body.take();
    return big().text("FORM").u32((juce::uint32)contents.getSize()).block(contents).take();
}

inline juce::MemoryBlock chunk(const char* id, const juce::MemoryBlock& data, bool bigEndian = false,
                               std::optional<juce::uint32> size = {})
{
    return (bigEndian ? big() : little()).chunk(id, data, size).take();
}

inline juce::MemoryBlock wavFormat(int tag, int channels, int rate, int bits, int sampleBytes)
{
    const int frameBytes = channels * sampleBytes;
    return little()
        .u16(tag)
        .u16(channels)
        .u32((juce::uint32)rate)
        .u32((juce::uint32)(rate * frameBytes))
        .u16(frameBytes)
        .u16(bits)
        .take();
}

// WAVE_FORMAT_EXTENSIBLE: the audio's own depth inside larger samples, the format in a GUID.
inline juce::MemoryBlock extensibleFormat(int subFormat, int channels, int rate, int validBits,
                                          int sampleBytes)
{
    auto bytes = little();
    bytes.block(wavFormat(0xfffe, channels, rate, sampleBytes * 8, sampleBytes))
        .u16(22)
        .u16(validBits)
        .u32(0);
    bytes.u16(subFormat).u16(0).u32(0x00100000).u32(0xaa000080).u32(0x719b3800);
    return bytes.take();
}

// AIFF's COMM chunk data: sample rate as 80-bit extended, and the AIFF-C compression if any.
inline juce::MemoryBlock aiffCommon(int channels, juce::uint32 frames, int bits, int rate,
                                    const char* compression = nullptr)
{
    int exponent = 16383 + 63;
    auto mantissa = (juce::uint64)rate;

    while ((mantissa & (1ull << 63)) == 0)
    {
        mantissa <<= 1;
        --exponent;
    }

    auto bytes = big();
    bytes.u16(channels).u32(frames).u16(bits).u16(exponent).u64(mantissa);

    if (compression != nullptr)
        bytes.text(compression).u16(0); // and an empty name

    return bytes.take();
}

inline juce::MemoryBlock soundData(const juce::MemoryBlock& samples)
{
    return big().u32(0).u32(0).block(samples).take();
}

// A quiet test signal, interleaved: multiples of 1/2048 (exact at 12 bits and deeper).
inline std::vector<double> testSignal(int numChannels, int numFrames)
{
    std::vector<double> samples;

    for (int i = 0; i < numFrames; ++i)
        for (int channel = 0; channel < numChannels; ++channel)
            samples.push_back(std::round(300.0 * std::sin(0.05 * i + channel)) / 2048.0);

    return samples;
}

enum class Encoding
{
    unsignedInteger,
    signedInteger,
    floatingPoint
};

inline juce::MemoryBlock encode(const std::vector<double>& samples, Encoding encoding, int sampleBytes,
                                bool bigEndian)
{
    juce::MemoryOutputStream out;

    for (const double sample : samples)
    {
        juce::uint64 bits = 0;

        if (encoding == Encoding::floatingPoint && sampleBytes == 4)
        {
            const auto value = (float)sample;
            juce::uint32 word;
            std::memcpy(&word, &value, 4);
            bits = word;
        }
        else if (encoding == Encoding::floatingPoint)
        {
            std::memcpy(&bits, &sample, 8);
        }
        else
        {
            const auto scale = std::ldexp(1.0, sampleBytes * 8 - 1);
            bits = (juce::uint64)(juce::int64)std::llround(sample * scale);

            if (encoding == Encoding::unsignedInteger)
                bits += (juce::uint64)scale;
        }

        for (int i = 0; i < sampleBytes; ++i)
        {
            const int shift = bigEndian ? (sampleBytes - 1 - i) * 8 : i * 8;
            out.writeByte((char)((bits >> shift) & 0xff));
        }
    }

    return out.getMemoryBlock();
}

inline juce::MemoryBlock pcm16(const std::vector<double>& samples, bool bigEndian = false)
{
    return encode(samples, Encoding::signedInteger, 2, bigEndian);
}

//==============================================================================
// What a written file holds, read by JUCE's own readers.
struct Written
{
    juce::AudioBuffer<float> samples;
    int bits = 0;
    bool isFloat = false;
    juce::StringPairArray metadata;
};

inline std::optional<Written> readWritten(const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader(formats().createReaderFor(file));

    if (reader == nullptr)
        return std::nullopt;

    Written written;
    written.samples.setSize((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&written.samples, 0, (int)reader->lengthInSamples, 0, true, true);
    written.bits = (int)reader->bitsPerSample;
    written.isFloat = reader->usesFloatingPointData;
    written.metadata = reader->metadataValues;
    return written;
}

inline ::testing::AssertionResult holds(const std::optional<Written>& written,
                                        const std::vector<double>& expected, int numChannels)
{
    if (!written)
        return ::testing::AssertionFailure() << "no readable output";

    const auto& samples = written->samples;

    if (samples.getNumChannels() != numChannels ||
        samples.getNumSamples() * numChannels != (int)expected.size())
        return ::testing::AssertionFailure()
               << samples.getNumChannels() << " x " << samples.getNumSamples() << " samples instead of "
               << numChannels << " x " << expected.size() / (size_t)numChannels;

    for (int i = 0; i < samples.getNumSamples(); ++i)
        for (int channel = 0; channel < numChannels; ++channel)
            if ((double)samples.getSample(channel, i) != expected[(size_t)(i * numChannels + channel)])
                return ::testing::AssertionFailure()
                       << "frame " << i << " channel " << channel << ": " << samples.getSample(channel, i)
                       << " instead of " << expected[(size_t)(i * numChannels + channel)];

    return ::testing::AssertionSuccess();
}

struct RenderFiles : RenderTool
{
    void make(const juce::String& name, const juce::MemoryBlock& contents) const
    {
        ASSERT_TRUE(file(name).replaceWithData(contents.getData(), contents.getSize()));
    }

    // Renders at unity gain, where quiet audio passes unchanged. Every run may write 64 MB at
    // most and lives a minute at most, so that a fault shows as a failure, not a full disk.
    ToolRun render(std::vector<std::string> arguments, Limits limits = {})
    {
        for (const char* option : {"--level", "0", "--output", "0", "--no-dither"})
            arguments.push_back(option);

        if (!limits.fileSize)
            limits.fileSize = 64 << 20;

        return Tool(folder, arguments, limits).wait();
    }

    // Everything in the folder, hidden files too (a temporary output is hidden).
    juce::StringArray listing() const
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
            names.add(entry.getFile().getFileName());

        names.sort(false);
        return names;
    }
};
