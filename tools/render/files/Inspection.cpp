#include "files/Inspection.h"

#include "files/MetadataChecks.h"

#include <cstring>
#include <functional>
#include <limits>

namespace korvane::render::files
{
namespace
{
constexpr juce::int64 maxChunkBytes = 1 << 20, maxMetadataBytes = 4 << 20;
constexpr int maxChunks = 10000;

bool readExactly(ByteSource& bytes, juce::int64 position, void* destination, juce::int64 numBytes)
{
    return position >= 0 && bytes.readAt(position, destination, numBytes) == numBytes;
}

std::vector<char> bytesOf(const char* text, size_t size)
{
    return std::vector<char>(text, text + size);
}

// The byte after an ID3v2 tag at the start of a file (some programs put one before FLAC).
juce::int64 afterId3Tag(ByteSource& bytes)
{
    unsigned char tag[10];

    if (!readExactly(bytes, 0, tag, 10) || std::memcmp(tag, "ID3", 3) != 0)
        return 0;

    const juce::int64 size =
        ((tag[6] & 0x7f) << 21) | ((tag[7] & 0x7f) << 14) | ((tag[8] & 0x7f) << 7) | (tag[9] & 0x7f);
    return 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
}

// Walks the chunks after a RIFF or IFF file's 12-byte header. Each metadata chunk the tool keeps
// is offered once per kind; one that is absurd, too large or cut short is hidden from libsndfile
// under the name 'JUNK', which every reader skips, and so is any later chunk of a kind already
// seen (the writers write one of each).
class ChunkWalk
{
public:
    ChunkWalk(ByteSource& source, Inspection& found, bool isBigEndian)
        : bytes(source), result(found), bigEndian(isBigEndian), fileSize(source.size())
    {
    }

    struct Chunk
    {
        juce::int64 header, size, body;
        char id[4];

        bool is(const char* name) const { return std::memcmp(id, name, 4) == 0; }
        juce::int64 next() const { return body + size + (size & 1); }
        bool runsPast(juce::int64 end) const { return size > end - body; }
    };

    // The chunk at `position`, when a whole header is there before `end` (and fewer than 10000
    // chunks came before).
    std::optional<Chunk> at(juce::int64 position, juce::int64 end)
    {
        char header[8];

        if (++numChunks > maxChunks || position > end - 8 || !readExactly(bytes, position, header, 8))
            return std::nullopt;

        Chunk chunk{position,
                    bigEndian ? (juce::int64)juce::ByteOrder::bigEndianInt(header + 4)
                              : (juce::int64)juce::ByteOrder::littleEndianInt(header + 4),
                    position + 8,
                    {}};
        std::memcpy(chunk.id, header, 4);
        return chunk;
    }

    void offer(const Chunk& chunk, const juce::String& kind,
               const std::function<juce::String(const juce::MemoryBlock&)>& problem)
    {
        if (seen.contains(kind))
            return hide(chunk);

        seen.add(kind);
        juce::String why;

        if (chunk.runsPast(fileSize))
            why = "runs past the end of the file";
        else if (chunk.size > maxChunkBytes || keptBytes + chunk.size > maxMetadataBytes)
            why = "of " + juce::String(chunk.size) + " bytes is too large";
        else if (juce::MemoryBlock payload((size_t)chunk.size);
                 chunk.size > 0 && !readExactly(bytes, chunk.body, payload.getData(), chunk.size))
            why = "cannot be read";
        else
            why = problem(payload);

        if (why.isEmpty())
        {
            keptBytes += chunk.size;
            result.kept.push_back({std::string(chunk.id, 4), chunk.size});
            return;
        }

        hide(chunk);
        result.dropped.add(checks::chunkName(chunk.id) + " chunk " + why);
    }

    // A chunk the tool does not keep, but libsndfile parses: hidden, without a word, when
    // `problem` finds its contents absurd or it is too large to look at.
    void screen(const Chunk& chunk, const std::function<juce::String(const juce::MemoryBlock&)>& problem)
    {
        juce::MemoryBlock payload;

        if (!chunk.runsPast(fileSize) && chunk.size <= maxChunkBytes)
        {
            payload.setSize((size_t)chunk.size);

            if (readExactly(bytes, chunk.body, payload.getData(), chunk.size) && problem(payload).isEmpty())
                return;
        }

        hide(chunk);
    }

