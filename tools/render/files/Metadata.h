#pragma once

// What an input carries on to its output, in the terms libsndfile reads and writes it: the
// broadcast extension, cue points with their labels, text strings, a sampler's instrument, and
// chunks that go byte for byte into an output of the same kind (iXML, axml and the like).

#include <sndfile.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::render::files
{
// The kind of file the metadata comes from. Raw chunks go only into a file of the same kind; a
// FLAC file's Vorbis comments go across whole through libFLAC, so its strings stay out of a FLAC
// output.
enum class Origin
{
    other,
    riff,
    aiff,
    flac
};

struct Metadata
{
    std::vector<char> broadcast;    // an SF_BROADCAST_INFO_VAR with its coding history, or nothing
    std::vector<SF_CUE_POINT> cues; // a cue's name is its label
    std::vector<std::pair<int, std::string>> strings; // SF_STR_TITLE and the others
    std::optional<SF_INSTRUMENT> instrument;

    struct Chunk
    {
        std::string id;
        std::vector<char> data;
    };

    Origin origin = Origin::other;
    std::vector<Chunk> chunks;
};

// The chunks carried byte for byte, by origin: those libsndfile reads into none of the above.
const std::vector<const char*>& carriedChunks(Origin origin);

// What libsndfile read from an open input. Raw chunks are taken only as `sane` names them: of
// that name and size (what the inspection looked at).
Metadata readMetadata(SNDFILE* input, Origin origin,
                      const std::vector<std::pair<std::string, long long>>& sane);

// libsndfile writes a WAV or AIFF header in a buffer of 100 KB at most, grown by doubling, and
// silently leaves out what does not fit (keeping the chunk's header), which makes a damaged file.
// Keeps what fits in 40 KB, in this order: the broadcast extension, strings, cue points, the
// instrument, raw chunks; returns what was left out ("'iXML' chunk of 60000 bytes").
std::vector<std::string> fitHeader(Metadata& metadata);

// Hands the metadata to an output opened for writing (before any sample is written), as far as its
// format holds it: WAV all of it (RF64 no cue points), AIFF cue points, strings and its own raw
// chunks, FLAC strings (unless they come from FLAC).
void writeMetadata(SNDFILE* output, int format, const Metadata& metadata);
} // namespace korvane::render::files
