#include "files/Metadata.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace korvane::render::files
{
namespace
{
// The longest coding history libsndfile keeps, with room to spare.
constexpr size_t codingHistoryBytes = 16384;
using Broadcast = SF_BROADCAST_INFO_VAR(codingHistoryBytes);

constexpr size_t cuesOffset = offsetof(SF_CUES, cue_points);
constexpr size_t headerBudget = 40 << 10;
constexpr uint32_t maxCues = 256;

SF_CHUNK_INFO chunkInfo(const std::string& id, const void* data, size_t size)
{
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, id.data(), std::min(id.size(), sizeof(chunk.id)));
    chunk.id_size = (unsigned)std::min(id.size(), sizeof(chunk.id));
    chunk.datalen = (unsigned)size;
    chunk.data = const_cast<void*>(data); // libsndfile copies it
    return chunk;
}

void append32(std::string& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes += (char)((value >> (8 * i)) & 0xff);
}

// libsndfile reads a WAV file's labels into its cue points' names but writes none: they go into
// an 'adtl' list of their own, one 'labl' entry per named cue point. libsndfile pads the chunks it
// is given to a multiple of 4 bytes, which its own reader of the list would take for an entry, so
// each entry's text ends in enough zeros to make the padding none.
std::string labelList(const std::vector<SF_CUE_POINT>& cues)
{
    std::string list = "adtl";

    for (const auto& cue : cues)
    {
        const auto length = ::strnlen(cue.name, sizeof(cue.name));

        if (length == 0)
            continue;

        std::string entry;
        append32(entry, (uint32_t)cue.indx);
        entry.append(cue.name, length);
        entry.append(4 - entry.size() % 4, '\0');
        list += "labl";
        append32(list, (uint32_t)entry.size());
        list += entry;
    }

    return list.size() > 4 ? list : std::string();
}

void readCues(SNDFILE* input, Metadata& metadata)
{
    uint32_t count = 0;

    if (sf_command(input, SFC_GET_CUE_COUNT, &count, sizeof(count)) != SF_TRUE || count == 0 ||
        count > maxCues)
        return;

    std::vector<char> table(cuesOffset + count * sizeof(SF_CUE_POINT));

    if (sf_command(input, SFC_GET_CUE, table.data(), (int)table.size()) != SF_TRUE)
        return;

    uint32_t got = 0;
    std::memcpy(&got, table.data(), sizeof(got));
    metadata.cues.resize(std::min(got, count));
    std::memcpy(metadata.cues.data(), table.data() + cuesOffset, metadata.cues.size() * sizeof(SF_CUE_POINT));

    for (auto& cue : metadata.cues)
        cue.name[sizeof(cue.name) - 1] = '\0';
}

void readChunks(SNDFILE* input, Metadata& metadata,
                const std::vector<std::pair<std::string, long long>>& sane)
{
    for (const char* id : carriedChunks(metadata.origin))
    {
        const auto checked =
            std::find_if(sane.begin(), sane.end(), [id](const auto& chunk) { return chunk.first == id; });

        if (checked == sane.end())
            continue;

        const auto wanted = chunkInfo(id, nullptr, 0);
        SF_CHUNK_ITERATOR* iterator = sf_get_chunk_iterator(input, &wanted);

        if (iterator == nullptr)
            continue;

        SF_CHUNK_INFO found = wanted;

        // The first chunk of the name is the one the inspection looked at, unless libsndfile found
        // another where the inspection did not look.
        if (sf_get_chunk_size(iterator, &found) != SF_ERR_NO_ERROR ||
            (long long)found.datalen != checked->second)
            continue;

        Metadata::Chunk chunk{id, std::vector<char>(found.datalen)};
        found.data = chunk.data.data();

        if (found.datalen == 0 || sf_get_chunk_data(iterator, &found) == SF_ERR_NO_ERROR)
            metadata.chunks.push_back(std::move(chunk));
    }
}
} // namespace

const std::vector<const char*>& carriedChunks(Origin origin)
{
    static const std::vector<const char*> riff{"iXML", "axml", "acid", "Trkn"}, aiff{"COMT"}, none;
    return origin == Origin::riff ? riff : origin == Origin::aiff ? aiff : none;
}

Metadata readMetadata(SNDFILE* input, Origin origin,
                      const std::vector<std::pair<std::string, long long>>& sane)
{
    Metadata metadata;
    metadata.origin = origin;

    const auto broadcast = std::make_unique<Broadcast>();

    if (sf_command(input, SFC_GET_BROADCAST_INFO, broadcast.get(), sizeof(Broadcast)) == SF_TRUE)
    {
        const auto size = offsetof(Broadcast, coding_history) +
                          std::min<size_t>(broadcast->coding_history_size, codingHistoryBytes);
        const auto* bytes = reinterpret_cast<const char*>(broadcast.get());
        metadata.broadcast.assign(bytes, bytes + size);
    }

    // WAV and AIFF cue points only from the chunk the inspection looked at, not from one libsndfile
    // found where it did not look.
    const char* cueChunk = origin == Origin::riff ? "cue " : origin == Origin::aiff ? "MARK" : nullptr;

    if (cueChunk == nullptr || std::any_of(sane.begin(), sane.end(),
                                           [cueChunk](const auto& chunk) { return chunk.first == cueChunk; }))
        readCues(input, metadata);

    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
        if (const char* text = sf_get_string(input, type); text != nullptr && *text != '\0')
            metadata.strings.emplace_back(type, text);

    if (SF_INSTRUMENT instrument{};
        sf_command(input, SFC_GET_INSTRUMENT, &instrument, sizeof(instrument)) == SF_TRUE)
        metadata.instrument = instrument;

    readChunks(input, metadata, sane);
    return metadata;
}

