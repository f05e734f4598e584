/*
 * Opens WAV, RF64, BW64, AIFF, AIFF-C and FLAC input as a JUCE AudioFormatReader, after checking
 * the container itself. openAudioStream picks the format from the first bytes. For WAV and AIFF, a
 * ChunkWalk over Bytes finds the format, the audio region and the metadata chunks and fills a
 * PcmLayout, from which PcmReader reads samples. For FLAC, libFLAC decodes the whole stream once
 * to count and check frames before JUCE's FLAC reader is made. Metadata chunks pass through
 * Metadata, which bounds and vets them before JUCE parses them; faults throw Unreadable, turned
 * into one ToolError naming the file, while readable disagreements become warnings.
 */
#include "InputFiles.h"

#include "CommandLine.h"

#include <FLAC/stream_decoder.h>
#include <expat.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

namespace korvane::render
{
namespace
{
// The reason a file cannot be read; the entry point names the file.
struct Unreadable
{
    juce::String reason;
};

// Both helpers throw, so a call ends the parse; openAudioStream later puts "cannot read <name>: "
// in front of the reason.
[[noreturn]] void damaged(const juce::String& why)
{
    throw Unreadable{"the file is damaged (" + why + ")"};
}

[[noreturn]] void unsupported(const juce::String& what)
{
    throw Unreadable{"it holds " + what + ", which korvane-render does not read"};
}

// A chunk's four-character name as text, for messages: 'fmt ', 'SSND'.
juce::String chunkName(const char* id)
{
    juce::String name;

    // A byte outside the printable range shows as '?', so a binary id still gives a readable
    // message; `id` must point at four readable bytes.
    for (int i = 0; i < 4; ++i)
        name += juce::CharacterFunctions::isPrintable((juce::juce_wchar)(unsigned char)id[i])
                    ? juce::String::charToString((juce::juce_wchar)(unsigned char)id[i])
                    : juce::String("?");

    return "'" + name + "'";
}

juce::String framesText(juce::int64 frames, double sampleRate)
{
    // `sampleRate` must not be zero; callers reach this only after the format parsers have
    // rejected a zero rate. 88200 frames at 44100 Hz read "88200 frames (2.00 s)".
    return juce::String(frames) + " frames (" + juce::String((double)frames / sampleRate, 2) + " s)";
}

// Whole reads at a position of a stream whose length is known.
class Bytes
{
public:
    // A stream that cannot tell its length gives a negative total, which becomes 0 here, so every
    // readAt on it fails instead of reading without bound.
    explicit Bytes(juce::InputStream& source)
        : input(source), size(juce::jmax((juce::int64)0, source.getTotalLength()))
    {
    }

    juce::int64 totalSize() const { return size; }

    bool readAt(juce::int64 position, void* destination, int numBytes)
    {
        // The range check comes before any seek, so a negative position or a read past the end
        // fails without touching the stream; a short read also fails.
        return position >= 0 && position + numBytes <= size && input.setPosition(position) &&
               input.read(destination, numBytes) == numBytes;
    }

    juce::MemoryBlock blockAt(juce::int64 position, juce::int64 numBytes)
    {
        // A zero-byte block is returned empty without reading. `numBytes` is narrowed to int, so
        // callers keep it bounded: 4 bytes, 64 bytes, or at most maxMetadataChunkBytes.
        juce::MemoryBlock block((size_t)numBytes);

        if (numBytes > 0 && !readAt(position, block.getData(), (int)numBytes))
            damaged("it ends inside a chunk");

        return block;
    }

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
    // `size` is the body length the header declares, which may exceed the file; `body` is the file
    // offset just after the 8-byte header.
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

    std::optional<Chunk> next(bool audioFound)
    {
        // The walk stops when no whole 8-byte chunk header fits before the current limit.
        if (position + 8 > (audioFound ? endAfterAudio : bytes.totalSize()))
            return std::nullopt;

        // Past the audio, the chunk limit quietly ends the walk, as the audio is already located.
        if (++numChunks > 10000)
        {
            if (!audioFound)
                damaged("it has more than 10000 chunks before its audio");

            return std::nullopt;
        }

        char header[8];

        if (!bytes.readAt(position, header, 8))
            throw Unreadable{"reading it failed"};

        Chunk chunk;
        std::memcpy(chunk.id, header, 4);
        chunk.size = bigEndian ? juce::ByteOrder::bigEndianInt(header + 4)
                               : juce::ByteOrder::littleEndianInt(header + 4);
        chunk.body = position + 8;
        // The next header follows the body and its pad byte: a chunk at 12 with size 17 has its
        // body at 20 and the next chunk at 20 + 17 + 1 = 38.
        position = chunk.body + chunk.size + (chunk.size & 1);
        return chunk;
    }

    // parseWav uses this to step past a 'data' chunk by the size it trusts, which for RF64 comes
    // from 'ds64' rather than the 32-bit field read here.
    void continueAt(juce::int64 newPosition) { position = newPosition; }

private:
    Bytes& bytes;
    bool bigEndian;
    // Chunks start at 12, after the container id, its size and its form type.
    juce::int64 endAfterAudio, position = 12;
    int numChunks = 0;
};

//==============================================================================
// Metadata: what is kept is bounded, and chunks whose counts or lengths contradict their own
// size are dropped with a warning, before JUCE's parsers or writers see them.
constexpr juce::int64 maxMetadataChunkBytes = 1 << 20;
// The total of all kept chunks; maxMetadataChunkBytes bounds each one.
constexpr juce::int64 maxMetadataBytes = 4 << 20;
constexpr juce::int64 maxMarkers = 256; // cue points, labels, notes, loops: per kind

// Gathers chunks through offer during a walk; finish is called once, after the walk, to turn them
// into JUCE's keys and report drops.
class Metadata
{
public:
    // Keeps the first chunk of a kind when `problem` finds nothing wrong with it.
    template <typename Check>
    void offer(const char* id, const juce::String& kind, juce::MemoryBlock payload, Check&& problem)
    {
        const auto name = chunkName(id);

        // The first chunk of a kind is marked seen before it is checked, so when it is dropped a
        // later chunk of that kind is never kept in its place.
        if (seen.contains(kind))
            return; // the writers write one of each kind

        seen.add(kind);

        // With 3.5 MB already kept, a 0.8 MB chunk is dropped: it is under the 1 MB per-chunk
        // bound but would take the total past 4 MB.
        if ((juce::int64)payload.getSize() > maxMetadataChunkBytes ||
            keptBytes + (juce::int64)payload.getSize() > maxMetadataBytes)
        {
            dropped.add(name + " chunk of " + juce::String(payload.getSize()) + " bytes is too large");
            return;
        }

        // `problem` returns empty text for a sound chunk, or a reason that follows the chunk's
        // name in the warning.
        if (const juce::String why = problem(payload); why.isNotEmpty())
        {
            dropped.add(name + " chunk " + why);
            return;
        }

        keptBytes += (juce::int64)payload.getSize();
        chunks.push_back({juce::String(id, 4), std::move(payload)});
    }

