#pragma once

// Metadata: what is kept is bounded, and chunks whose counts or lengths contradict their own
// size are dropped with a warning, before JUCE's parsers or writers see them.

#include "files/InputChunks.h"

#include <vector>

namespace korvane::render::files::input
{
constexpr juce::int64 maxMetadataChunkBytes = 1 << 20;
constexpr juce::int64 maxMetadataBytes = 4 << 20;
constexpr juce::int64 maxMarkers = 256; // cue points, labels, notes, loops: per kind

class Metadata
{
public:
    // Keeps the first chunk of a kind when `problem` finds nothing wrong with it.
    template <typename Check>
    void offer(const char* id, const juce::String& kind, juce::MemoryBlock payload, Check&& problem)
    {
        const auto name = chunkName(id);

        if (seen.contains(kind))
            return; // the writers write one of each kind

        seen.add(kind);

        if ((juce::int64)payload.getSize() > maxMetadataChunkBytes ||
            keptBytes + (juce::int64)payload.getSize() > maxMetadataBytes)
        {
            dropped.add(name + " chunk of " + juce::String(payload.getSize()) + " bytes is too large");
            return;
        }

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
        if (!dropped.isEmpty())
            warnings.add(fileName + ": metadata dropped: " + dropped.joinIntoString("; "));

        if (chunks.empty())
            return {};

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
        file.setPosition(4);
        bigEndian ? file.writeIntBigEndian((int)(size - 8)) : file.writeInt((int)(size - 8));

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

// A WAV chunk that JUCE's reader turns into metadata, with its content checked.
void offerWavMetadata(Metadata& metadata, const char* id, juce::MemoryBlock payload);

// The kind of metadata a WAV chunk is, by its name and (for "LIST") its first four bytes;
// empty for a chunk the tool does not keep.
juce::String wavMetadataKind(const char* id, const juce::MemoryBlock& payload);

// What is wrong with an AIFF 'MARK' or 'COMT' table, or nothing.
juce::String aiffTableProblem(const juce::MemoryBlock& table, bool isComments);
} // namespace korvane::render::files::input
