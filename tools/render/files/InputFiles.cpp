/*
 * Picks a reader for an input stream from its leading bytes. RIFF, RF64 or BW64 with WAVE goes to
 * the WAV parser, and FORM with AIFF or AIFC goes to the AIFF parser. Otherwise a "fLaC" marker,
 * possibly after an ID3v2 tag, goes to the FLAC opener. Every Unreadable raised along the way
 * becomes a ToolError naming the input.
 */
#include "files/InputFiles.h"

#include "ToolError.h"
#include "files/InputChunks.h"

namespace korvane::render::files
{
namespace
{
// The byte that follows an ID3v2 tag at the start of a file (some programs put one before FLAC).
juce::int64 afterId3Tag(input::Bytes& bytes)
{
    unsigned char tag[10];

    if (!bytes.readAt(0, tag, 10) || std::memcmp(tag, "ID3", 3) != 0)
        return 0;

    // ID3v2 sizes use seven bits per byte. For example, bytes 00 00 02 01 give 257, so the audio
    // starts at 267, or 277 when flag 0x10 adds a footer.
    const juce::int64 size =
        ((tag[6] & 0x7f) << 21) | ((tag[7] & 0x7f) << 14) | ((tag[8] & 0x7f) << 7) | (tag[9] & 0x7f);
    return 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openAudioStream(std::unique_ptr<juce::InputStream> stream,
                                                         const juce::String& name,
                                                         juce::StringArray& warnings)
{
    using namespace input;

    try
    {
        if (stream == nullptr)
            throw Unreadable{"it cannot be opened"};

        Bytes bytes(*stream);
        char magic[12] = {};
        // A file shorter than 12 bytes fails both header checks but can still be tested for FLAC.
        const bool haveHeader = bytes.readAt(0, magic, 12);
        const auto is = [&magic](int offset, const char* text)
        { return std::memcmp(magic + offset, text, 4) == 0; };
        char flacMagic[4] = {};

        if (haveHeader && (is(0, "RIFF") || is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE"))
        {
            const auto layout = parseWav(bytes, name, warnings);
            return readPcm(std::move(stream), layout, "WAV file");
        }

        if (haveHeader && is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC")))
        {
            const auto layout = parseAiff(bytes, name, warnings);
            return readPcm(std::move(stream), layout, "AIFF file");
        }

        if (bytes.readAt(afterId3Tag(bytes), flacMagic, 4) && std::memcmp(flacMagic, "fLaC", 4) == 0)
            return openFlac(std::move(stream), name, warnings);

        throw Unreadable{"not a WAV, AIFF or FLAC file"};
    }
    catch (const Unreadable& failure)
    {
        // The only place the file's name is joined to a reason.
        throw ToolError("cannot read " + name + ": " + failure.reason);
    }
}
} // namespace korvane::render::files
