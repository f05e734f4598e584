#pragma once

// The pieces the readers of each container share: the reasons a file is refused, whole reads at
// a position, the walk over RIFF and IFF chunks, and where a WAV or AIFF file keeps its samples.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <memory>
#include <optional>

namespace korvane::render::files::input
{
// The reason a file cannot be read; the entry point names the file.
struct Unreadable
{
    juce::String reason;
};

[[noreturn]] void damaged(const juce::String& why);
[[noreturn]] void unsupported(const juce::String& what);

// A chunk's four-character name as text, for messages: 'fmt ', 'SSND'.
juce::String chunkName(const char* id);

// "3200 frames (0.40 s)"
juce::String framesText(juce::int64 frames, double sampleRate);

// Whole reads at a position of a stream whose length is known.
class Bytes
{
public:
    explicit Bytes(juce::InputStream& source);

    juce::int64 totalSize() const { return size; }

    bool readAt(juce::int64 position, void* destination, int numBytes);

    // Throws Unreadable when the stream ends first.
    juce::MemoryBlock blockAt(juce::int64 position, juce::int64 numBytes);

private:
    juce::InputStream& input;
    juce::int64 size;
};

// The chunks after a file's 12-byte header, each a name, a size in the file's byte order and
// a body padded to even. Once the audio is found the walk ends at `endAfterAudio` (where a
// plausible container size ends, so that a tag appended later is no chunk); before it, at the
// end of the file. A file with more than 10000 chunks before its audio is damaged.
class ChunkWalk
{
public:
    struct Chunk
    {
        char id[4];
        juce::int64 size, body;

        bool is(const char* name) const { return std::memcmp(id, name, 4) == 0; }
    };

    ChunkWalk(Bytes& source, bool isBigEndian, juce::int64 end)
        : bytes(source), bigEndian(isBigEndian), endAfterAudio(end)
    {
    }

    std::optional<Chunk> next(bool audioFound);

    void continueAt(juce::int64 newPosition) { position = newPosition; }

private:
    Bytes& bytes;
    bool bigEndian;
    juce::int64 endAfterAudio, position = 12;
    int numChunks = 0;
};

inline juce::uint32 littleEndian32(const juce::MemoryBlock& block, size_t offset)
{
    return juce::ByteOrder::littleEndianInt(static_cast<const char*>(block.getData()) + offset);
}

inline juce::uint32 bigEndian32(const juce::MemoryBlock& block, size_t offset)
{
    return juce::ByteOrder::bigEndianInt(static_cast<const char*>(block.getData()) + offset);
}

inline juce::uint16 bigEndian16(const juce::MemoryBlock& block, size_t offset)
{
    return juce::ByteOrder::bigEndianShort(static_cast<const char*>(block.getData()) + offset);
}

// Where a WAV or AIFF file keeps its samples and how they are stored.
struct PcmLayout
{
    enum class Encoding
    {
        unsignedInteger,
        signedInteger,
        floatingPoint
    };

    Encoding encoding = Encoding::signedInteger;
    bool bigEndian = false;
    int numChannels = 0;
    double sampleRate = 0.0;
    int sampleBytes = 0;     // as stored: 12-bit audio sits in 2 bytes, 20-bit in 3
    int significantBits = 0; // the audio's own depth
    juce::int64 dataStart = 0, numFrames = 0;
    juce::StringPairArray metadata;
};

// The frames a data region holds, whatever its header says; the disagreement is told.
juce::int64 framesPresent(const PcmLayout& layout, std::optional<juce::int64> declaredBytes,
                          juce::int64 availableBytes, const juce::String& fileName,
                          juce::StringArray& warnings);

// RIFF WAVE, and RF64 or BW64 whose sizes above 4 GB sit in a 'ds64' chunk.
PcmLayout parseWav(Bytes& bytes, const juce::String& fileName, juce::StringArray& warnings);

// AIFF and AIFF-C.
PcmLayout parseAiff(Bytes& bytes, const juce::String& fileName, juce::StringArray& warnings);

// A reader of the samples a layout describes.
std::unique_ptr<juce::AudioFormatReader> readPcm(std::unique_ptr<juce::InputStream> stream,
                                                 const PcmLayout& layout, const juce::String& formatName);

// FLAC, counted through once before JUCE's reader reads it.
std::unique_ptr<juce::AudioFormatReader> openFlac(std::unique_ptr<juce::InputStream> stream,
                                                  const juce::String& fileName, juce::StringArray& warnings);
} // namespace korvane::render::files::input
