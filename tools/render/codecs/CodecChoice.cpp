/*
 * A table of the four codecs with their list names, default bitrates and accepted bitrate ranges
 * backs every function here. nameOf, defaultKbps and defaultChoices read it directly, and
 * parseCodecList checks a --codecs string against it, turning each fault into a ToolError with the
 * usage exit code.
 */
#include "CodecChoice.h"

#include <array>

namespace korvane::render::codecs
{
namespace
{
struct CodecFacts
{
    Codec codec;
    const char* name;
    int defaultKbps, minKbps, maxKbps; // what the encoder accepts
};

// factsOf indexes this by the enum's value, so the rows must stay in the enum's order: aac, mp3,
// opus, vorbis.
constexpr std::array<CodecFacts, 4> facts{{
    {Codec::aac, "aac", 256, 8, 512},
    {Codec::mp3, "mp3", 320, 8, 320},
    {Codec::opus, "opus", 160, 6, 510},
    {Codec::vorbis, "vorbis", 320, 32, 500},
}};

const CodecFacts& factsOf(Codec codec)
{
    return facts[(size_t)codec];
}

[[noreturn]] void refuse(const juce::String& message)
{
    throw ToolError(message, usageError);
}
} // namespace

juce::String nameOf(Codec codec)
{
    return factsOf(codec).name;
}

int defaultKbps(Codec codec)
{
    return factsOf(codec).defaultKbps;
}

std::vector<CodecChoice> defaultChoices()
{
    std::vector<CodecChoice> choices;

    for (const auto& codec : facts)
        choices.push_back({codec.codec, codec.defaultKbps});

    return choices;
}

juce::String describe(const CodecChoice& choice)
{
    return nameOf(choice.codec) + ":" + juce::String(choice.kbps);
}

std::vector<CodecChoice> parseCodecList(const juce::String& text)
{
    // Trimmed and lowercased first, so "AAC:128" and "None" are accepted.
    const auto list = text.trim().toLowerCase();

    if (list.isEmpty())
        refuse("--codecs needs a list of codecs, such as aac,opus:128, or none");

    if (list == "none")
        return {};

    juce::StringArray entries;
    entries.addTokens(list, ",", "");
    std::vector<CodecChoice> choices;

    for (auto entry : entries)
    {
        entry = entry.trim();

        // An entry that trims to nothing, as between two commas, is refused.
        if (entry.isEmpty())
            refuse("--codecs has an empty entry in \"" + text + "\"");

        if (entry == "none")
            refuse("--codecs: none stands alone, not in a list");

        // Without a colon the whole entry is the name.
        const auto name = entry.upToFirstOccurrenceOf(":", false, false).trim();
        const CodecFacts* codec = nullptr;

        for (const auto& candidate : facts)
            if (name == candidate.name)
                codec = &candidate;

        if (codec == nullptr)
            refuse("--codecs: \"" + name + "\" is not a codec; the codecs are aac, mp3, opus and vorbis");

        // Starts at the codec's default; a bitrate after a colon replaces it.
        CodecChoice choice{codec->codec, codec->defaultKbps};

        if (entry.containsChar(':'))
        {
            const auto kbps = entry.fromFirstOccurrenceOf(":", false, false).trim();

            // Only digits and at most six of them, so getIntValue cannot overflow; signs and
            // decimals such as "aac:-1" or "opus:96.5" are refused.
            if (kbps.isEmpty() || kbps.length() > 6 || !kbps.containsOnly("0123456789"))
                refuse("--codecs: \"" + entry + "\" needs a whole number of kb/s after the colon, as in " +
                       codec->name + ":" + juce::String(codec->defaultKbps));

            choice.kbps = kbps.getIntValue();

            // "mp3:384" is refused because mp3 runs at 8 to 320 kb/s.
            if (choice.kbps < codec->minKbps || choice.kbps > codec->maxKbps)
                refuse("--codecs: " + juce::String(codec->name) + " runs at " + juce::String(codec->minKbps) +
                       " to " + juce::String(codec->maxKbps) + " kb/s, not " + juce::String(choice.kbps));
        }

        // A codec named twice is refused even at different bitrates, as in "aac,aac:128".
        for (const auto& earlier : choices)
            if (earlier.codec == choice.codec)
                refuse("--codecs names " + juce::String(codec->name) + " twice");

        choices.push_back(choice);
    }

    return choices;
}
} // namespace korvane::render::codecs