    // libsndfile's own walk can go on where this one stopped short: past a chunk that runs beyond
    // the end of the file it resynchronises on the bytes that follow, a few at a time. A list it
    // walks there with an absurd entry can have it read the same entries for ever. So from just
    // before `from` to the end of the file (its first 64 MB), outside the audio, every 'LIST' or
    // 'INFO' marker is screened as a list: hidden when absurd, passed over whole when sound. A
    // file with more of them than any writer leaves counts as damaged.
    void screenStrayLists(juce::int64 from, std::optional<std::pair<juce::int64, juce::int64>> audio)
    {
        constexpr juce::int64 blockBytes = 1 << 16, maxSweptBytes = 64 << 20;
        constexpr int maxStrayLists = 64;
        juce::int64 position = std::max((juce::int64)12, from - 3);
        const auto end = std::min(fileSize, position + maxSweptBytes);
        std::vector<char> block;
        juce::int64 blockStart = 0;
        int numLists = 0;
        juce::int64 readBytes = 0;

        while (position + 8 <= end)
        {
            if (audio && position + 4 > audio->first && position < audio->second)
            {
                position = audio->second;
                continue;
            }

            if (block.empty() || position + 8 > blockStart + (juce::int64)block.size())
            {
                block.resize((size_t)std::min(blockBytes, fileSize - position));

                if (!readExactly(bytes, position, block.data(), (juce::int64)block.size()))
                    return;

                blockStart = position;
            }

            const char* header = block.data() + (position - blockStart);

            if (std::memcmp(header, "LIST", 4) != 0 && std::memcmp(header, "INFO", 4) != 0)
            {
                ++position;
                continue;
            }

            if (++numLists > maxStrayLists || readBytes > maxMetadataBytes)
            {
                result.damage = "its chunks cannot be followed";
                return;
            }

            Chunk list{position, (juce::int64)juce::ByteOrder::littleEndianInt(header + 4), position + 8, {}};
            std::memcpy(list.id, header, 4);
            juce::MemoryBlock payload;
            bool sound = !list.runsPast(fileSize) && list.size <= maxChunkBytes;

            if (sound)
            {
                payload.setSize((size_t)list.size);
                readBytes += list.size;
                sound = readExactly(bytes, list.body, payload.getData(), list.size) &&
                        checks::listProblem(payload).isEmpty();
            }

            if (!sound)
            {
                hide(list);
                position += 4;
                continue;
            }

            position = list.next();
        }
    }

    void patch(juce::int64 offset, std::vector<char> replacement)
    {
        result.patches.push_back({offset, std::move(replacement)});
    }

    template <typename Number> Number read(juce::int64 position, Number fallback = 0)
    {
        char raw[sizeof(Number)];

        if (!readExactly(bytes, position, raw, sizeof(Number)))
            return fallback;

        Number value = 0;

        for (size_t i = 0; i < sizeof(Number); ++i)
            value |= (Number)(unsigned char)raw[bigEndian ? sizeof(Number) - 1 - i : i] << (8 * i);

        return value;
    }

    ByteSource& bytes;
    Inspection& result;
    const bool bigEndian;
    const juce::int64 fileSize;

private:
    void hide(const Chunk& chunk) { patch(chunk.header, bytesOf("JUNK", 4)); }

