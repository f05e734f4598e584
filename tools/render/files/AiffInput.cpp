/*
 * Reads an AIFF or AIFF-C file's structure into a PcmLayout. parseAiff() walks the chunks once: it
 * keeps the first 'COMM', locates the audio in the first 'SSND', and offers marker, comment and
 * instrument chunks to Metadata. Only after the walk does readAiffFormat() decode 'COMM' into
 * channels, rate and sample encoding, and the frame count then comes from the audio's bytes
 * together with the declared count.
 */
#include "files/InputChunks.h"
#include "files/InputMetadata.h"

#include <cmath>

namespace korvane::render::files::input
{
namespace
{
// AIFF's sample rate: an 80-bit extended-precision number.
double extendedToDouble(const char* bytes)
{
    const auto signAndExponent = juce::ByteOrder::bigEndianShort(bytes);
    const auto mantissa = juce::ByteOrder::bigEndianInt64(bytes + 2);

    // A negative rate or an infinite or NaN exponent gives 0, which the caller rejects as an
    // unusable sample rate.
    if ((signAndExponent & 0x8000) != 0 || (signAndExponent & 0x7fff) == 0x7fff)
        return 0.0;

    // The value is the 64-bit mantissa times 2 to the power of (exponent - 16383 - 63). An
    // exponent of 16383 with a mantissa of 2^63 gives 1.0.
    return std::ldexp((double)mantissa, (int)(signAndExponent & 0x7fff) - 16383 - 63);
}

void readAiffFormat(PcmLayout& layout, const juce::MemoryBlock& comm, bool isAifc,
                    juce::int64& declaredFrames)
{
    // The fields up to the rate take 18 bytes. AIFF-C adds its four-byte compression type at
    // offset 18.
    if (comm.getSize() < (isAifc ? 22u : 18u))
        damaged("its 'COMM' chunk is too short");

    const char* bytes = static_cast<const char*>(comm.getData());
    layout.numChannels = bigEndian16(comm, 0);
    declaredFrames = bigEndian32(comm, 2);
    const int bitsPerSample = bigEndian16(comm, 6);
    layout.sampleRate = extendedToDouble(bytes + 8);
    layout.bigEndian = true;

    if (layout.numChannels == 0)
        damaged("its 'COMM' chunk gives no channels");

    if (!(layout.sampleRate > 0.0) || !std::isfinite(layout.sampleRate))
        damaged("its 'COMM' chunk gives no usable sample rate");

    // Plain AIFF carries no compression type, so it is treated as uncompressed big-endian
    // integers.
    const char* compression = isAifc ? bytes + 18 : "NONE";
    const auto compressedAs = [compression](const char* name)
    { return std::memcmp(compression, name, 4) == 0; };
    auto integers = [&](int sampleBytes, bool bigEndian)
    {
        layout.encoding = PcmLayout::Encoding::signedInteger;
        layout.sampleBytes = sampleBytes;
        layout.bigEndian = bigEndian;
    };

    if (compressedAs("NONE") || compressedAs("twos") || compressedAs("sowt"))
    {
        if (bitsPerSample < 1)
            damaged("its 'COMM' chunk gives 0-bit samples");

        if (bitsPerSample > 32)
            unsupported(juce::String(bitsPerSample) + "-bit integer samples");

        // Samples narrower than their bytes are stored in the top bits: read whole, they are right.
        integers((bitsPerSample + 7) / 8, !compressedAs("sowt"));
        layout.significantBits = bitsPerSample;
    }
    else if (compressedAs("in24") || compressedAs("in32"))
    {
        integers(compressedAs("in24") ? 3 : 4, true);
        layout.significantBits = layout.sampleBytes * 8;
    }
    else if (compressedAs("raw "))
    {
        integers(1, true);
        layout.encoding = PcmLayout::Encoding::unsignedInteger;
        layout.significantBits = 8;
    }
    else if (compressedAs("fl32") || compressedAs("FL32") || compressedAs("fl64") || compressedAs("FL64"))
    {
        // `bigEndian` stays true from above, so float samples are read big-endian.
        layout.encoding = PcmLayout::Encoding::floatingPoint;
        layout.sampleBytes = compressedAs("fl32") || compressedAs("FL32") ? 4 : 8;
        layout.significantBits = layout.sampleBytes * 8;
    }
    else
    {
        unsupported("AIFF-C audio compressed as " + chunkName(compression));
    }
}
} // namespace

PcmLayout parseAiff(Bytes& bytes, const juce::String& fileName, juce::StringArray& warnings)
{
    char header[12];
    bytes.readAt(0, header, 12);
    const bool isAifc = std::memcmp(header + 8, "AIFC", 4) == 0;
    const auto fileSize = bytes.totalSize();
    // The FORM size bounds the walk only when it is plausible. A value too small or past the
    // file's end falls back to the file size.
    const juce::int64 formEnd = 8 + (juce::int64)juce::ByteOrder::bigEndianInt(header + 4);
    const auto endAfterAudio = formEnd > 12 && formEnd <= fileSize ? formEnd : fileSize;

    PcmLayout layout;
    Metadata metadata;
    std::optional<juce::MemoryBlock> comm;
    std::optional<juce::int64> soundStart, soundEnd;
    ChunkWalk walk(bytes, true, endAfterAudio);

    // The walk is told whether both 'COMM' and 'SSND' have already been found.
    while (const auto chunk = walk.next(comm && soundStart))
    {
        const char* id = chunk->id;
        const auto size = chunk->size, body = chunk->body;
        const auto is = [&chunk](const char* name) { return chunk->is(name); };

        if (is("SSND") && !soundStart)
        {
            char offset[4];

            if (size < 8 || !bytes.readAt(body, offset, 4))
                damaged("its 'SSND' chunk is too short");

            // The audio starts after the chunk's 8-byte offset and block-size fields, plus the
            // offset they declare.
            soundStart = body + 8 + (juce::int64)juce::ByteOrder::bigEndianInt(offset);
            soundEnd = juce::jmin(body + size, fileSize); // a stream writer leaves the size too large

            if (*soundStart > *soundEnd)
                damaged("its 'SSND' chunk starts its audio past its end");

            // An 'SSND' that reaches the end of the file leaves no chunks after it, so the walk
            // stops here.
            if (body + size >= fileSize)
                break;
        }
        else if (body + size > fileSize)
        {
            // An overrunning chunk is fatal only while 'COMM' or 'SSND' is still missing.
            // Otherwise it is reported as a metadata problem and the walk ends.
            if (!comm || !soundStart)
                damaged("its " + chunkName(id) + " chunk runs past the end of the file");

            metadata.offer(id, chunkName(id), {},
                           [](const juce::MemoryBlock&) { return "runs past the end of the file"; });
            break;
        }
        else if (is("COMM") && !comm)
        {
            // Only the first 64 bytes are kept, which covers every field readAiffFormat() reads.
            comm = bytes.blockAt(body, juce::jmin(size, (juce::int64)64));
        }
        else if ((is("MARK") || is("COMT")) && size <= maxMetadataChunkBytes)
        {
            const bool isComments = is("COMT");
            metadata.offer(id, chunkName(id), bytes.blockAt(body, size),
                           [isComments](const juce::MemoryBlock& table)
                           { return aiffTableProblem(table, isComments); });
        }
        else if (is("INST") && size <= maxMetadataChunkBytes)
        {
            metadata.offer(id, chunkName(id), bytes.blockAt(body, size),
                           [](const juce::MemoryBlock& inst)
                           { return inst.getSize() < 20 ? "is too short" : ""; });
        }
    }

    if (!comm)
        damaged("it has no 'COMM' chunk");

    juce::int64 declaredFrames = 0;
    readAiffFormat(layout, *comm, isAifc, declaredFrames);

    if (soundStart)
    {
        // A count of 0 in front of audio is a stream writer's, like a size of 0.
        const auto frameBytes = (juce::int64)layout.sampleBytes * layout.numChannels;
        const auto availableBytes = *soundEnd - *soundStart;
        std::optional<juce::int64> declared;

        // A declared count is used when it is positive or when the bytes cannot hold even one
        // frame. In stereo 16-bit, a count of 0 with 400 bytes present is ignored.
        if (declaredFrames > 0 || availableBytes < frameBytes)
            declared = declaredFrames * frameBytes;

        layout.dataStart = *soundStart;
        layout.numFrames = framesPresent(layout, declared, availableBytes, fileName, warnings);
    }
    else if (declaredFrames > 0)
    {
        // A file with no 'SSND' is accepted only when 'COMM' declares no frames; it then has no
        // audio.
        damaged("it has no 'SSND' chunk");
    }

    // Mono 16-bit at 44100 Hz: the metadata's reader needs some format.
    layout.metadata =
        metadata.finish(fileName, warnings, juce::AiffAudioFormat(), true,
                        "FORM\0\0\0\0AIFFCOMM\0\0\0\x12\0\x01\0\0\0\0\0\x10\x40\x0e\xac\x44\0\0\0\0\0\0", 38,
                        "SSND\0\0\0\x08\0\0\0\0\0\0\0\0", 16);
    return layout;
}
} // namespace korvane::render::files::input
