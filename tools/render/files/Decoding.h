#pragma once

// Inputs decoded by libsndfile, from a file or from memory (the fuzz target's way in), as they
// are rather than as their headers say they are.

#include "files/AudioFiles.h"
#include "files/Inspection.h"

#include <mutex>

namespace korvane::render::files
{
// Bytes in memory, not copied.
class MemorySource : public ByteSource
{
public:
    MemorySource(const void* data, size_t size)
        : bytes(static_cast<const char*>(data)), length((juce::int64)size)
    {
    }

    juce::int64 size() const override { return length; }
    juce::int64 readAt(juce::int64 position, void* destination, juce::int64 numBytes) override;

private:
    const char* bytes;
    juce::int64 length;
};

// A file, read where asked.
class FileSource : public ByteSource
{
public:
    // Throws ToolError when the file cannot be opened.
    explicit FileSource(const juce::File& file);
    ~FileSource() override;

    juce::int64 size() const override { return length; }
    juce::int64 readAt(juce::int64 position, void* destination, juce::int64 numBytes) override;

    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

private:
    int descriptor = -1;
    juce::int64 length = 0;
};

// libsndfile keeps the reason an open failed, and its log, in one place for the whole process:
// opens for reading and for writing hold this lock.
std::mutex& sndfileOpens();

enum class Decoding
{
    probe, // what the input is; a FLAC stream is decoded once to count its frames
    read   // that, and its samples and metadata
};

// The audio in `bytes`, named `name` in messages and warnings. Throws ToolError ("cannot read
// NAME: reason") for what cannot be read faithfully, as AudioFiles.h lists it. The info's file
// is left to the caller.
InputAudio decode(ByteSource& bytes, const juce::String& name, Decoding what,
                  const std::function<void(double)>& fractionDone = {});
} // namespace korvane::render::files
