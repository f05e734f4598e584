/*
 * Writes a file by way of a hidden temporary file beside the target, then renames it onto the
 * target. TemporaryOutput owns a File that creates the temporary file with O_EXCL, buffers writes
 * in 64 KB, and keeps the first errno; later calls then do nothing, and check() turns that errno
 * into a ToolError. Streams from createStream() only forward to that File, so they must not
 * outlive their TemporaryOutput. Each temporary path is also recorded in a fixed table of slots,
 * through RemovedOnSignals, and a handler installed once unlinks the ready paths on SIGINT,
 * SIGTERM or SIGHUP. Calls run write, then an optional close(), then commit(); a File destroyed
 * uncommitted unlinks its temporary file.
 */
#include "files/OutputFiles.h"

#include "ToolError.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::render::files
{
// The paths of the temporary files being written, in storage that exists before any signal
// can come, so that the handler removes them without allocating or locking.
struct RemovedOnSignals::Slot
{
    // free means a registration may claim the slot. filling means its path is still being copied,
    // so the handler skips it. ready means the handler unlinks the path.
    enum State
    {
        free,
        filling,
        ready
    };

    // The handler synchronizes on nothing but this value, and reads path only after it has seen
    // ready.
    std::atomic<int> state{free};
    char path[PATH_MAX];
};

namespace
{
using PathSlot = RemovedOnSignals::Slot;

// An atomic that takes a lock inside could deadlock if a handler reads it while the interrupted
// thread holds that lock.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");

// At most 64 temporary files can be registered at a time; the next registration throws in
// RemovedOnSignals' constructor.
PathSlot pathSlots[64];

// Uses only unlink, signal and raise. The handler resets the signal to its default action and
// raises it again, so the process still ends as that signal would have ended it.
extern "C" void removeTemporaryFilesAndStop(int signalNumber)
{
    for (auto& slot : pathSlots)
        if (slot.state.load() == PathSlot::ready)
            ::unlink(slot.path);

    // Then stop as the signal would have stopped the process.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Runs on each registration, but call_once installs the handlers only the first time.
void removeTemporaryFilesOnSignals()
{
    static std::once_flag installed;

    std::call_once(installed,
                   []
                   {
                       struct sigaction action = {};
                       action.sa_handler = removeTemporaryFilesAndStop;
                       // Each of the three signals is blocked while the handler runs, so a second
                       // signal cannot interrupt the handler partway through.
                       sigemptyset(&action.sa_mask);

                       for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
                           sigaddset(&action.sa_mask, signalNumber);

                       for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
                       {
                           struct sigaction previous = {};

                           // A signal the tool was started to ignore (nohup) stays ignored.
                           if (::sigaction(signalNumber, nullptr, &previous) == 0 &&
                               previous.sa_handler != SIG_IGN)
                               ::sigaction(signalNumber, &action, nullptr);
                       }

                       // A write beyond a file-size limit then fails and is reported, instead of
                       // ending the process with the temporary file left behind.
                       ::signal(SIGXFSZ, SIG_IGN);
                   });
}

juce::String systemError(int error)
{
    return juce::String(std::strerror(error));
}

// For a target "mix.wav" and a random value shown as 1a2b3c4d, this gives ".mix_temp1a2b3c4d.wav"
// in the same directory. The same directory lets commit() rename the file in place. A name that
// already exists is handled by the retry loop in File's constructor.
juce::File hiddenSibling(const juce::File& target)
{
    return target.getSiblingFile("." + target.getFileNameWithoutExtension() + "_temp" +
                                 juce::String::toHexString(juce::Random::getSystemRandom().nextInt()) +
                                 target.getFileExtension());
}
} // namespace

// The temporary file: a descriptor written through a buffer, every system call checked, the
// first failure kept.
class TemporaryOutput::File
{
public:
    // The path is registered before open(), so the file is covered from the moment it exists. When
    // open() fails, the registration is dropped, which frees its slot. Only EEXIST is retried,
    // with a new random name, for 11 attempts in all; any other error throws at once.
    explicit File(const juce::File& targetFile) : target(targetFile)
    {
        for (int attempt = 0; descriptor < 0; ++attempt)
        {
            temporary = hiddenSibling(target);
            registration = std::make_unique<RemovedOnSignals>(temporary);
            descriptor = ::open(temporary.getFullPathName().toRawUTF8(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

            if (descriptor < 0)
            {
                const int error = errno;
                registration.reset();

                if (error != EEXIST || attempt == 10)
                    throw ToolError("cannot write " + target.getFullPathName() + ": " + systemError(error));
            }
        }

        buffer.reserve(bufferSize);
    }

    // Runs also when a ToolError unwinds. It closes without checking the result and, unless
    // commit() succeeded, unlinks the temporary file.
    ~File()
    {
        if (descriptor >= 0)
            ::close(descriptor);

        if (!committed)
            ::unlink(temporary.getFullPathName().toRawUTF8());
    }

    // Once a failure is recorded, every later write returns false. If the new bytes would overflow
    // the buffer, the buffer is flushed first. Example: with 60000 bytes buffered, a 10000-byte
    // write flushes the 60000 and then buffers the 10000. A write of 65536 bytes or more skips the
    // buffer and goes straight to the descriptor.
    bool write(const void* data, size_t numBytes)
    {
        if (failure != 0)
            return false;

        if (buffer.size() + numBytes > bufferSize && !flushBuffer())
            return false;

        if (numBytes >= bufferSize)
        {
            if (!writeOut(static_cast<const char*>(data), numBytes))
                return false;
        }
        else
        {
            buffer.insert(buffer.end(), static_cast<const char*>(data),
                          static_cast<const char*>(data) + numBytes);
        }

        // position is the logical offset, buffered bytes included. end is the furthest byte ever
        // written, so seeking back to patch a header does not lower the size close() expects.
        position += (juce::int64)numBytes;
        end = juce::jmax(end, position);
        return true;
    }

    // Flushes first, so the buffered bytes land at their old offset before the descriptor moves.
    bool setPosition(juce::int64 newPosition)
    {
        if (failure != 0 || !flushBuffer())
            return false;

        if (::lseek(descriptor, (off_t)newPosition, SEEK_SET) < 0)
            return fail(errno);

        position = newPosition;
        return true;
    }

    juce::int64 getPosition() const { return position; }

    void check() const
    {
        if (failure != 0)
            throw ToolError("cannot write " + target.getFullPathName() + ": " + systemError(failure));
    }

    // Does nothing once the descriptor is closed, so commit() can call it after an explicit
    // close().
    void close()
    {
        if (descriptor < 0)
            return;

        flushBuffer();
        check();

        // Data a file system accepted but could not store shows up at the sync or the close.
        if (::fsync(descriptor) != 0 && errno != EINVAL)
            fail(errno);

        if (::close(descriptor) != 0 && failure == 0)
            fail(errno);

        descriptor = -1;
        check();

        // Catches a file system that accepted the writes but stored a different length. Example:
        // end is 1000 and stat reports 900, which throws.
        struct stat written = {};

        if (::stat(temporary.getFullPathName().toRawUTF8(), &written) != 0)
            fail(errno);
        else if ((juce::int64)written.st_size != end)
            throw ToolError("cannot write " + target.getFullPathName() + ": the file came out " +
                            juce::String((juce::int64)written.st_size) + " bytes long instead of " +
                            juce::String(end));

        check();
    }

    const juce::File& temporaryFile() const { return temporary; }

    // commit() keeps committed false when the rename fails, so the destructor still removes the
    // temporary file.
    void commit()
    {
        close();

        if (::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            fail(errno);

        check();
        committed = true;
    }

private:
    static constexpr size_t bufferSize = 1 << 16;

    // Keeps only the first error, and records an errno of 0 as EIO. It returns false so callers
    // can write return fail(...).
    bool fail(int error)
    {
        if (failure == 0)
            failure = error != 0 ? error : EIO;

        return false;
    }

    // Loops over partial writes and retries after EINTR. A write that returns 0 counts as EIO, so
    // the loop cannot spin without making progress.
    bool writeOut(const char* data, size_t numBytes)
    {
        while (numBytes > 0)
        {
            const auto written = ::write(descriptor, data, numBytes);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return fail(written < 0 ? errno : EIO);

            data += written;
            numBytes -= (size_t)written;
        }

        return true;
    }

    // Clears the buffer even when the write fails, so a failed file stops accumulating data.
    bool flushBuffer()
    {
        const bool written = failure == 0 && writeOut(buffer.data(), buffer.size());
        buffer.clear();
        return written;
    }

    juce::File target, temporary;
    std::unique_ptr<RemovedOnSignals> registration;
    int descriptor = -1;
    std::vector<char> buffer;
    juce::int64 position = 0, end = 0;
    int failure = 0;
    bool committed = false;
};

namespace
{
// What a writer owns and deletes: a view of the temporary file.
class StreamIntoFile : public juce::OutputStream
{
public:
    explicit StreamIntoFile(TemporaryOutput::File& destination) : file(destination) {}

    // Left empty because File holds all the buffering, and close() flushes it.
    void flush() override {}
    bool setPosition(juce::int64 newPosition) override { return file.setPosition(newPosition); }
    juce::int64 getPosition() override { return file.getPosition(); }
    bool write(const void* data, size_t numBytes) override { return file.write(data, numBytes); }

private:
    TemporaryOutput::File& file;
};
} // namespace

// Installs the handlers before anything can be registered. The compare-exchange from free to
// filling lets only one thread claim a given slot. The path, with its terminating zero, is copied
// in full before the slot becomes ready.
RemovedOnSignals::RemovedOnSignals(const juce::File& file)
{
    removeTemporaryFilesOnSignals();
    const char* path = file.getFullPathName().toRawUTF8();
    const auto length = std::strlen(path);

    if (length >= PATH_MAX)
        throw ToolError("cannot write " + file.getFullPathName() + ": the path is too long");

    for (auto& slot : pathSlots)
    {
        int expected = PathSlot::free;

        if (slot.state.compare_exchange_strong(expected, PathSlot::filling))
        {
            std::memcpy(slot.path, path, length + 1);
            slot.state.store(PathSlot::ready);
            claimed = &slot;
            return;
        }
    }

    throw ToolError("cannot write " + file.getFullPathName() + ": too many files are being written at once");
}

// Once its slot is free, the handler no longer touches the path.
RemovedOnSignals::~RemovedOnSignals()
{
    claimed->state.store(PathSlot::free);
}

TemporaryOutput::TemporaryOutput(const juce::File& target) : file(std::make_unique<File>(target)) {}

TemporaryOutput::~TemporaryOutput() = default;

// The stream holds a reference to *file and owns nothing.
std::unique_ptr<juce::OutputStream> TemporaryOutput::createStream()
{
    return std::make_unique<StreamIntoFile>(*file);
}

void TemporaryOutput::checkWrites() const
{
    file->check();
}

void TemporaryOutput::close()
{
    file->close();
}

juce::File TemporaryOutput::temporaryFile() const
{
    return file->temporaryFile();
}

void TemporaryOutput::commit()
{
    file->commit();
}

// The result of the write is not checked here. A failure stays recorded in File, so commit(),
// through close() and check(), throws it, and the destructor then removes the temporary file.
void writeWholeFile(const juce::File& target, const void* data, size_t size)
{
    TemporaryOutput output(target);
    output.createStream()->write(data, size);
    output.commit();
}
} // namespace korvane::render::files
