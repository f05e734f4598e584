#include "files/InputMetadata.h"

#include <expat.h>

#include <map>

namespace korvane::render::files::input
{
namespace
{
juce::String countProblem(juce::int64 count, juce::int64 bytesNeeded, size_t size, const char* what)
{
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
    juce::int64 position = 4;

    while (position + 8 <= size)
    {
        const char* id = bytes + position;
        const juce::int64 length = juce::ByteOrder::littleEndianInt(bytes + position + 4);

        if (position + 8 + length > size)
            return "has a " + chunkName(id) + " entry that runs past its end";

        const bool isLabel = std::memcmp(id, "labl", 4) == 0 || std::memcmp(id, "note", 4) == 0;

        if ((isLabel && length < 4) || (std::memcmp(id, "ltxt", 4) == 0 && length < 20))
            return "has a " + chunkName(id) + " entry too short for its fields";

        if (++counts[chunkName(id)] > maxMarkers)
            return "has more than " + juce::String(maxMarkers) + " " + chunkName(id) + " entries";

        position += 8 + length + (length & 1);
    }

    return {};
}

// XML that JUCE's parser may read: well-formed, without a document type (entities) and not
// nested deeper than metadata ever is. Checked with expat, which has none of those weaknesses.
bool isPlainXml(const juce::MemoryBlock& block)
{
    if (block.getSize() == 0)
        return false;

    const char* text = static_cast<const char*>(block.getData());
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

    State state{XML_ParserCreate(nullptr)};

    if (state.parser == nullptr)
        return false;

    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(
        state.parser,
        [](void* data, const XML_Char*, const XML_Char**)
        {
            auto& s = *static_cast<State*>(data);

            if (++s.depth > 32)
                s.refuse();
        },
        [](void* data, const XML_Char*) { --static_cast<State*>(data)->depth; });
    XML_SetStartDoctypeDeclHandler(state.parser,
                                   [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
                                   { static_cast<State*>(data)->refuse(); });

    const bool wellFormed = XML_Parse(state.parser, text, length, XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(state.parser);
    return wellFormed && !state.refused && length > 0;
}
} // namespace

// The chunks JUCE's WAV reader turns into metadata keys, by kind ("LIST" by its list type).
juce::String wavMetadataKind(const char* id, const juce::MemoryBlock& payload)
{
    const auto is = [id](const char* name) { return std::memcmp(id, name, 4) == 0; };

    if (is("LIST"))
    {
        // JUCE reads the INFO and adtl lists, and skips the others; so does the tool.
        const char* type = static_cast<const char*>(payload.getData());

        if (payload.getSize() >= 4 &&
            (std::memcmp(type, "INFO", 4) == 0 || std::memcmp(type, "info", 4) == 0))
            return "LIST INFO";

        if (payload.getSize() >= 4 && std::memcmp(type, "adtl", 4) == 0)
            return "LIST adtl";

        return {};
    }

    for (const char* name : {"cue ", "smpl", "axml", "iXML", "bext", "inst", "INST", "acid", "Trkn"})
        if (is(name))
            return name;

    return {};
}

void offerWavMetadata(Metadata& metadata, const char* id, juce::MemoryBlock payload)
{
    const auto kind = wavMetadataKind(id, payload);

    // Cue points and sample loops: 24-byte entries after a header that holds their count.
    const auto entries = [](size_t headerBytes, size_t countOffset, const char* what)
    {
        return [=](const juce::MemoryBlock& table) -> juce::String
        {
            if (table.getSize() < headerBytes)
                return "is too short";

            const juce::int64 count = littleEndian32(table, countOffset);
            return countProblem(count, (juce::int64)headerBytes + 24 * count, table.getSize(), what);
        };
    };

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

// A marker table: a count, then per marker an id, a position and a text whose length prefix
// and text together take an even number of bytes. A comment table: a count, then per comment
// a time, a marker id, a length and a text padded to even.
juce::String aiffTableProblem(const juce::MemoryBlock& table, bool isComments)
{
    if (table.getSize() < 2)
        return "is too short";

    const auto count = (juce::int64)bigEndian16(table, 0);
    const auto* bytes = static_cast<const unsigned char*>(table.getData());
    const auto size = (juce::int64)table.getSize();
    juce::int64 position = 2;

    for (juce::int64 i = 0; i < count; ++i)
    {
        const juce::int64 fixed = isComments ? 8 : 7;

        if (position + fixed > size)
            return "claims " + juce::String(count) + " entries in " + juce::String(size) + " bytes";

        const juce::int64 textBytes =
            isComments ? bigEndian16(table, (size_t)position + 6) : (juce::int64)bytes[position + 6];
        position += isComments ? 8 + textBytes + (textBytes & 1) : 6 + ((textBytes + 2) & ~(juce::int64)1);

        if (position > size)
            return "has a text that runs past its end";
    }

    return countProblem(count, 0, table.getSize(), "entries");
}
} // namespace korvane::render::files::input
