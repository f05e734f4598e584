/*
 * Reads the layout of a WAV, RF64 or BW64 file from its chunks and collects the chunks the
 * metadata code recognises. parseWav walks the chunks in order. It hands the first 'fmt ' body to
 * readWavFormat, and the first 'ds64' chunk (outside RIFF files) supplies the 64-bit audio size.
 * The first 'data' chunk fixes where the audio starts and how many frames it holds. Recognised
 * metadata chunks go to a Metadata collector, which is finished against a fixed WAV header once
 * the walk ends. A 'fmt ' chunk must come before 'data', and both must exist.
 */
#include "files/InputChunks.h"
#include "files/InputMetadata.h"

#include <limits>

namespace korvane::render::files::input
{
namespace
{
// Names the common compressed format tags so that the rejection can say what the audio is; any
// other tag gives nullptr, and the caller then reports the tag in hex.
const char* wavEncodingName(int formatTag)
{
    switch (formatTag)
    {
    case 0x0002:
        return "ADPCM-compressed audio";
    case 0x0006:
        return "A-law-compressed audio";
    case 0x0007:
        return "mu-law-compressed audio";
    case 0x0011:
        return "IMA ADPCM-compressed audio";
    case 0x0050:
        return "MPEG audio";
    case 0x0055:
        return "MP3 audio";
    default:
        return nullptr;
    }
}

// Fills the channel count, rate, bytes per sample, encoding and significant bits of layout from
// the fixed little-endian fields of a 'fmt ' body; any format it cannot read as integer PCM (tag
// 1) or float (tag 3) is rejected.
void readWavFormat(PcmLayout& layout, const juce::MemoryBlock& fmt)
{
    if (fmt.getSize() < 16)
        damaged("its 'fmt ' chunk is too short");

    const char* bytes = static_cast<const char*>(fmt.getData());
    int formatTag = juce::ByteOrder::littleEndianShort(bytes);
    layout.numChannels = juce::ByteOrder::littleEndianShort(bytes + 2);
    layout.sampleRate = juce::ByteOrder::littleEndianInt(bytes + 4);
    const int blockAlign = juce::ByteOrder::littleEndianShort(bytes + 12);
    const int bitsPerSample = juce::ByteOrder::littleEndianShort(bytes + 14);
    int significantBits = bitsPerSample;

    if (formatTag == 0xfffe) // WAVE_FORMAT_EXTENSIBLE: the real format in a GUID
    {
        // Compared with bytes 26 to 39 of the chunk, the end of the sub-format GUID; its first two
        // bytes, at 24, hold the ordinary format tag that the rest of the function goes by.
        static constexpr unsigned char guidTail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

        if (fmt.getSize() < 40)
            damaged("its extensible 'fmt ' chunk is too short");

        if (std::memcmp(bytes + 26, guidTail, sizeof(guidTail)) != 0)
            unsupported("audio of an unknown WAVE_FORMAT_EXTENSIBLE sub-format");

        formatTag = juce::ByteOrder::littleEndianShort(bytes + 24);

        // The valid-bits field at byte 18 narrows the precision only when it is nonzero; 0 leaves
        // bitsPerSample in charge.
        if (const int validBits = juce::ByteOrder::littleEndianShort(bytes + 18); validBits > 0)
            significantBits = validBits;
    }

    if (layout.numChannels == 0)
        damaged("its 'fmt ' chunk gives no channels");

    if (layout.sampleRate <= 0.0)
        damaged("its 'fmt ' chunk gives a sample rate of 0");

    // The frame size must split evenly over the channels: 6 bytes for 2 channels passes, 5 bytes
    // for 2 channels is rejected.
    if (blockAlign == 0 || blockAlign % layout.numChannels != 0)
        damaged("its 'fmt ' chunk gives " + juce::String(blockAlign) + " bytes per frame for " +
                juce::String(layout.numChannels) + " channels");

    // Each channel's sample is stored whole in blockAlign / channels bytes: 6 / 2 gives 3 bytes,
    // so 24 stored bits.
    layout.sampleBytes = blockAlign / layout.numChannels;
    const int storedBits = layout.sampleBytes * 8;

    if (formatTag == 1)
    {
        // Neither the declared nor the valid bits may exceed the stored bits, so 20-bit samples in
        // 3 bytes pass and 32-bit samples in 3 bytes do not.
        if (bitsPerSample == 0 || significantBits > storedBits || bitsPerSample > storedBits)
            damaged("its 'fmt ' chunk gives " + juce::String(bitsPerSample) + "-bit samples in " +
                    juce::String(layout.sampleBytes) + " bytes");

        if (layout.sampleBytes > 4)
            unsupported(juce::String(storedBits) + "-bit integer samples");

        // Samples narrower than their bytes are stored in the top bits: read whole, they are right.
        layout.encoding = layout.sampleBytes == 1 ? PcmLayout::Encoding::unsignedInteger
                                                  : PcmLayout::Encoding::signedInteger;
        // An extensible chunk that gives 24 valid bits of 32-bit samples yields 24; a plain chunk
        // yields bitsPerSample itself.
        layout.significantBits = juce::jmin(significantBits, bitsPerSample);
    }
    else if (formatTag == 3)
    {
        // Only 32- and 64-bit floats are accepted.
        if (layout.sampleBytes != 4 && layout.sampleBytes != 8)
            unsupported(juce::String(storedBits) + "-bit floating-point samples");

        layout.encoding = PcmLayout::Encoding::floatingPoint;
        layout.significantBits = storedBits;
    }
    else if (const char* name = wavEncodingName(formatTag))
        unsupported(name);
    else
        unsupported("audio of WAV format 0x" + juce::String::toHexString(formatTag).paddedLeft('0', 4));
}
} // namespace

// RIFF WAVE, and RF64 or BW64 whose sizes above 4 GB sit in a 'ds64' chunk.
PcmLayout parseWav(Bytes& bytes, const juce::String& fileName, juce::StringArray& warnings)
{
    char header[12];
    bytes.readAt(0, header, 12);
    const bool isRiff = std::memcmp(header, "RIFF", 4) == 0;
    const auto fileSize = bytes.totalSize();

    // Once the audio is found, a plausible RIFF size ends the walk: what follows it (a tag
    // appended later) is no chunk.
    const juce::int64 riffEnd = 8 + (juce::int64)juce::ByteOrder::littleEndianInt(header + 4);
    // With a RIFF size field of 1000, riffEnd is 1008. In a 1200-byte file the walk then ends at
    // 1008, and the 192 trailing bytes are not read as chunks. A size that ends inside the 12-byte
    // header, or past the file, is ignored, as is the size field of an RF64 or BW64 file.
    const auto endAfterAudio = isRiff && riffEnd > 12 && riffEnd <= fileSize ? riffEnd : fileSize;

    PcmLayout layout;
    Metadata metadata;
    bool haveFormat = false, haveData = false;
    std::optional<juce::int64> bigDataSize; // from 'ds64'
    ChunkWalk walk(bytes, false, endAfterAudio);

    // haveData goes to the walk on every step, so the walk knows whether the audio has been found.
    while (const auto chunk = walk.next(haveData))
    {
        const char* id = chunk->id;
        const auto size = chunk->size, body = chunk->body;

        // Only the first 'data' chunk is the audio; any later one is treated like any other chunk.
        if (std::memcmp(id, "data", 4) == 0 && !haveData)
        {
            if (!haveFormat)
                damaged("its audio comes before its 'fmt ' chunk");

            // A writer that cannot seek back leaves the size at 0 or at its largest.
            std::optional<juce::int64> declared = size;

            // An RF64 or BW64 data size of 0xffffffff means the 64-bit size from 'ds64', which
            // stays unknown if no 'ds64' came first. In RIFF that size, or 0 with bytes still
            // following, leaves the size unknown. framesPresent then counts from the bytes that
            // remain.
            if (!isRiff && size == 0xffffffff)
                declared = bigDataSize;
            else if (size == 0xffffffff || (size == 0 && body < fileSize))
                declared.reset();

            layout.dataStart = body;
            layout.numFrames = framesPresent(layout, declared, fileSize - body, fileName, warnings);
            haveData = true;

            // Nothing can follow audio whose size is unknown or reaches the end of the file.
            if (!declared || *declared >= fileSize - body)
                break; // the audio runs to the end

            // Chunks are padded to even length: a body at 44 with 1001 bytes resumes the walk at
            // 1046.
            walk.continueAt(body + *declared + (*declared & 1));
            continue;
        }

        // Before the audio this is fatal. After it, the chunk is recorded with a failure message
        // and the walk stops.
        if (body + size > fileSize)
        {
            if (!haveData)
                damaged("its " + chunkName(id) + " chunk runs past the end of the file");

            // Trailing metadata cut short: the audio before it is whole.
            metadata.offer(id, chunkName(id), {},
                           [](const juce::MemoryBlock&) { return "runs past the end of the file"; });
            break;
        }

        // Only the first 'fmt ' counts. At most 64 bytes are read, which covers the 40 of the
        // extensible form.
        if (std::memcmp(id, "fmt ", 4) == 0 && !haveFormat)
        {
            readWavFormat(layout, bytes.blockAt(body, juce::jmin(size, (juce::int64)64)));
            haveFormat = true;
        }
        else if (std::memcmp(id, "ds64", 4) == 0 && !isRiff && !bigDataSize)
        {
            // Only the first 16 bytes are read; the data size is the 64-bit field at bytes 8 to
            // 15.
            if (size < 28)
                damaged("its 'ds64' chunk is too short");

            char sizes[16];
            bytes.readAt(body, sizes, 16);
            // The unsigned size is capped at the largest int64 so that the cast cannot make it
            // negative.
            bigDataSize = (juce::int64)juce::jmin(juce::ByteOrder::littleEndianInt64(sizes + 8),
                                                  (juce::uint64)std::numeric_limits<juce::int64>::max());
        }
        else if (size > maxMetadataChunkBytes)
        {
            // An oversized chunk is not loaded: its first four bytes (the list type of a LIST)
            // decide whether it is metadata, which is then recorded as too large.
            char listType[4] = {};
            bytes.readAt(body, listType, 4);

            if (const auto kind = wavMetadataKind(id, juce::MemoryBlock(listType, 4)); kind.isNotEmpty())
                metadata.offer(id, kind, {},
                               [size](const juce::MemoryBlock&)
                               { return "of " + juce::String(size) + " bytes is too large"; });
        }
        else if (wavMetadataKind(id, bytes.blockAt(body, juce::jmin(size, (juce::int64)4))).isNotEmpty())
        {
            // The first bytes (up to 4) decide the kind; the whole body is loaded only for a
            // recognised chunk.
            offerWavMetadata(metadata, id, bytes.blockAt(body, size));
        }
    }

    // A file with no 'data' chunk reaches here with haveFormat possibly still false, so both are
    // checked.
    if (!haveFormat)
        damaged("it has no 'fmt ' chunk");

    if (!haveData)
        damaged("it has no 'data' chunk");

    // Mono 16-bit at 44100 Hz: the metadata's reader needs some format.
    layout.metadata =
        metadata.finish(fileName, warnings, juce::WavAudioFormat(), false,
                        "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0",
                        36, "data\0\0\0\0", 8);
    return layout;
}
} // namespace korvane::render::files::input
