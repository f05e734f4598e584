#include "files/MetadataChecks.h"

#include <expat.h>

#include <cstring>
#include <map>

namespace korvane::render::files::checks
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

juce::int64 littleEndian32(const juce::MemoryBlock& block, size_t offset)
{
    return juce::ByteOrder::littleEndianInt(static_cast<const char*>(block.getData()) + offset);
}

juce::int64 bigEndian16(const juce::MemoryBlock& block, size_t offset)
{
    return juce::ByteOrder::bigEndianShort(static_cast<const char*>(block.getData()) + offset);
}
} // namespace

juce::String chunkName(const char* id)
{
    juce::String name;

    for (int i = 0; i < 4; ++i)
        name += juce::CharacterFunctions::isPrintable((juce::juce_wchar)(unsigned char)id[i])
                    ? juce::String::charToString((juce::juce_wchar)(unsigned char)id[i])
                    : juce::String("?");

    return "'" + name + "'";
}

juce::String cuePointsProblem(const juce::MemoryBlock& chunk)
{
    if (chunk.getSize() < 4)
        return "is too short";

    const auto count = littleEndian32(chunk, 0);
    return countProblem(count, 4 + 24 * count, chunk.getSize(), "cue points");
}

juce::String listProblem(const juce::MemoryBlock& list)
{
    // Walked as libsndfile walks it, from its first byte: a list's type is a marker like the
    // entries' names, and 'INFO' and 'adtl' are passed over wherever they stand; four zero bytes
    // end the walk. Any other marker starts an entry, whose header libsndfile reads even where
    // the list ends inside it.
    const auto size = (juce::int64)list.getSize();
    const char* bytes = static_cast<const char*>(list.getData());
    std::map<juce::String, juce::int64> counts;
    juce::int64 position = 0;

    while (position < size)
    {
        const char* id = bytes + position;

        if (size - position >= 4)
        {
            if (std::memcmp(id, "INFO", 4) == 0 || std::memcmp(id, "adtl", 4) == 0)
            {
                position += 4;
                continue;
            }

            if (std::memcmp(id, "\0\0\0\0", 4) == 0)
                break;
        }

        if (size - position < 8)
            return "has an entry cut short";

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

// Checked with expat, which neither expands entities nor recurses.
juce::String xmlProblem(const juce::MemoryBlock& block)
{
    const char* text = static_cast<const char*>(block.getData());
    const auto length = block.getSize() > 0 ? (int)::strnlen(text, block.getSize()) : 0; // padded with zeros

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
        return "cannot be checked";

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

    const bool wellFormed =
        length > 0 && XML_Parse(state.parser, text, length, XML_TRUE) == XML_STATUS_OK && !state.refused;
    XML_ParserFree(state.parser);
    return wellFormed ? juce::String() : juce::String("is not plain well-formed XML");
}

// A marker table: a count, then per marker an id, a position and a text whose length prefix and
// text together take an even number of bytes. A comment table: a count, then per comment a time,
// a marker id, a length and a text padded to even.
juce::String aiffTableProblem(const juce::MemoryBlock& table, bool isComments)
{
    if (table.getSize() < 2)
        return "is too short";

    const auto count = bigEndian16(table, 0);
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
} // namespace korvane::render::files::checks