    // Tells what was dropped, and turns what was kept into JUCE's metadata keys: the chunks go
    // between a head and a tail that make a file of the same kind without audio, for JUCE's
    // reader of that kind.
    juce::StringPairArray finish(const juce::String& fileName, juce::StringArray& warnings,
                                 juce::AudioFormat&& format, bool bigEndian, const char* head,
                                 size_t headSize, const char* tail, size_t tailSize) const
    {
        // All drops of one file are reported as a single warning line.
        if (!dropped.isEmpty())
            warnings.add(fileName + ": metadata dropped: " + dropped.joinIntoString("; "));

        if (chunks.empty())
            return {};

        // The image is laid out as a writer would: head, then each chunk's id, its size in the
        // file's byte order, its body and a pad byte after an odd body, then the tail.
        juce::MemoryOutputStream file;
        file.write(head, headSize);

        for (const auto& chunk : chunks)
        {
            file.write(chunk.id.toRawUTF8(), 4);
            bigEndian ? file.writeIntBigEndian((int)chunk.payload.getSize())
                      : file.writeInt((int)chunk.payload.getSize());
            file << chunk.payload;

            if ((chunk.payload.getSize() & 1) != 0)
                file.writeByte(0);
        }

        file.write(tail, tailSize);
        const auto size = (juce::int64)file.getDataSize();
        // Once everything is written, the container size at offset 4 is patched to the total less
        // the 8 bytes of id and size: a 100-byte image records 92.
        file.setPosition(4);
        bigEndian ? file.writeIntBigEndian((int)(size - 8)) : file.writeInt((int)(size - 8));

        // The memory stream is handed to the reader, which deletes it; if JUCE's reader refuses
        // the image, no keys come back and nothing is reported.
        std::unique_ptr<juce::AudioFormatReader> reader(
            format.createReaderFor(new juce::MemoryInputStream(file.getMemoryBlock(), true), true));
        return reader != nullptr ? reader->metadataValues : juce::StringPairArray();
    }

private:
    struct Chunk
    {
        juce::String id;
        juce::MemoryBlock payload;
    };

