/*
 * Turns a PcmLayout, which describes raw interleaved samples starting at a byte offset, into a
 * juce::AudioFormatReader that owns the stream. The constructor copies the layout into the
 * reader's public properties and sizes a scratch buffer to whole frames, about 64 KB in all.
 * readSamples seeks to the first requested frame and reads chunk by chunk into that buffer. Each
 * chunk is converted into the destination channels by a routine chosen from the encoding, the
 * sample width and the byte order.
 */
#include "files/InputChunks.h"

#include <type_traits>

namespace korvane::render::files::input
{
namespace
{
// Reads the samples of a PcmLayout: integers of 1 to 4 bytes and floats of 4 or 8, in either
// byte order. A read that comes up short fails rather than filling in silence.
class PcmReader : public juce::AudioFormatReader
{
public:
    PcmReader(std::unique_ptr<juce::InputStream> stream, const PcmLayout& layout, const juce::String& format)
        : AudioFormatReader(stream.release(), format), encoding(layout.encoding), bigEndian(layout.bigEndian),
          sampleBytes(layout.sampleBytes), dataStart(layout.dataStart)
    {
        sampleRate = layout.sampleRate;
        numChannels = (unsigned int)layout.numChannels;
        bitsPerSample = (unsigned int)layout.significantBits;
        usesFloatingPointData = encoding == PcmLayout::Encoding::floatingPoint;
        lengthInSamples = layout.numFrames;
        metadataValues = layout.metadata;

        // Example: 24-bit stereo gives 6 bytes per frame, so 65536 / 6 = 10922 frames per read.
        // jmax keeps at least one frame when a single frame exceeds 64 KB.
        frameBytes = sampleBytes * (int)numChannels;
        framesPerRead = juce::jmax(1, (1 << 16) / frameBytes);
        scratch.allocate((size_t)(framesPerRead * frameBytes), false);
    }

    bool readSamples(int* const* destination, int numDestinationChannels, int offset, juce::int64 start,
                     int numSamples) override
    {
        // JUCE's helper zeroes the destination past lengthInSamples and shortens numSamples to
        // what remains, so a request that starts past the end returns true below.
        clearSamplesBeyondAvailableLength(destination, numDestinationChannels, offset, start, numSamples,
                                          lengthInSamples);

        if (numSamples <= 0)
            return true;

        // Example: dataStart 44, start 1000 and 4-byte frames give offset 4044.
        if (!input->setPosition(dataStart + start * frameBytes))
            return false;

        while (numSamples > 0)
        {
            const int count = juce::jmin(numSamples, framesPerRead);

            if (input->read(scratch.get(), count * frameBytes) != count * frameBytes)
                return false;

            const Destination to{destination, numDestinationChannels, offset, count};
            // The byte order is a template parameter, so each chunk goes through the conversion
            // built for its order.
            bigEndian ? convert<juce::AudioData::BigEndian>(to) : convert<juce::AudioData::LittleEndian>(to);
            offset += count;
            numSamples -= count;
        }

        return true;
    }

private:
    struct Destination
    {
        int* const* channels;
        int numChannels, offset, count;
    };

    // Through JUCE's converters: integers to the top of 32 bits, 32-bit floats as they are.
    template <typename Source, typename Endianness> void convertFrom(const Destination& to)
    {
        using Target = std::conditional_t<std::is_same_v<Source, juce::AudioData::Float32>,
                                          juce::AudioData::Float32, juce::AudioData::Int32>;
        // ReadHelper copies from the interleaved scratch buffer into the channels from to.offset
        // onward. Integer sources come out as Int32 and Float32 as Float32.
        ReadHelper<Target, Source, Endianness>::read(to.channels, to.offset, to.numChannels, scratch.get(),
                                                     (int)numChannels, to.count);
    }

    template <typename Endianness> void convert(const Destination& to)
    {
        using namespace juce;
        // Every unsigned layout maps to 0, which is decoded as UInt8. Signed widths map to their
        // byte counts. Floats map to 100 plus their width: 4-byte floats give 104, and 8-byte
        // floats give 108, which reaches the default case.
        const int kind = encoding == PcmLayout::Encoding::floatingPoint     ? 100 + sampleBytes
                         : encoding == PcmLayout::Encoding::unsignedInteger ? 0
                                                                            : sampleBytes;

        switch (kind)
        {
        case 0:
            return convertFrom<AudioData::UInt8, Endianness>(to);
        case 1:
            return convertFrom<AudioData::Int8, Endianness>(to);
        case 2:
            return convertFrom<AudioData::Int16, Endianness>(to);
        case 3:
            return convertFrom<AudioData::Int24, Endianness>(to);
        case 4:
            return convertFrom<AudioData::Int32, Endianness>(to);
        case 104:
            return convertFrom<AudioData::Float32, Endianness>(to);
        default: // 64-bit floats, narrowed
            // The float samples are written into the int channel buffers, which JUCE treats as
            // float storage when usesFloatingPointData is set. Channels whose pointer is null are
            // skipped.
            for (int channel = 0; channel < to.numChannels; ++channel)
            {
                if (to.channels[channel] == nullptr)
                    continue;

                auto* samples = reinterpret_cast<float*>(to.channels[channel]) + to.offset;

                for (int i = 0; i < to.count; ++i)
                {
                    // Within a frame, each channel's 64-bit sample lies at channel * 8 bytes.
                    const char* bytes = scratch + (size_t)(i * frameBytes + channel * 8);
                    const auto bits = bigEndian ? juce::ByteOrder::bigEndianInt64(bytes)
                                                : juce::ByteOrder::littleEndianInt64(bytes);
                    double value;
                    // memcpy reinterprets the integer's bits as a double without breaking aliasing
                    // rules.
                    std::memcpy(&value, &bits, sizeof(value));
                    samples[i] = (float)value;
                }
            }
        }
    }

    PcmLayout::Encoding encoding;
    bool bigEndian;
    int sampleBytes, frameBytes = 0, framesPerRead = 0;
    juce::int64 dataStart;
    juce::HeapBlock<char> scratch;
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> readPcm(std::unique_ptr<juce::InputStream> stream,
                                                 const PcmLayout& layout, const juce::String& formatName)
{
    return std::make_unique<PcmReader>(std::move(stream), layout, formatName);
}
} // namespace korvane::render::files::input