std::vector<std::string> fitHeader(Metadata& metadata)
{
    std::vector<std::string> leftOut;
    size_t used = 0;
    const auto fits = [&used](size_t bytes)
    {
        if (used + bytes > headerBudget)
            return false;

        used += bytes;
        return true;
    };

    if (!metadata.broadcast.empty() && !fits(metadata.broadcast.size() + 8))
    {
        leftOut.push_back("'bext' chunk of " + std::to_string(metadata.broadcast.size()) + " bytes");
        metadata.broadcast.clear();
    }

    for (auto string = metadata.strings.begin(); string != metadata.strings.end();)
        if (fits(string->second.size() + 16))
            ++string;
        else
        {
            leftOut.push_back("a text of " + std::to_string(string->second.size()) + " bytes");
            string = metadata.strings.erase(string);
        }

    if (const auto cueBytes = 12 + metadata.cues.size() * 24 + labelList(metadata.cues).size();
        !metadata.cues.empty() && !fits(cueBytes))
    {
        leftOut.push_back(std::to_string(metadata.cues.size()) + " cue points with " +
                          std::to_string(cueBytes) + " bytes of labels");
        metadata.cues.clear();
    }

    if (metadata.instrument && !fits(sizeof(SF_INSTRUMENT)))
        metadata.instrument.reset();

    for (auto chunk = metadata.chunks.begin(); chunk != metadata.chunks.end();)
        if (fits(chunk->data.size() + 12))
            ++chunk;
        else
        {
            leftOut.push_back("'" + chunk->id + "' chunk of " + std::to_string(chunk->data.size()) +
                              " bytes");
            chunk = metadata.chunks.erase(chunk);
        }

    return leftOut;
}

void writeMetadata(SNDFILE* output, int format, const Metadata& metadata)
{
    const int container = format & SF_FORMAT_TYPEMASK;
    const bool isWav = container == SF_FORMAT_WAV, isRf64 = container == SF_FORMAT_RF64;
    const bool isAiff = container == SF_FORMAT_AIFF;

    if ((isWav || isRf64) && !metadata.broadcast.empty())
    {
        // At least a whole SF_BROADCAST_INFO, whose fixed fields libsndfile reads.
        std::vector<char> broadcast(metadata.broadcast);
        broadcast.resize(std::max(broadcast.size(), sizeof(SF_BROADCAST_INFO)));
        sf_command(output, SFC_SET_BROADCAST_INFO, broadcast.data(), (int)broadcast.size());
    }

    // libsndfile's RF64 writer leaves cue points out; its AIFF writer pads a marker's name of 254 or
    // 255 bytes wrongly, so names stop at 253 there.
    if ((isWav || isAiff) && !metadata.cues.empty())
    {
        auto cues = metadata.cues;

        if (isAiff)
            for (auto& cue : cues)
                cue.name[253] = '\0';

        std::vector<char> table(cuesOffset + cues.size() * sizeof(SF_CUE_POINT));
        const auto count = (uint32_t)cues.size();
        std::memcpy(table.data(), &count, sizeof(count));
        std::memcpy(table.data() + cuesOffset, cues.data(), cues.size() * sizeof(SF_CUE_POINT));

        if (sf_command(output, SFC_SET_CUE, table.data(), (int)table.size()) == SF_TRUE && isWav)
            if (const auto labels = labelList(metadata.cues); !labels.empty())
            {
                const auto chunk = chunkInfo("LIST", labels.data(), labels.size());
                sf_set_chunk(output, &chunk);
            }
    }

    if (container != SF_FORMAT_FLAC || metadata.origin != Origin::flac)
        for (const auto& [type, text] : metadata.strings)
            sf_set_string(output, type, text.c_str());

    // In AIFF the instrument's loops would take the markers' place.
    if (isWav && metadata.instrument)
    {
        auto instrument = *metadata.instrument;
        sf_command(output, SFC_SET_INSTRUMENT, &instrument, sizeof(instrument));
    }

    const bool sameOrigin =
        ((isWav || isRf64) && metadata.origin == Origin::riff) || (isAiff && metadata.origin == Origin::aiff);

    if (sameOrigin)
        for (const auto& raw : metadata.chunks)
        {
            const auto chunk = chunkInfo(raw.id, raw.data.data(), raw.data.size());
            sf_set_chunk(output, &chunk);
        }
}
} // namespace korvane::render::files