    std::vector<Chunk> chunks;
    juce::StringArray seen, dropped;
    juce::int64 keptBytes = 0;
};

juce::uint32 littleEndian32(const juce::MemoryBlock& block, size_t offset)
{
    return juce::ByteOrder::littleEndianInt(static_cast<const char*>(block.getData()) + offset);
}

juce::uint32 bigEndian32(const juce::MemoryBlock& block, size_t offset)
{
    return juce::ByteOrder::bigEndianInt(static_cast<const char*>(block.getData()) + offset);
}

juce::uint16 bigEndian16(const juce::MemoryBlock& block, size_t offset)
{
    return juce::ByteOrder::bigEndianShort(static_cast<const char*>(block.getData()) + offset);
}

// Claims beyond the table's bytes are tested first; aiffTableProblem passes 0 bytes needed so that
// only the cap on the count applies.
juce::String countProblem(juce::int64 count, juce::int64 bytesNeeded, size_t size, const char* what)
{
    // A 'cue ' chunk claiming 3 points in 40 bytes needs 4 + 3 × 24 = 76 bytes and is dropped as
    // "claims 3 cue points in 40 bytes".
    if (bytesNeeded > (juce::int64)size)
        return "claims " + juce::String(count) + " " + what + " in " + juce::String(size) + " bytes";

    if (count > maxMarkers)
        return "has " + juce::String(count) + " " + what + ", more than the " + juce::String(maxMarkers) +
               " kept";

    return {};
}

// RIFF sub-chunks of a LIST after its type: each must lie inside it, and a label, note or
// text must be long enough for its fixed fields. Each kind counts as markers.
juce::String listProblem(const juce::MemoryBlock& list)
{
    const auto size = (juce::int64)list.getSize();
    const char* bytes = static_cast<const char*>(list.getData());
    std::map<juce::String, juce::int64> counts;
    // The walk starts at 4, past the list type.
    juce::int64 position = 4;

    while (position + 8 <= size)
    {
        const char* id = bytes + position;
        const juce::int64 length = juce::ByteOrder::littleEndianInt(bytes + position + 4);

        // An entry whose declared length leaves the list is a reason to drop the whole list.
        if (position + 8 + length > size)
            return "has a " + chunkName(id) + " entry that runs past its end";

        const bool isLabel = std::memcmp(id, "labl", 4) == 0 || std::memcmp(id, "note", 4) == 0;

        // 'labl' and 'note' entries need at least 4 bytes and 'ltxt' at least 20; shorter ones are
        // refused before JUCE reads their fields.
        if ((isLabel && length < 4) || (std::memcmp(id, "ltxt", 4) == 0 && length < 20))
            return "has a " + chunkName(id) + " entry too short for its fields";

        // Entries are counted per id, so the 257th 'labl' entry drops the list while 256 'labl'
        // and 256 'note' entries pass.
        if (++counts[chunkName(id)] > maxMarkers)
            return "has more than " + juce::String(maxMarkers) + " " + chunkName(id) + " entries";

        // Each entry body is padded to an even length, like the chunks that hold it.
        position += 8 + length + (length & 1);
    }

    return {};
}

// XML that JUCE's parser may read: well-formed, without a document type (entities) and not
// nested deeper than metadata ever is. Checked with expat, which has none of those weaknesses.
bool isPlainXml(const juce::MemoryBlock& block)
{
    // An empty block is no XML.
    if (block.getSize() == 0)
        return false;

    const char* text = static_cast<const char*>(block.getData());
    // The text ends at the first zero byte, bounded by the block size, so zero padding never
    // reaches expat and a block with no zero is parsed whole.
    const auto length = (int)::strnlen(text, block.getSize()); // writers pad it with zeros

    struct State
    {
        XML_Parser parser;
        int depth = 0;
        bool refused = false;

        void refuse()
        {
            refused = true;
            XML_StopParser(parser, XML_FALSE);
        }
    };

    // The parser is created before the handlers are set; if creation fails, the block is refused.
    State state{XML_ParserCreate(nullptr)};

    if (state.parser == nullptr)
        return false;

    // expat's handlers are plain C function pointers, so the lambdas capture nothing and reach the
    // state through this user-data pointer.
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(
        state.parser,
        [](void* data, const XML_Char*, const XML_Char**)
        {
            auto& s = *static_cast<State*>(data);

            // A 33rd level of nesting refuses the block; stopping the parser also makes XML_Parse
            // return an error.
            if (++s.depth > 32)
                s.refuse();
        },
        [](void* data, const XML_Char*) { --static_cast<State*>(data)->depth; });
    // Any document type declaration is refused outright, which keeps entity declarations away from
    // JUCE's parser.
    XML_SetStartDoctypeDeclHandler(state.parser,
                                   [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
                                   { static_cast<State*>(data)->refuse(); });

    // XML_TRUE marks this as the final piece, so an unclosed element counts as malformed.
    const bool wellFormed = XML_Parse(state.parser, text, length, XML_TRUE) == XML_STATUS_OK;
    // The parser is freed on every path that created one, before the result is read from the
    // state.
    XML_ParserFree(state.parser);
    // The length check refuses a block that held only zeros.
    return wellFormed && !state.refused && length > 0;
}

// The chunks JUCE's WAV reader turns into metadata keys, by kind ("LIST" by its list type).
juce::String wavMetadataKind(const char* id, const juce::MemoryBlock& payload)
{
    const auto is = [id](const char* name) { return std::memcmp(id, name, 4) == 0; };

    if (is("LIST"))
    {
        // JUCE reads the INFO and adtl lists, and skips the others; so does the tool.
        const char* type = static_cast<const char*>(payload.getData());

        // A LIST shorter than its 4-byte type has no kind; 'INFO' and 'info' share one kind.
        if (payload.getSize() >= 4 &&
            (std::memcmp(type, "INFO", 4) == 0 || std::memcmp(type, "info", 4) == 0))
            return "LIST INFO";

        if (payload.getSize() >= 4 && std::memcmp(type, "adtl", 4) == 0)
            return "LIST adtl";

        return {};
    }

    // Each of these ids is its own kind, so 'inst' and 'INST' are tracked apart and one of each
    // can be kept.
    for (const char* name : {"cue ", "smpl", "axml", "iXML", "bext", "inst", "INST", "acid", "Trkn"})
        if (is(name))
            return name;

    // An empty kind tells callers the chunk is not metadata to keep, and its body is never read.
    return {};
}

void offerWavMetadata(Metadata& metadata, const char* id, juce::MemoryBlock payload)
{
    const auto kind = wavMetadataKind(id, payload);

    // Cue points and sample loops: 24-byte entries after a header that holds their count.
    const auto entries = [](size_t headerBytes, size_t countOffset, const char* what)
    {
        // An 'smpl' chunk with 2 loops needs 36 + 2 × 24 = 84 bytes, with the loop count read at
        // offset 28; a table shorter than its header is refused first.
        return [=](const juce::MemoryBlock& table) -> juce::String
        {
            if (table.getSize() < headerBytes)
                return "is too short";

            const juce::int64 count = littleEndian32(table, countOffset);
            return countProblem(count, (juce::int64)headerBytes + 24 * count, table.getSize(), what);
        };
    };

    // Cue, sample, LIST and XML chunks are checked for their structure; the other kinds that
    // wavMetadataKind names are kept unchecked, and a chunk with no kind is ignored.
    if (kind == "cue ")
        metadata.offer(id, kind, std::move(payload), entries(4, 0, "cue points"));
    else if (kind == "smpl")
        metadata.offer(id, kind, std::move(payload), entries(36, 28, "loops"));
    else if (kind.startsWith("LIST"))
        metadata.offer(id, kind, std::move(payload), listProblem);
    else if (kind == "axml" || kind == "iXML")
        metadata.offer(id, kind, std::move(payload),
                       [](const juce::MemoryBlock& xml) -> juce::String
                       { return isPlainXml(xml) ? "" : "is not plain well-formed XML"; });
    else if (kind.isNotEmpty())
        metadata.offer(id, kind, std::move(payload), [](const juce::MemoryBlock&) { return juce::String(); });
}

//==============================================================================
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
    // `dataStart` is the file offset of the first sample byte; `numFrames` counts whole frames, as
    // framesPresent finds them.
    juce::int64 dataStart = 0, numFrames = 0;
    // JUCE metadata keys from Metadata::finish, passed to the reader unchanged.
    juce::StringPairArray metadata;
};

// The frames a data region holds, whatever its header says; the disagreement is told.
juce::int64 framesPresent(const PcmLayout& layout, std::optional<juce::int64> declaredBytes,
                          juce::int64 availableBytes, const juce::String& fileName,
                          juce::StringArray& warnings)
{
    // The frame size is nonzero: both format parsers refuse zero channels and zero bytes per
    // sample.
    const auto frameBytes = (juce::int64)layout.sampleBytes * layout.numChannels;
    // Stereo 24-bit makes 6-byte frames: with 900 bytes declared and 600 present, 100 frames are
    // read and the warning tells of 150 against 100.
    const auto present = juce::jmin(availableBytes, declaredBytes.value_or(availableBytes)) / frameBytes;

    // A missing size always warns; a declared size shorter than the bytes present does not warn,
    // and only the declared frames are read.
    if (!declaredBytes)
        warnings.add(fileName +
                     ": its header gives no length for its audio (as when written to a pipe); "
                     "reading the " +
                     framesText(present, layout.sampleRate) + " it holds");
    else if (*declaredBytes / frameBytes > present)
        warnings.add(fileName + ": its header says " +
                     framesText(*declaredBytes / frameBytes, layout.sampleRate) + " but the file holds " +
                     framesText(present, layout.sampleRate) + "; reading what is there");

    return present;
}

// Named encodings give a readable refusal; any other tag is refused by its hex value.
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

void readWavFormat(PcmLayout& layout, const juce::MemoryBlock& fmt)
{
    // The base 'fmt ' layout is 16 bytes: tag at 0, channels at 2, rate at 4, bytes per frame at
    // 12 and bits per sample at 14.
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
        // Bytes 26 to 39 of the chunk must equal this table; only then is the 2-byte value at 24
        // taken as the real format tag.
        static constexpr unsigned char guidTail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

        if (fmt.getSize() < 40)
            damaged("its extensible 'fmt ' chunk is too short");

        if (std::memcmp(bytes + 26, guidTail, sizeof(guidTail)) != 0)
            unsupported("audio of an unknown WAVE_FORMAT_EXTENSIBLE sub-format");

        formatTag = juce::ByteOrder::littleEndianShort(bytes + 24);

        // A nonzero valid-bits field at 18 takes the place of bitsPerSample as the depth that is
        // told.
        if (const int validBits = juce::ByteOrder::littleEndianShort(bytes + 18); validBits > 0)
            significantBits = validBits;
    }

