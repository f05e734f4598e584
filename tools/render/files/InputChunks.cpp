/*
 * Shared helpers for the container readers. damaged and unsupported throw Unreadable with worded
 * reasons, and chunkName and framesText format message text. Bytes gives all-or-nothing reads
 * within a known length, ChunkWalk steps through chunk headers, and framesPresent reconciles a
 * header's data size with the bytes really there.
 */
#include "files/InputChunks.h"

namespace korvane::render::files::input
{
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

    // Any unprintable byte shows as '?', so a binary ID still prints as four characters.
    for (int i = 0; i < 4; ++i)
        name += juce::CharacterFunctions::isPrintable((juce::juce_wchar)(unsigned char)id[i])
                    ? juce::String::charToString((juce::juce_wchar)(unsigned char)id[i])
                    : juce::String("?");

    return "'" + name + "'";
}

juce::String framesText(juce::int64 frames, double sampleRate)
{
    return juce::String(frames) + " frames (" + juce::String((double)frames / sampleRate, 2) + " s)";
}

// A negative (unknown) stream length becomes 0, so every later readAt fails.
Bytes::Bytes(juce::InputStream& source)
    : input(source), size(juce::jmax((juce::int64)0, source.getTotalLength()))
{
}

bool Bytes::readAt(juce::int64 position, void* destination, int numBytes)
{
    // The range is checked before seeking, and a short read counts as failure. With a 100-byte
    // stream, readAt(96, …, 8) returns false.
    return position >= 0 && position + numBytes <= size && input.setPosition(position) &&
           input.read(destination, numBytes) == numBytes;
}

juce::MemoryBlock Bytes::blockAt(juce::int64 position, juce::int64 numBytes)
{
    juce::MemoryBlock block((size_t)numBytes);

    if (numBytes > 0 && !readAt(position, block.getData(), (int)numBytes))
        damaged("it ends inside a chunk");

    return block;
}

std::optional<ChunkWalk::Chunk> ChunkWalk::next(bool audioFound)
{
    // A chunk header needs 8 bytes. The limit is endAfterAudio once audio is found, otherwise the
    // file size.
    if (position + 8 > (audioFound ? endAfterAudio : bytes.totalSize()))
        return std::nullopt;

    // After the audio, passing the chunk limit ends the walk quietly instead of throwing.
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
    // The size is read as an unsigned 32-bit value, so it is never negative.
    chunk.size =
        bigEndian ? juce::ByteOrder::bigEndianInt(header + 4) : juce::ByteOrder::littleEndianInt(header + 4);
    chunk.body = position + 8;
    // Odd-sized bodies are padded: a 7-byte chunk at body 20 puts the next header at 28.
    position = chunk.body + chunk.size + (chunk.size & 1);
    return chunk;
}

juce::int64 framesPresent(const PcmLayout& layout, std::optional<juce::int64> declaredBytes,
                          juce::int64 availableBytes, const juce::String& fileName,
                          juce::StringArray& warnings)
{
    const auto frameBytes = (juce::int64)layout.sampleBytes * layout.numChannels;
    // Reads the smaller of the declared and available bytes, in whole frames. For 16-bit stereo
    // (4-byte frames), 4000 declared against 3998 available gives 999 frames and a warning. A
    // declared size below what is available reads only the declared part, without a warning.
    const auto present = juce::jmin(availableBytes, declaredBytes.value_or(availableBytes)) / frameBytes;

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
} // namespace korvane::render::files::input
