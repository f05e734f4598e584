#pragma once

// Writing files so that a target is either replaced whole or left as it was: the bytes go to
// a hidden temporary file beside the target, every write and the final flush and close are
// checked, and only a complete file is renamed onto the target. A temporary file is removed
// when the writing fails, and when the process is stopped by SIGINT, SIGTERM or SIGHUP.

#include <juce_core/juce_core.h>

#include <memory>

namespace korvane::render::files
{
class TemporaryOutput
{
public:
    // Throws ToolError when the temporary file cannot be created.
    explicit TemporaryOutput(const juce::File& target);

    // Removes the temporary file unless it was committed.
    ~TemporaryOutput();

    // A stream into the temporary file, for a writer (libsndfile's, through its virtual I/O); the
    // file itself stays with this object.
    std::unique_ptr<juce::OutputStream> createStream();

    // Throws ToolError when a write so far has failed.
    void checkWrites() const;

    // Flushes, syncs and closes the file and checks its size. The closed file may then be
    // edited in place by its path (FLAC tags) before commit(). Throws ToolError on failure.
    void close();

    juce::File temporaryFile() const;

    // Closes the file unless closed, and renames it onto the target. Throws ToolError on any
    // failure; the destructor then removes the temporary file.
    void commit();

    JUCE_DECLARE_NON_COPYABLE(TemporaryOutput)

    class File; // the descriptor and its checks, in the source file

private:
    std::unique_ptr<File> file;
};

// Removes a file when the process is stopped by SIGINT, SIGTERM or SIGHUP while this object
// lives: for a file that something else writes beside a temporary one.
class RemovedOnSignals
{
public:
    // Throws ToolError when the path is too long or too many files are registered at once.
    explicit RemovedOnSignals(const juce::File& file);
    ~RemovedOnSignals();

    JUCE_DECLARE_NON_COPYABLE(RemovedOnSignals)

    struct Slot; // in the source file, where the signal handler reads it

private:
    Slot* claimed = nullptr;
};

// Replaces the target with these bytes, or throws ToolError and leaves it as it was.
void writeWholeFile(const juce::File& target, const void* data, size_t size);
} // namespace korvane::render::files
