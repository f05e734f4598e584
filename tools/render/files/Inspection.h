#pragma once

// What korvane-render looks at in an input before libsndfile opens it. libsndfile reads the
// audio, but some files need a word first: a WAV file whose writer never came back to fill in
// the audio's length, integer samples narrower than the bytes they sit in, a BW64 file (RF64 by
// another name), a FLAC stream whose STREAMINFO block undercounts its frames, and metadata chunks
// that are absurd or make libsndfile lose its way. libsndfile then reads the file through a view
// with these bytes mended or the chunk hidden, and the lengths the header declared are kept for
// the warning when they disagree with the audio.

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::render::files
{
// The bytes of an input, from a file or from memory.
class ByteSource
{
public:
    virtual ~ByteSource() = default;

    virtual juce::int64 size() const = 0;

    // Reads up to `numBytes` at `position`; returns the number read, or -1 when reading fails.
    virtual juce::int64 readAt(juce::int64 position, void* destination, juce::int64 numBytes) = 0;
};

struct Inspection
{
    enum class Layout
    {
        riff, // WAV, RF64, BW64
        aiff, // AIFF, AIFF-C
        flac,
        other // whatever libsndfile recognises
    };

    Layout layout = Layout::other;
    juce::String containerName; // for WAV, AIFF and FLAC: "WAV", "BW64", "AIFF-C", ...

    // Bytes shown to libsndfile in place of the file's own.
    struct Patch
    {
        juce::int64 offset;
        std::vector<char> bytes;
    };

    std::vector<Patch> patches;

    // The audio's length as the header gives it: the bytes of a WAV file's 'data' chunk, the frames
    // of an AIFF file's 'COMM' chunk or of a FLAC STREAMINFO block (where 0 means not known).
    std::optional<juce::int64> declaredBytes, declaredFrames;
    bool lengthUnwritten = false; // the header leaves it out, as a writer to a pipe does
    int blockAlign = 0;           // a WAV file's bytes per frame
    int significantBits = 0;      // of WAV integer samples narrower than their bytes

    std::optional<juce::int64> broadcastBytes; // the size of a WAV file's 'bext' chunk

    juce::String damage;       // why the layout cannot be read, when it cannot
    juce::StringArray dropped; // metadata chunks hidden, and why

    // The metadata chunks offered and found sane, by name and size, the first of each kind.
    std::vector<std::pair<std::string, juce::int64>> kept;
};

Inspection inspect(ByteSource& bytes);
} // namespace korvane::render::files