    if (layout.numChannels == 0)
        damaged("its 'fmt ' chunk gives no channels");

    if (layout.sampleRate <= 0.0)
        damaged("its 'fmt ' chunk gives a sample rate of 0");

    // Bytes per frame must divide evenly among the channels: 6 for 2 channels gives 3-byte
    // samples, while 5 for 2 is refused.
    if (blockAlign == 0 || blockAlign % layout.numChannels != 0)
        damaged("its 'fmt ' chunk gives " + juce::String(blockAlign) + " bytes per frame for " +
                juce::String(layout.numChannels) + " channels");

    layout.sampleBytes = blockAlign / layout.numChannels;
    const int storedBits = layout.sampleBytes * 8;

    // For integer audio, 24 bits in 3 bytes pass, and 20 valid bits in 3 bytes give
    // significantBits 20; a depth wider than the stored bytes is damage.
    if (formatTag == 1)
    {
        if (bitsPerSample == 0 || significantBits > storedBits || bitsPerSample > storedBits)
            damaged("its 'fmt ' chunk gives " + juce::String(bitsPerSample) + "-bit samples in " +
                    juce::String(layout.sampleBytes) + " bytes");

        if (layout.sampleBytes > 4)
            unsupported(juce::String(storedBits) + "-bit integer samples");

        // Samples narrower than their bytes are stored in the top bits: read whole, they are right.
        layout.encoding = layout.sampleBytes == 1 ? PcmLayout::Encoding::unsignedInteger
                                                  : PcmLayout::Encoding::signedInteger;
        layout.significantBits = juce::jmin(significantBits, bitsPerSample);
    }
    else if (formatTag == 3)
    {
        // Floats are read only as 4 or 8 bytes.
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

// RIFF WAVE, and RF64 or BW64 whose sizes above 4 GB sit in a 'ds64' chunk.
PcmLayout parseWav(Bytes& bytes, const juce::String& fileName, juce::StringArray& warnings)
{
    char header[12];
    // openAudioStream calls this only after these 12 bytes were read, so the result is not checked
    // again.
    bytes.readAt(0, header, 12);
    const bool isRiff = std::memcmp(header, "RIFF", 4) == 0;
    const auto fileSize = bytes.totalSize();

    // Once the audio is found, a plausible RIFF size ends the walk: what follows it (a tag
    // appended later) is no chunk.
    const juce::int64 riffEnd = 8 + (juce::int64)juce::ByteOrder::littleEndianInt(header + 4);
    // A RIFF size of 999,992 in a file of 1,000,000 bytes ends the walk at 1,000,000; an RF64 or
    // BW64 size, or one that is too small or past the file, falls back to the file size.
    const auto endAfterAudio = isRiff && riffEnd > 12 && riffEnd <= fileSize ? riffEnd : fileSize;

    PcmLayout layout;
    Metadata metadata;
    bool haveFormat = false, haveData = false;
    std::optional<juce::int64> bigDataSize; // from 'ds64'
    ChunkWalk walk(bytes, false, endAfterAudio);

    // The walk gets `haveData`, so its limit moves to endAfterAudio once the audio is found.
    while (const auto chunk = walk.next(haveData))
    {
        const char* id = chunk->id;
        const auto size = chunk->size, body = chunk->body;

        // Only the first 'data' chunk is audio; a later one is walked like any other chunk.
        if (std::memcmp(id, "data", 4) == 0 && !haveData)
        {
            if (!haveFormat)
                damaged("its audio comes before its 'fmt ' chunk");

            // A writer that cannot seek back leaves the size at 0 or at its largest.
            std::optional<juce::int64> declared = size;

            // In RF64 or BW64, a size of 0xffffffff defers to 'ds64', and stays unknown if no
            // 'ds64' came first. In RIFF, that size, or 0 with bytes following, is unknown; 0 at
            // the end of the file is truly empty audio.
            if (!isRiff && size == 0xffffffff)
                declared = bigDataSize;
            else if (size == 0xffffffff || (size == 0 && body < fileSize))
                declared.reset();

            layout.dataStart = body;
            // The bytes available run to the end of the file, so a declared size beyond them is
            // cut to what is there.
            layout.numFrames = framesPresent(layout, declared, fileSize - body, fileName, warnings);
            haveData = true;

            // When the audio reaches the end of the file, nothing after it can be a chunk.
            if (!declared || *declared >= fileSize - body)
                break; // the audio runs to the end

            // The walk resumes after the trusted size and its pad, which for RF64 replaces the
            // position the 32-bit size gave.
            walk.continueAt(body + *declared + (*declared & 1));
            continue;
        }

        // A chunk that overruns the file is damage before the audio; after it, the chunk is
        // reported as dropped and the walk ends.
        if (body + size > fileSize)
        {
            if (!haveData)
                damaged("its " + chunkName(id) + " chunk runs past the end of the file");

            // Trailing metadata cut short: the audio before it is whole.
            metadata.offer(id, chunkName(id), {},
                           [](const juce::MemoryBlock&) { return "runs past the end of the file"; });
            break;
        }

        // The 'fmt ' read is capped at 64 bytes, more than the 40 an extensible format needs; only
        // the first 'fmt ' counts.
        if (std::memcmp(id, "fmt ", 4) == 0 && !haveFormat)
        {
            readWavFormat(layout, bytes.blockAt(body, juce::jmin(size, (juce::int64)64)));
            haveFormat = true;
        }
        else if (std::memcmp(id, "ds64", 4) == 0 && !isRiff && !bigDataSize)
        {
            // 'ds64' must hold at least 28 bytes; of its first 16, the 8 bytes at offset 8 are
            // taken as the data size.
            if (size < 28)
                damaged("its 'ds64' chunk is too short");

            char sizes[16];
            bytes.readAt(body, sizes, 16);
            // The 64-bit size is clamped to the largest int64, so it stays nonnegative.
            bigDataSize = (juce::int64)juce::jmin(juce::ByteOrder::littleEndianInt64(sizes + 8),
                                                  (juce::uint64)std::numeric_limits<juce::int64>::max());
        }
        else if (size > maxMetadataChunkBytes)
        {
            // For a chunk over 1 MB only its first 4 bytes are read, enough to tell a LIST's type;
            // if it is metadata, it is offered empty with a "too large" reason so the drop is
            // reported, and its body is never loaded.
            char listType[4] = {};
            bytes.readAt(body, listType, 4);

            if (const auto kind = wavMetadataKind(id, juce::MemoryBlock(listType, 4)); kind.isNotEmpty())
                metadata.offer(id, kind, {},
                               [size](const juce::MemoryBlock&)
                               { return "of " + juce::String(size) + " bytes is too large"; });
        }
        else if (wavMetadataKind(id, bytes.blockAt(body, juce::jmin(size, (juce::int64)4))).isNotEmpty())
        {
            // Only chunks whose id, with up to 4 bytes of body, marks them as metadata are read in
            // full; all others are passed over unread.
            offerWavMetadata(metadata, id, bytes.blockAt(body, size));
        }
    }

    // These checks cover a walk that ends without either chunk, as in a file of headers only.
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

//==============================================================================
// AIFF's sample rate: an 80-bit extended-precision number.
double extendedToDouble(const char* bytes)
{
    // For 44100 Hz the exponent field is 16383 + 15 and the mantissa is 44100 shifted up 48 bits,
    // so the ldexp shift of 15 − 63 = −48 gives back 44100.
    const auto signAndExponent = juce::ByteOrder::bigEndianShort(bytes);
    const auto mantissa = juce::ByteOrder::bigEndianInt64(bytes + 2);

    // A negative value, infinity or NaN gives 0, which readAiffFormat then refuses.
    if ((signAndExponent & 0x8000) != 0 || (signAndExponent & 0x7fff) == 0x7fff)
        return 0.0;

    return std::ldexp((double)mantissa, (int)(signAndExponent & 0x7fff) - 16383 - 63);
}

void readAiffFormat(PcmLayout& layout, const juce::MemoryBlock& comm, bool isAifc,
                    juce::int64& declaredFrames)
{
    // Plain 'COMM' takes 18 bytes: channels at 0, frame count at 2, bits at 6 and the 10-byte rate
    // at 8. AIFF-C adds a 4-byte compression type at 18.
    if (comm.getSize() < (isAifc ? 22u : 18u))
        damaged("its 'COMM' chunk is too short");

    const char* bytes = static_cast<const char*>(comm.getData());
    layout.numChannels = bigEndian16(comm, 0);
    declaredFrames = bigEndian32(comm, 2);
    const int bitsPerSample = bigEndian16(comm, 6);
    layout.sampleRate = extendedToDouble(bytes + 8);
    // Big-endian is the default; the float branch leaves it so, while 'sowt' turns it off through
    // `integers`.
    layout.bigEndian = true;

    if (layout.numChannels == 0)
        damaged("its 'COMM' chunk gives no channels");

    if (!(layout.sampleRate > 0.0) || !std::isfinite(layout.sampleRate))
        damaged("its 'COMM' chunk gives no usable sample rate");

    // Plain AIFF is read as uncompressed.
    const char* compression = isAifc ? bytes + 18 : "NONE";
    const auto compressedAs = [compression](const char* name)
    { return std::memcmp(compression, name, 4) == 0; };
    auto integers = [&](int sampleBytes, bool bigEndian)
    {
        layout.encoding = PcmLayout::Encoding::signedInteger;
        layout.sampleBytes = sampleBytes;
        layout.bigEndian = bigEndian;
    };

    // 'NONE' and 'twos' are big-endian and 'sowt' little-endian; 20-bit samples take (20 + 7) / 8
    // = 3 bytes.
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
        // 'in24' and 'in32' are full-width big-endian integers.
        integers(compressedAs("in24") ? 3 : 4, true);
        layout.significantBits = layout.sampleBytes * 8;
    }
    else if (compressedAs("raw "))
    {
        // 'raw ' is unsigned 8-bit audio.
        integers(1, true);
        layout.encoding = PcmLayout::Encoding::unsignedInteger;
        layout.significantBits = 8;
    }
    else if (compressedAs("fl32") || compressedAs("FL32") || compressedAs("fl64") || compressedAs("FL64"))
    {
        layout.encoding = PcmLayout::Encoding::floatingPoint;
        layout.sampleBytes = compressedAs("fl32") || compressedAs("FL32") ? 4 : 8;
        layout.significantBits = layout.sampleBytes * 8;
    }
    else
    {
        // The type is printed through chunkName, so unprintable bytes show as '?'.
        unsupported("AIFF-C audio compressed as " + chunkName(compression));
    }
}

// A marker table: a count, then per marker an id, a position and a text whose length prefix
// and text together take an even number of bytes. A comment table: a count, then per comment
// a time, a marker id, a length and a text padded to even.
juce::String aiffTableProblem(const juce::MemoryBlock& table, bool isComments)
{
    // Both tables begin with a 2-byte count.
    if (table.getSize() < 2)
        return "is too short";

    const auto count = (juce::int64)bigEndian16(table, 0);
    const auto* bytes = static_cast<const unsigned char*>(table.getData());
    const auto size = (juce::int64)table.getSize();
    juce::int64 position = 2;

    for (juce::int64 i = 0; i < count; ++i)
    {
        // A marker holds 6 bytes before its length byte, so 7 must fit; a comment holds 8 fixed
        // bytes, with its length at offset 6.
        const juce::int64 fixed = isComments ? 8 : 7;

        if (position + fixed > size)
            return "claims " + juce::String(count) + " entries in " + juce::String(size) + " bytes";

        const juce::int64 textBytes =
            isComments ? bigEndian16(table, (size_t)position + 6) : (juce::int64)bytes[position + 6];
        // A 3-byte marker text takes 6 + (3 + 2 rounded down to even) = 10 bytes, and a 4-byte one
        // 12; a 5-byte comment takes 8 + 5 + 1 = 14.
        position += isComments ? 8 + textBytes + (textBytes & 1) : 6 + ((textBytes + 2) & ~(juce::int64)1);

        if (position > size)
            return "has a text that runs past its end";
    }

    // With 0 bytes needed, only the cap on the count can fail here.
    return countProblem(count, 0, table.getSize(), "entries");
}

PcmLayout parseAiff(Bytes& bytes, const juce::String& fileName, juce::StringArray& warnings)
{
    char header[12];
    bytes.readAt(0, header, 12);
    // Only AIFF-C carries a compression type in 'COMM'.
    const bool isAifc = std::memcmp(header + 8, "AIFC", 4) == 0;
    const auto fileSize = bytes.totalSize();
    const juce::int64 formEnd = 8 + (juce::int64)juce::ByteOrder::bigEndianInt(header + 4);
    const auto endAfterAudio = formEnd > 12 && formEnd <= fileSize ? formEnd : fileSize;

    PcmLayout layout;
    Metadata metadata;
    std::optional<juce::MemoryBlock> comm;
    std::optional<juce::int64> soundStart, soundEnd;
    ChunkWalk walk(bytes, true, endAfterAudio);

    // The walk's limit moves to the FORM size only once both 'COMM' and the audio are found.
    while (const auto chunk = walk.next(comm && soundStart))
    {
        const char* id = chunk->id;
        const auto size = chunk->size, body = chunk->body;
        const auto is = [&chunk](const char* name) { return chunk->is(name); };

        // Only the first 'SSND' holds the audio.
        if (is("SSND") && !soundStart)
        {
            char offset[4];

            if (size < 8 || !bytes.readAt(body, offset, 4))
                damaged("its 'SSND' chunk is too short");

            // The audio starts after the offset and block-size fields, plus the offset: an offset
            // of 0 puts it at body + 8.
            soundStart = body + 8 + (juce::int64)juce::ByteOrder::bigEndianInt(offset);
            soundEnd = juce::jmin(body + size, fileSize); // a stream writer leaves the size too large

            if (*soundStart > *soundEnd)
                damaged("its 'SSND' chunk starts its audio past its end");

            // When 'SSND' reaches the end of the file, nothing after it can be a chunk.
            if (body + size >= fileSize)
                break;
        }
        else if (body + size > fileSize)
        {
            // Overrunning chunks are damage until both the format and the audio are found; after
            // that, they are reported as dropped.
            if (!comm || !soundStart)
                damaged("its " + chunkName(id) + " chunk runs past the end of the file");

            metadata.offer(id, chunkName(id), {},
                           [](const juce::MemoryBlock&) { return "runs past the end of the file"; });
            break;
        }
        else if (is("COMM") && !comm)
        {
            // 'COMM' is kept raw and read after the walk, since it may come after 'SSND'.
            comm = bytes.blockAt(body, juce::jmin(size, (juce::int64)64));
        }
        else if ((is("MARK") || is("COMT")) && size <= maxMetadataChunkBytes)
        {
            // Marker and comment tables over 1 MB are passed over without a warning.
            const bool isComments = is("COMT");
            metadata.offer(id, chunkName(id), bytes.blockAt(body, size),
                           [isComments](const juce::MemoryBlock& table)
                           { return aiffTableProblem(table, isComments); });
        }
        else if (is("INST") && size <= maxMetadataChunkBytes)
        {
            // An 'INST' chunk under 20 bytes is dropped.
            metadata.offer(id, chunkName(id), bytes.blockAt(body, size),
                           [](const juce::MemoryBlock& inst)
                           { return inst.getSize() < 20 ? "is too short" : ""; });
        }
    }

    if (!comm)
        damaged("it has no 'COMM' chunk");

    juce::int64 declaredFrames = 0;
    // The format is read here, after the walk, so 'COMM' may follow the audio.
    readAiffFormat(layout, *comm, isAifc, declaredFrames);

    if (soundStart)
    {
        // A count of 0 in front of audio is a stream writer's, like a size of 0.
        const auto frameBytes = (juce::int64)layout.sampleBytes * layout.numChannels;
        const auto availableBytes = *soundEnd - *soundStart;
        std::optional<juce::int64> declared;

        // A count of 0 with audio behind it makes the length unknown and warns; a count of 0 with
        // no whole frame present gives a declared size of 0, and so 0 frames without a warning.
        if (declaredFrames > 0 || availableBytes < frameBytes)
            declared = declaredFrames * frameBytes;

        layout.dataStart = *soundStart;
        layout.numFrames = framesPresent(layout, declared, availableBytes, fileName, warnings);
    }
    else if (declaredFrames > 0)
    {
        // With no 'SSND', a count of 0 is an empty file: zero frames at offset 0.
        damaged("it has no 'SSND' chunk");
    }

    // Mono 16-bit at 44100 Hz: the metadata's reader needs some format.
    layout.metadata =
        metadata.finish(fileName, warnings, juce::AiffAudioFormat(), true,
                        "FORM\0\0\0\0AIFFCOMM\0\0\0\x12\0\x01\0\0\0\0\0\x10\x40\x0e\xac\x44\0\0\0\0\0\0", 38,
                        "SSND\0\0\0\x08\0\0\0\0\0\0\0\0", 16);
    return layout;
}

//==============================================================================
// Reads the samples of a PcmLayout: integers of 1 to 4 bytes and floats of 4 or 8, in either
// byte order. A read that comes up short fails rather than filling in silence.
class PcmReader : public juce::AudioFormatReader
{
public:
    // The stream passes to AudioFormatReader, which owns it from here.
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

        frameBytes = sampleBytes * (int)numChannels;
        // 64 KB of frames per read: stereo 24-bit gives 65536 / 6 = 10922 frames; a frame over 64
        // KB still gets one.
        framesPerRead = juce::jmax(1, (1 << 16) / frameBytes);
        scratch.allocate((size_t)(framesPerRead * frameBytes), false);
    }

    bool readSamples(int* const* destination, int numDestinationChannels, int offset, juce::int64 start,
                     int numSamples) override
    {
        // JUCE's helper zeroes the part of the request past lengthInSamples and shortens
        // numSamples to what lies inside.
        clearSamplesBeyondAvailableLength(destination, numDestinationChannels, offset, start, numSamples,
                                          lengthInSamples);

        if (numSamples <= 0)
            return true;

        // One seek per call; the loop's reads then follow one another.
        if (!input->setPosition(dataStart + start * frameBytes))
            return false;

        while (numSamples > 0)
        {
            const int count = juce::jmin(numSamples, framesPerRead);

            // Any short read fails the whole call, leaving no silence in place of audio.
            if (input->read(scratch.get(), count * frameBytes) != count * frameBytes)
                return false;

            const Destination to{destination, numDestinationChannels, offset, count};
            // Each piece goes through the converter for the layout's byte order, then offsets move
            // past it.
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
        // JUCE's ReadHelper de-interleaves scratch into the channels; a channel pointer that is
        // null is skipped.
        ReadHelper<Target, Source, Endianness>::read(to.channels, to.offset, to.numChannels, scratch.get(),
                                                     (int)numChannels, to.count);
    }

    template <typename Endianness> void convert(const Destination& to)
    {
        using namespace juce;
        // Unsigned bytes map to 0, integers to their byte count, floats to 100 plus theirs: 4-byte
        // floats make 104, and 8-byte floats make 108, handled by the default case.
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
            for (int channel = 0; channel < to.numChannels; ++channel)
            {
                if (to.channels[channel] == nullptr)
                    continue;

                // With usesFloatingPointData set, the int channel pointers hold floats.
                auto* samples = reinterpret_cast<float*>(to.channels[channel]) + to.offset;

                for (int i = 0; i < to.count; ++i)
                {
                    // A channel's 8 bytes sit at its place within the interleaved frame in
                    // scratch.
                    const char* bytes = scratch + (size_t)(i * frameBytes + channel * 8);
                    const auto bits = bigEndian ? juce::ByteOrder::bigEndianInt64(bytes)
                                                : juce::ByteOrder::littleEndianInt64(bytes);
                    double value;
                    // memcpy turns the bits into a double without breaking aliasing rules.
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

//==============================================================================
// FLAC: one pass through libFLAC counts the frames the stream really holds and checks that
// every frame has the channels and depth its STREAMINFO gives, which JUCE's reader assumes.
struct FlacCount
{
    // The stream the read and end callbacks use; set before decoding starts.
    juce::InputStream* input = nullptr;
    bool haveInfo = false, framesDisagree = false;
    unsigned int numChannels = 0, bitsPerSample = 0, sampleRate = 0;
    // A total of 0 in STREAMINFO means no length is given, and openFlac then warns of no mismatch.
    juce::uint64 declaredFrames = 0;
    juce::int64 numFrames = 0;
    // Counts decoder error callbacks; decoding goes on after each.
    int numErrors = 0;
};

FlacCount countFlacFrames(juce::InputStream& input)
{
    FlacCount count;
    count.input = &input;
    auto* decoder = FLAC__stream_decoder_new();

    if (decoder == nullptr)
        throw Unreadable{"out of memory"};

    // Reads are capped at 1 MB per callback; a read that yields nothing ends the stream.
    const auto read = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& stream = *static_cast<FlacCount*>(data)->input;
        const auto got = stream.read(buffer, (int)juce::jmin(*bytes, (size_t)(1 << 20)));
        *bytes = (size_t)juce::jmax(0, got);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                       : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto atEnd = [](const FLAC__StreamDecoder*, void* data) -> FLAC__bool
    { return static_cast<FlacCount*>(data)->input->isExhausted(); };
    const auto frame =
        [](const FLAC__StreamDecoder*, const FLAC__Frame* decoded, const FLAC__int32* const[], void* data)
    {
        auto& c = *static_cast<FlacCount*>(data);

        // A frame before STREAMINFO, or one whose channels or depth differ from it, aborts
        // decoding and marks the stream as damaged.
        if (!c.haveInfo || decoded->header.channels != c.numChannels ||
            decoded->header.bits_per_sample != c.bitsPerSample)
        {
            c.framesDisagree = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        // Frame block sizes are summed, so the count is what the stream really decodes to,
        // whatever the header says.
        c.numFrames += decoded->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        auto& c = *static_cast<FlacCount*>(data);

        // Only the first STREAMINFO is used.
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO || c.haveInfo)
            return;

        const auto& info = block->data.stream_info;
        c.haveInfo = true;
        c.numChannels = info.channels;
        c.bitsPerSample = info.bits_per_sample;
        c.sampleRate = info.sample_rate;
        c.declaredFrames = info.total_samples;
    };
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    { ++static_cast<FlacCount*>(data)->numErrors; };

    // No seek, tell or length callbacks are given, so the decoder reads forward only; the lambdas
    // capture nothing, so they convert to the C function pointers libFLAC needs.
    const bool started =
        FLAC__stream_decoder_init_stream(decoder, read, nullptr, nullptr, nullptr, atEnd, frame, metadata,
                                         error, &count) == FLAC__STREAM_DECODER_INIT_STATUS_OK;

    // The decode's own result is not used: the outcome is in the count's fields.
    if (started)
        FLAC__stream_decoder_process_until_end_of_stream(decoder);

    // The decoder is freed before any throw, on both paths.
    FLAC__stream_decoder_delete(decoder);

    if (!started)
        throw Unreadable{"out of memory"};

    return count;
}

std::unique_ptr<juce::AudioFormatReader> openFlac(std::unique_ptr<juce::InputStream> stream,
                                                  const juce::String& fileName, juce::StringArray& warnings)
{
    // The file is decoded twice from its start, so its stream must seek back to 0.
    if (!stream->setPosition(0))
        throw Unreadable{"it cannot be read from its start"};

    const auto count = countFlacFrames(*stream);

    if (!count.haveInfo)
        damaged("it has no STREAMINFO block");

    if (count.framesDisagree)
        damaged("its frames disagree with its STREAMINFO block on channels or bit depth");

    if (count.sampleRate == 0)
        damaged("its STREAMINFO block gives a sample rate of 0");

    if (!stream->setPosition(0))
        throw Unreadable{"the file cannot be read twice"};

    std::unique_ptr<juce::AudioFormatReader> reader(
        juce::FlacAudioFormat().createReaderFor(stream.release(), true));

    // JUCE's reader must agree with the counting pass on channels and rate.
    if (reader == nullptr || reader->numChannels != count.numChannels ||
        reader->sampleRate != (double)count.sampleRate)
        damaged("libFLAC cannot read it");

    const double rate = count.sampleRate;

    // A length of 0 in the header gives no warning; any other difference does.
    if (count.declaredFrames != 0 && count.declaredFrames != (juce::uint64)count.numFrames)
        warnings.add(fileName + ": its header says " + framesText((juce::int64)count.declaredFrames, rate) +
                     " but the file holds " + framesText(count.numFrames, rate) + "; reading what is there");

    if (count.numErrors > 0)
        warnings.add(fileName + ": " + juce::String(count.numErrors) +
                     " damaged places in its FLAC stream; libFLAC decoded around them");

    // The counted frames take the place of whatever length the reader found.
    reader->lengthInSamples = count.numFrames;
    return reader;
}

// The byte that follows an ID3v2 tag at the start of a file (some programs put one before FLAC).
juce::int64 afterId3Tag(Bytes& bytes)
{
    unsigned char tag[10];

    // A file of fewer than 10 bytes, or one without "ID3", starts its audio at 0.
    if (!bytes.readAt(0, tag, 10) || std::memcmp(tag, "ID3", 3) != 0)
        return 0;

    // The tag size keeps 7 bits per byte: bytes 0, 0, 2, 1 give 2 × 128 + 1 = 257, so the audio
    // starts at 10 + 257 = 267.
    const juce::int64 size =
        ((tag[6] & 0x7f) << 21) | ((tag[7] & 0x7f) << 14) | ((tag[8] & 0x7f) << 7) | (tag[9] & 0x7f);
    // The 0x10 flag of the tag's flags byte adds a 10-byte footer.
    return 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openAudioStream(std::unique_ptr<juce::InputStream> stream,
                                                         const juce::String& name,
                                                         juce::StringArray& warnings)
{
    try
    {
        if (stream == nullptr)
            throw Unreadable{"it cannot be opened"};

        Bytes bytes(*stream);
        char magic[12] = {};
        // A file under 12 bytes has no header, yet may still be FLAC after an ID3 tag.
        const bool haveHeader = bytes.readAt(0, magic, 12);
        const auto is = [&magic](int offset, const char* text)
        { return std::memcmp(magic + offset, text, 4) == 0; };
        char flacMagic[4] = {};

        if (haveHeader && (is(0, "RIFF") || is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE"))
            return std::make_unique<PcmReader>(std::move(stream), parseWav(bytes, name, warnings),
                                               "WAV file");

        if (haveHeader && is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC")))
            return std::make_unique<PcmReader>(std::move(stream), parseAiff(bytes, name, warnings),
                                               "AIFF file");

        // The FLAC mark is looked for after any ID3 tag; openFlac then reads from the start, so
        // libFLAC sees the tag too.
        if (bytes.readAt(afterId3Tag(bytes), flacMagic, 4) && std::memcmp(flacMagic, "fLaC", 4) == 0)
            return openFlac(std::move(stream), name, warnings);

        throw Unreadable{"not a WAV, AIFF or FLAC file"};
    }
    catch (const Unreadable& failure)
    {
        // Only Unreadable is turned into a ToolError here; any other exception passes through
        // unchanged.
        throw ToolError("cannot read " + name + ": " + failure.reason);
    }
}
} // namespace korvane::render