    juce::StringArray seen;
    juce::int64 keptBytes = 0;
    int numChunks = 0;
};

juce::String noProblem(const juce::MemoryBlock&)
{
    return {};
}

// PCM samples narrower than their bytes sit in the top bits, so read whole they are right; but
// outside WAVE_FORMAT_EXTENSIBLE libsndfile takes their width from the bits alone.
void readWavFormat(ChunkWalk& walk, const ChunkWalk::Chunk& fmt)
{
    if (fmt.size < 16)
        return;

    auto& result = walk.result;
    const auto tag = walk.read<juce::uint16>(fmt.body);
    const int numChannels = walk.read<juce::uint16>(fmt.body + 2);
    result.blockAlign = walk.read<juce::uint16>(fmt.body + 12);
    const int bits = walk.read<juce::uint16>(fmt.body + 14);

    if (numChannels == 0 || bits == 0 || result.blockAlign % numChannels != 0)
        return;

    // WAVE_FORMAT_EXTENSIBLE tells the audio's own depth (libsndfile reads the samples whole).
    if (tag == 0xfffe && fmt.size >= 24)
    {
        if (const int validBits = walk.read<juce::uint16>(fmt.body + 18); validBits > 0 && validBits < bits)
            result.significantBits = validBits;

        return;
    }

    if (tag != 1)
        return;

    const int storedBits = result.blockAlign / numChannels * 8;

    if (storedBits < bits)
        result.damage = "its 'fmt ' chunk gives " + juce::String(bits) + "-bit samples in " +
                        juce::String(storedBits / 8) + " bytes";
    else if (storedBits > (bits + 7) / 8 * 8 && storedBits <= 32)
    {
        walk.patch(fmt.body + 14, {(char)storedBits, 0});
        result.significantBits = bits;
    }
}

void offerWavMetadata(ChunkWalk& walk, const ChunkWalk::Chunk& chunk)
{
    if (chunk.is("LIST"))
    {
        char type[4] = {};
        readExactly(walk.bytes, chunk.body, type, chunk.size >= 4 ? 4 : 0);

        // libsndfile walks the entries of every list, whatever its type.
        if (std::memcmp(type, "INFO", 4) == 0 || std::memcmp(type, "info", 4) == 0)
            walk.offer(chunk, "LIST INFO", checks::listProblem);
        else if (std::memcmp(type, "adtl", 4) == 0)
            walk.offer(chunk, "LIST adtl", checks::listProblem);
        else
            walk.screen(chunk, checks::listProblem);
    }
    else if (chunk.is("INFO")) // a list without its 'LIST' header, which libsndfile walks as one
        walk.screen(chunk, checks::listProblem);
    else if (chunk.is("cue "))
        walk.offer(chunk, "cue ", checks::cuePointsProblem);
    else if (chunk.is("iXML") || chunk.is("axml"))
        walk.offer(chunk, juce::String(chunk.id, 4), checks::xmlProblem);
    else if (chunk.is("acid")) // libsndfile reads its 24 bytes whatever the chunk's size
        walk.offer(chunk, "acid",
                   [](const juce::MemoryBlock& acid)
                   { return acid.getSize() == 24 ? juce::String() : juce::String("is not 24 bytes long"); });
    else if (chunk.is("Trkn"))
        walk.offer(chunk, "Trkn", noProblem);
    else if (chunk.is("smpl") || chunk.is("inst")) // read into an instrument, fields past the chunk too
        walk.screen(chunk, [minimum = chunk.is("smpl") ? 36u : 7u](const juce::MemoryBlock& table)
                    { return table.getSize() >= minimum ? juce::String() : juce::String("too short"); });
}

// RIFF WAVE, and RF64 or BW64 whose sizes above 4 GB sit in a 'ds64' chunk.
void inspectWav(ByteSource& bytes, Inspection& result, const char* header)
{
    const bool isRiff = std::memcmp(header, "RIFF", 4) == 0;
    result.layout = Inspection::Layout::riff;
    result.containerName = isRiff ? "WAV" : juce::String(header, 4);

    ChunkWalk walk(bytes, result, false);

    if (result.containerName == "BW64")
        walk.patch(0, bytesOf("RF64", 4));

    // RF64 keeps its sizes in a 'ds64' chunk that comes first. libsndfile is shown sizes no larger
    // than the file (sizes near 2^63 can send its parser into an endless loop); the declared
    // length is read from the file itself below.
    if (!isRiff)
    {
        const auto ds64 = walk.at(12, walk.fileSize);

        if (!ds64 || !ds64->is("ds64") || ds64->size < 24)
        {
            result.damage = "its first chunk is not the 'ds64' chunk that RF64 needs";
            return;
        }

        // libsndfile skips as many bytes as the table has entries, and a count beyond the chunk
        // would have it read chunks where there are none: such a count is made 0.
        if (ds64->size >= 28 && walk.read<juce::uint32>(ds64->body + 24) > ds64->size - 28)
            walk.patch(ds64->body + 24, std::vector<char>(4, 0));

        for (juce::int64 field = ds64->body; field < ds64->body + 24; field += 8)
            if (const auto value = walk.read<juce::uint64>(field); value > (juce::uint64)walk.fileSize)
            {
                std::vector<char> size(8);

                for (size_t i = 0; i < 8; ++i)
                    size[i] = (char)(walk.fileSize >> (8 * i));

                walk.patch(field, std::move(size));
            }
    }

    // libsndfile reads chunks to the end of the file, whatever the RIFF size says, and so does
    // this walk.
    bool haveFormat = false, haveData = false;
    std::optional<juce::int64> bigDataSize;                   // from 'ds64'
    std::optional<std::pair<juce::int64, juce::int64>> audio; // the audio's bytes, once found

    for (juce::int64 position = 12;;)
    {
        const auto chunk = walk.at(position, walk.fileSize);

        if (!chunk)
            return walk.screenStrayLists(position, audio);

        if (chunk->is("data") && !haveData)
        {
            haveData = true;
            std::optional<juce::int64> declared = chunk->size;

            // A writer that cannot seek back leaves the size at 0 or at its largest; libsndfile
            // reads such audio to the end of the file when the size is the largest.
            if (chunk->size == 0xffffffff)
                declared = isRiff ? std::nullopt : bigDataSize;
            else if (chunk->size == 0 && chunk->body < walk.fileSize)
            {
                walk.patch(chunk->header + 4, bytesOf("\xff\xff\xff\xff", 4));
                declared.reset();
            }

            result.declaredBytes = declared;
            result.lengthUnwritten = !declared;

            if (!declared || *declared >= walk.fileSize - chunk->body)
                return; // the audio runs to the end

            audio = std::make_pair(chunk->body, chunk->body + *declared);
            position = chunk->body + *declared + (*declared & 1);
            continue;
        }

        if (chunk->is("fmt ") && !haveFormat)
        {
            haveFormat = true;
            readWavFormat(walk, *chunk);
        }
        else if (chunk->is("bext") && !result.broadcastBytes)
        {
            result.broadcastBytes = chunk->size;
        }
        else if (chunk->is("ds64") && !isRiff && !bigDataSize && chunk->size >= 28)
        {
            const auto size = walk.read<juce::uint64>(chunk->body + 8);
            bigDataSize = (juce::int64)std::min(size, (juce::uint64)std::numeric_limits<juce::int64>::max());
        }
        else
        {
            offerWavMetadata(walk, *chunk);
        }

        if (chunk->runsPast(walk.fileSize))
            return walk.screenStrayLists(chunk->header, audio);

        position = chunk->next();
    }
}

// AIFF and AIFF-C.
void inspectAiff(ByteSource& bytes, Inspection& result, const char* header)
{
    result.layout = Inspection::Layout::aiff;
    result.containerName = std::memcmp(header + 8, "AIFC", 4) == 0 ? "AIFF-C" : "AIFF";

    ChunkWalk walk(bytes, result, true);
    bool haveCommon = false, haveSound = false;

    // libsndfile reads chunks to the end of the file, whatever the FORM size says.
    for (juce::int64 position = 12;;)
    {
        const auto chunk = walk.at(position, walk.fileSize);

        if (!chunk)
            return;

        if (chunk->is("SSND") && !haveSound)
        {
            haveSound = true;

            if (chunk->size >= walk.fileSize - chunk->body)
                return; // the audio runs to the end, or a stream writer left its size too large
        }
        else if (chunk->is("COMM") && !haveCommon && chunk->size >= 18)
        {
            haveCommon = true;
            result.declaredFrames = walk.read<juce::uint32>(chunk->body + 2);
        }
        else if (chunk->is("MARK") || chunk->is("COMT"))
        {
            const bool isComments = chunk->is("COMT");
            walk.offer(*chunk, juce::String(chunk->id, 4),
                       [isComments](const juce::MemoryBlock& table)
                       { return checks::aiffTableProblem(table, isComments); });
        }

        if (chunk->runsPast(walk.fileSize))
            return;

        position = chunk->next();
    }
}

// FLAC: libsndfile stops reading where STREAMINFO's count of frames ends, so it sees none
// (allowed, and then it reads to the end); the stream's frames are counted as they decode.
void inspectFlac(ByteSource& bytes, Inspection& result, juce::int64 start)
{
    result.layout = Inspection::Layout::flac;
    result.containerName = "FLAC";
    unsigned char info[8 + 34];

    // The first block must be a STREAMINFO block of 34 bytes or more.
    if (!readExactly(bytes, start, info, sizeof(info)) || (info[4] & 0x7f) != 0 ||
        ((info[5] << 16) | (info[6] << 8) | info[7]) < 34)
        return;

    const auto total = ((juce::int64)(info[21] & 0x0f) << 32) | ((juce::int64)info[22] << 24) |
                       ((juce::int64)info[23] << 16) | ((juce::int64)info[24] << 8) | info[25];

    if (total > 0)
        result.declaredFrames = total;

    result.patches.push_back({start + 21, {(char)(info[21] & 0xf0), 0, 0, 0, 0}});
}
} // namespace

Inspection inspect(ByteSource& bytes)
{
    Inspection result;
    char header[12] = {};

    if (!readExactly(bytes, 0, header, 12))
        return result;

    const auto is = [&header](int offset, const char* text)
    { return std::memcmp(header + offset, text, 4) == 0; };

    if ((is(0, "RIFF") || is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE"))
        inspectWav(bytes, result, header);
    else if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC")))
        inspectAiff(bytes, result, header);
    else if (const auto start = afterId3Tag(bytes); start < bytes.size())
    {
        char magic[4] = {};

        if (readExactly(bytes, start, magic, 4) && std::memcmp(magic, "fLaC", 4) == 0)
            inspectFlac(bytes, result, start);
    }

    return result;
}
} // namespace korvane::render::files
