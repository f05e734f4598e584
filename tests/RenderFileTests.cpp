// korvane-render against the files users actually hand it: headers that lie, depths and
// encodings off the common path, damaged layouts, absurd metadata, a disk that fills up, a
// user who presses Ctrl-C. Every file is made here, byte by byte where it has to be odd.

#include "RenderToolFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
//==============================================================================
// The tool as a child process, its output read through pipes (which no file-size limit
// touches), with limits set in the child before it starts.
struct Limits
{
    // Each limit is applied in the child only when set; otherwise the child keeps the limits it
    // inherits. The soft and hard limits are both set to the value, so the tool cannot raise them.
    std::optional<rlim_t> fileSize;     // bytes; writes beyond fail with EFBIG
    std::optional<rlim_t> addressSpace; // bytes
};

// exitCode stays -1 when a signal ended the process or the test killed it on time-out, so a check
// for 0, 1 or 2 fails in those cases too.
struct Finished
{
    int exitCode = -1;     // when it exited
    int signalNumber = 0;  // when a signal ended it
    bool timedOut = false; // killed by the test after its time ran out
    std::string out, err;
};

// Construction forks and starts the tool. wait() collects its stdout and stderr and reaps it, and
// signal() may be sent in between. The destructor kills and reaps a child whose wait() was never
// called.
class Tool
{
public:
    Tool(const juce::File& folder, std::vector<std::string> arguments, const Limits& limits = {})
    {
        // The tool's path becomes argv[0], and every run gets "--plugin" with the built bundle
        // appended after the test's own arguments.
        arguments.insert(arguments.begin(), KORVANE_RENDER_TOOL);
        arguments.push_back("--plugin");
        arguments.push_back(KORVANE_VST3_BUNDLE);
        // argv points into the strings held by `arguments`, which stay alive until execv in the
        // child.
        std::vector<char*> argv;

        for (auto& argument : arguments)
            argv.push_back(argument.data());

        argv.push_back(nullptr);
        int outPipe[2], errPipe[2];

        if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
            return;

        pid = fork();

        if (pid == 0)
        {
            // The child's stdout and stderr become the pipes' write ends. The read ends belong to
            // the parent, so the child closes them.
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            close(outPipe[0]);
            close(errPipe[0]);

            // Without this a write past the limit ends the process; a real full disk does not.
            ::signal(SIGXFSZ, SIG_IGN);

            if (limits.fileSize)
            {
                const rlimit limit{*limits.fileSize, *limits.fileSize};
                setrlimit(RLIMIT_FSIZE, &limit);
            }

            if (limits.addressSpace)
            {
                const rlimit limit{*limits.addressSpace, *limits.addressSpace};
                setrlimit(RLIMIT_AS, &limit);
            }

            // Relative names in the arguments resolve inside the test's folder. The exit codes 126
            // and 127 make a failed chdir or execv show up as codes distinct from the 0, 1 and 2
            // the tests expect from the tool.
            if (chdir(folder.getFullPathName().toRawUTF8()) != 0)
                _exit(126);

            execv(KORVANE_RENDER_TOOL, argv.data());
            _exit(127);
        }

        // The parent must close its copies of the write ends. Otherwise read() never sees end of
        // file after the tool exits, and wait() runs until its deadline.
        close(outPipe[1]);
        close(errPipe[1]);
        outFd = outPipe[0];
        errFd = errPipe[0];
    }

    ~Tool()
    {
        // A Tool left without wait(), for instance after a failed ASSERT, is killed and reaped
        // here so the child does not outlive the test.
        if (pid > 0 && !reaped)
        {
            kill(pid, SIGKILL);
            wait(1.0);
        }
    }

    // Sends the signal to the running child; used to interrupt a render partway through.
    void signal(int signalNumber) const { kill(pid, signalNumber); }

    // Collects the output until the process ends; after `seconds` it is killed.
    Finished wait(double seconds = 60.0)
    {
        Finished finished;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);

        // The loop runs until both pipes reach end of file; drain sets each descriptor to -1 when
        // its pipe does.
        while (outFd >= 0 || errFd >= 0)
        {
            pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());

            // On time-out the child is killed and the loop is left. The waitpid below then
            // collects it, so timedOut is set and signalNumber becomes SIGKILL.
            if (left.count() <= 0)
            {
                kill(pid, SIGKILL);
                finished.timedOut = true;
                break;
            }

            // A poll that times out or is interrupted goes round again, where the deadline check
            // decides whether to keep waiting.
            if (poll(fds, 2, (int)left.count()) <= 0)
                continue;

            drain(fds[0], outFd, finished.out);
            drain(fds[1], errFd, finished.err);
        }

        // Descriptors still open after a time-out are closed here; drain already closed the
        // others.
        for (int* fd : {&outFd, &errFd})
            if (*fd >= 0)
                close(std::exchange(*fd, -1));

        int status = 0;
        // Waits for the child to end. Exactly one of exitCode and signalNumber is then filled in.
        waitpid(pid, &status, 0);
        reaped = true;

        if (WIFEXITED(status))
            finished.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            finished.signalNumber = WTERMSIG(status);

        return finished;
    }

private:
    static void drain(const pollfd& polled, int& fd, std::string& text)
    {
        // POLLHUP and POLLERR count as ready too, because a pipe whose writer has gone may report
        // them without POLLIN. The read then returns 0 or fails, and the descriptor is closed.
        if (fd < 0 || (polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            return;

        char buffer[4096];
        // One read of up to 4096 bytes per ready pipe per round, so longer output takes several
        // rounds.
        const auto got = read(fd, buffer, sizeof(buffer));

        if (got > 0)
            text.append(buffer, (size_t)got);
        else
            close(std::exchange(fd, -1));
    }

    // pid stays -1 until the fork. reaped stops the destructor from killing a pid that was already
    // collected and might have been reused.
    pid_t pid = -1;
    int outFd = -1, errFd = -1;
    bool reaped = false;
};

int countLines(const std::string& text)
{
    // Counts newline characters, so a one-line message ending in '\n' counts 1 and one without a
    // final newline counts 0.
    return (int)std::count(text.begin(), text.end(), '\n');
}

//==============================================================================
// Files byte by byte. Samples are numbers that every depth involved holds exactly, so what
// the tool writes can be compared with what went in bit for bit.
struct Bytes
{
    // Decides the byte order of every number written. text and raw bytes are appended as they are.
    bool bigEndian = false;
    juce::MemoryBlock data;

    Bytes& raw(const void* bytes, size_t size)
    {
        data.append(bytes, size);
        return *this;
    }

    // No terminating NUL is written. Callers add raw("", 1), the literal's own NUL byte, when they
    // want one.
    Bytes& text(const char* chars) { return raw(chars, std::strlen(chars)); }

    Bytes& number(juce::uint64 value, int size)
    {
        for (int i = 0; i < size; ++i)
        {
            // Writes the low `size` bytes of the value. u32(0x01020304) gives 04 03 02 01
            // little-endian and 01 02 03 04 big-endian. Higher bytes are dropped, so u16(70000)
            // writes 4464.
            const auto byte = (char)(value >> (8 * (bigEndian ? size - 1 - i : i)));
            raw(&byte, 1);
        }

        return *this;
    }

    Bytes& u16(int value) { return number((juce::uint64)value, 2); }
    Bytes& u32(juce::uint32 value) { return number(value, 4); }
    Bytes& u64(juce::uint64 value) { return number(value, 8); }
    Bytes& block(const juce::MemoryBlock& more) { return raw(more.getData(), more.getSize()); }

    // A chunk: its name, a size (its own length unless given) and its data, padded to even.
    Bytes& chunk(const char* id, const juce::MemoryBlock& contents, std::optional<juce::uint32> size = {})
    {
        // The size field defaults to the data's true length. A size that is given may lie, which
        // is how damaged files are made.
        text(id).u32(size.value_or((juce::uint32)contents.getSize())).block(contents);
        // A chunk of odd length gets one zero pad byte that its size does not count. For example,
        // the 5-byte "Demo" with its NUL takes 8 + 5 + 1 = 14 bytes.
        return (contents.getSize() & 1) != 0 ? raw("", 1) : *this;
    }

    // Returns a copy, so the builder can keep growing afterwards.
    juce::MemoryBlock take() const { return data; }
};

Bytes little()
{
    return Bytes{};
}

Bytes big()
{
    Bytes bytes;
    bytes.bigEndian = true;
    return bytes;
}

// A RIFF WAVE file around its chunks; the RIFF size is the true one unless given.
juce::MemoryBlock wav(const std::vector<juce::MemoryBlock>& chunks, std::optional<juce::uint32> riffSize = {},
                      const char* kind = "RIFF")
{
    // The RIFF size counts "WAVE" and every chunk, but not the first 8 bytes. A 24-byte format
    // chunk plus a 4008-byte data chunk gives 4 + 24 + 4008 = 4036. kind lets a case write "RF64"
    // in place of "RIFF".
    auto body = little().text("WAVE");

    for (const auto& chunk : chunks)
        body.block(chunk);

    const auto contents = body.take();
    return little()
        .text(kind)
        .u32(riffSize.value_or((juce::uint32)contents.getSize()))
        .block(contents)
        .take();
}

juce::MemoryBlock aiff(const std::vector<juce::MemoryBlock>& chunks, bool isAifc = false)
{
    // The same framing as wav, but big-endian, with a true "FORM" size around "AIFF" or, for
    // AIFF-C, "AIFC".
    auto body = big().text(isAifc ? "AIFC" : "AIFF");

    for (const auto& chunk : chunks)
        body.block(chunk);

    const auto contents = body.take();
    return big().text("FORM").u32((juce::uint32)contents.getSize()).block(contents).take();
}

juce::MemoryBlock chunk(const char* id, const juce::MemoryBlock& data, bool bigEndian = false,
                        std::optional<juce::uint32> size = {})
{
    // A single chunk on its own, in either byte order; its size may be given to lie.
    return (bigEndian ? big() : little()).chunk(id, data, size).take();
}

juce::MemoryBlock wavFormat(int tag, int channels, int rate, int bits, int sampleBytes)
{
    // The 16-byte WAVE format block: tag, channels, rate, bytes per second, bytes per frame and
    // bits. In the WAVE format tag 1 is integer PCM and tag 3 is IEEE float. Stereo 16-bit at 8000
    // Hz has 4-byte frames and 32000 bytes per second. bits may be less than sampleBytes × 8, as
    // with 12-bit audio in 2-byte samples.
    const int frameBytes = channels * sampleBytes;
    return little()
        .u16(tag)
        .u16(channels)
        .u32((juce::uint32)rate)
        .u32((juce::uint32)(rate * frameBytes))
        .u16(frameBytes)
        .u16(bits)
        .take();
}

// WAVE_FORMAT_EXTENSIBLE: the audio's own depth inside larger samples, the format in a GUID.
juce::MemoryBlock extensibleFormat(int subFormat, int channels, int rate, int validBits, int sampleBytes)
{
    auto bytes = little();
    // The base block claims whole-byte bits, and the real depth follows in the extension. 22
    // counts that extension: 2 bytes of valid bits, 4 zero bytes and a 16-byte GUID.
    bytes.block(wavFormat(0xfffe, channels, rate, sampleBytes * 8, sampleBytes))
        .u16(22)
        .u16(validBits)
        .u32(0);
    // The GUID's first two bytes are subFormat; the remaining fourteen are written the same on
    // every call.
    bytes.u16(subFormat).u16(0).u32(0x00100000).u32(0xaa000080).u32(0x719b3800);
    return bytes.take();
}

// AIFF's COMM chunk data: sample rate as 80-bit extended, and the AIFF-C compression if any.
juce::MemoryBlock aiffCommon(int channels, juce::uint32 frames, int bits, int rate,
                             const char* compression = nullptr)
{
    // An 80-bit extended value holds a 15-bit exponent biased by 16383 and a 64-bit mantissa whose
    // top bit is the integer bit. Starting from the rate with exponent 16383 + 63 and shifting
    // left until bit 63 is set keeps the value unchanged. For example, 8000 needs 51 shifts, which
    // gives exponent 16395, that is 1.953125 × 2^12.
    int exponent = 16383 + 63;
    auto mantissa = (juce::uint64)rate;

    while ((mantissa & (1ull << 63)) == 0)
    {
        mantissa <<= 1;
        --exponent;
    }

    auto bytes = big();
    // COMM field order: channels, frame count, bits, then rate. The frame count may lie.
    bytes.u16(channels).u32(frames).u16(bits).u16(exponent).u64(mantissa);

    if (compression != nullptr)
        bytes.text(compression).u16(0); // and an empty name

    return bytes.take();
}

juce::MemoryBlock soundData(const juce::MemoryBlock& samples)
{
    // SSND data opens with an offset and a block size, both zero here, before the samples.
    return big().u32(0).u32(0).block(samples).take();
}

// A quiet test signal, interleaved: multiples of 1/2048 (exact at 12 bits and deeper).
std::vector<double> testSignal(int numChannels, int numFrames)
{
    // Each value is round(300 sin(...)) / 2048, so it is a whole multiple of 2^-11 with size at
    // most 300/2048, about 0.146. Channels are one radian apart in phase. Frames are interleaved,
    // with the channel varying fastest.
    std::vector<double> samples;

    for (int i = 0; i < numFrames; ++i)
        for (int channel = 0; channel < numChannels; ++channel)
            samples.push_back(std::round(300.0 * std::sin(0.05 * i + channel)) / 2048.0);

    return samples;
}

enum class Encoding
{
    unsignedInteger,
    signedInteger,
    floatingPoint
};

juce::MemoryBlock encode(const std::vector<double>& samples, Encoding encoding, int sampleBytes,
                         bool bigEndian)
{
    juce::MemoryOutputStream out;

    for (const double sample : samples)
    {
        juce::uint64 bits = 0;

        // A 4-byte float is the double narrowed to float, which is exact for these values. An
        // 8-byte float copies the double's bits unchanged.
        if (encoding == Encoding::floatingPoint && sampleBytes == 4)
        {
            const auto value = (float)sample;
            juce::uint32 word;
            std::memcpy(&word, &value, 4);
            bits = word;
        }
        else if (encoding == Encoding::floatingPoint)
        {
            std::memcpy(&bits, &sample, 8);
        }
        else
        {
            // Integers are scaled by the whole sample's width, not by the declared depth, so a
            // 12-bit value lands in the top bits of its 2 bytes. For example, 300/2048 in 2 bytes
            // becomes 300/2048 × 32768 = 4800.
            const auto scale = std::ldexp(1.0, sampleBytes * 8 - 1);
            // Negative values go through int64 so that their two's-complement bits survive, and
            // the low bytes written below carry the right pattern.
            bits = (juce::uint64)(juce::int64)std::llround(sample * scale);

            // Unsigned samples are offset by half the range, so at 1 byte a zero sample is written
            // as 128.
            if (encoding == Encoding::unsignedInteger)
                bits += (juce::uint64)scale;
        }

        for (int i = 0; i < sampleBytes; ++i)
        {
            // Big-endian writes the highest of the sample's bytes first, little-endian the lowest.
            const int shift = bigEndian ? (sampleBytes - 1 - i) * 8 : i * 8;
            out.writeByte((char)((bits >> shift) & 0xff));
        }
    }

    return out.getMemoryBlock();
}

juce::MemoryBlock pcm16(const std::vector<double>& samples, bool bigEndian = false)
{
    // Signed 16-bit samples, little-endian by default, as WAV data needs; AIFF callers pass true.
    return encode(samples, Encoding::signedInteger, 2, bigEndian);
}

//==============================================================================
// What a written file holds, read by JUCE's own readers.
struct Written
{
    // Samples as JUCE reads them into floats; bits and isFloat are what the reader reports about
    // the file.
    juce::AudioBuffer<float> samples;
    int bits = 0;
    bool isFloat = false;
    juce::StringPairArray metadata;
};

std::optional<Written> readWritten(const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader(formats().createReaderFor(file));

    // No reader means the output is missing or unreadable, which holds() reports.
    if (reader == nullptr)
        return std::nullopt;

    Written written;
    // The whole file is read into memory, with its frame count cast to int.
    written.samples.setSize((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&written.samples, 0, (int)reader->lengthInSamples, 0, true, true);
    written.bits = (int)reader->bitsPerSample;
    written.isFloat = reader->usesFloatingPointData;
    written.metadata = reader->metadataValues;
    return written;
}

::testing::AssertionResult holds(const std::optional<Written>& written, const std::vector<double>& expected,
                                 int numChannels)
{
    if (!written)
        return ::testing::AssertionFailure() << "no readable output";

    const auto& samples = written->samples;

    // Checks the shape first, so a wrong channel or frame count is reported as such rather than as
    // a sample mismatch.
    if (samples.getNumChannels() != numChannels ||
        samples.getNumSamples() * numChannels != (int)expected.size())
        return ::testing::AssertionFailure()
               << samples.getNumChannels() << " x " << samples.getNumSamples() << " samples instead of "
               << numChannels << " x " << expected.size() / (size_t)numChannels;

    // The comparison is exact: each float, widened to double, must equal the expected double. The
    // test signals are built so that every depth involved holds them exactly. Only the first
    // mismatch is reported.
    for (int i = 0; i < samples.getNumSamples(); ++i)
        for (int channel = 0; channel < numChannels; ++channel)
            if ((double)samples.getSample(channel, i) != expected[(size_t)(i * numChannels + channel)])
                return ::testing::AssertionFailure()
                       << "frame " << i << " channel " << channel << ": " << samples.getSample(channel, i)
                       << " instead of " << expected[(size_t)(i * numChannels + channel)];

    return ::testing::AssertionSuccess();
}

// Each test gets a fresh folder, which Tool runs the tool in and which TearDown removes together
// with everything in it.
struct RenderFiles : ::testing::Test
{
    void SetUp() override
    {
        // createTempFile only names an unused path; the folder itself is made here.
        folder = juce::File::createTempFile("korvane-render-file-tests");
        ASSERT_TRUE(folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }

    void make(const juce::String& name, const juce::MemoryBlock& contents) const
    {
        ASSERT_TRUE(file(name).replaceWithData(contents.getData(), contents.getSize()));
    }

    // Renders at unity gain, where quiet audio passes unchanged. Every run may write 64 MB at
    // most and lives a minute at most, so that a fault shows as a failure, not a full disk.
    Finished render(std::vector<std::string> arguments, Limits limits = {})
    {
        // These options follow the test's arguments, and Tool then appends "--plugin".
        for (const char* option : {"--level", "0", "--output", "0", "--no-dither"})
            arguments.push_back(option);

        // 64 << 20 is 67108864 bytes.
        if (!limits.fileSize)
            limits.fileSize = 64 << 20;

        return Tool(folder, arguments, limits).wait();
    }

    // Everything in the folder, hidden files too (a temporary output is hidden).
    juce::StringArray listing() const
    {
        juce::StringArray names;

        // Not recursive, and files only.
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
            names.add(entry.getFile().getFileName());

        // A case-sensitive sort, so listings compare in a fixed order with arrays such as
        // {"in.wav", "out.wav"}.
        names.sort(false);
        return names;
    }

    juce::File folder;
};

//==============================================================================
TEST_F(RenderFiles, ReadsWhatTheFileHoldsWhateverItsHeaderSays)
{
    // A stream writer cannot go back to fill in sizes; a copy cut short keeps its header. The
    // tool renders the audio that is there and says in one line how the header disagrees.
    constexpr int rate = 8000, frames = 3200;
    // 3200 frames at 8000 Hz is the 0.40 s every warning must report; stereo 16-bit makes 12800
    // data bytes.
    const auto signal = testSignal(2, frames);
    const auto fmt = chunk("fmt ", wavFormat(1, 2, rate, 16, 2));
    const auto data = pcm16(signal);
    // Fields in order: RIFF size 0, data size 2^40, sample count 0, and an empty table. 2^40 bytes
    // at 4 bytes per frame is the 274877906944 frames the warning must name.
    const auto ds64 = chunk("ds64", little().u64(0).u64(1ull << 40).u64(0).u32(0).take());

    // FLAC from JUCE's writer, then its STREAMINFO's 36-bit total-samples field rewritten.
    const auto flacWith = [&](juce::uint64 totalSamples)
    {
        juce::AudioBuffer<float> buffer(2, frames);

        for (int i = 0; i < frames; ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample(channel, i, (float)signal[(size_t)(i * 2 + channel)]);

        juce::MemoryBlock flac;
        {
            // The writer writes 16-bit stereo at the test's rate and appends into `flac`. It is
            // destroyed at the end of this scope, so all its bytes are in place before the field
            // is patched.
            std::unique_ptr<juce::AudioFormatWriter> writer(juce::FlacAudioFormat().createWriterFor(
                new juce::MemoryOutputStream(flac, false), rate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer(buffer, 0, frames);
        }
        auto* field = static_cast<unsigned char*>(flac.getData()) + 21; // low 4 bits, then 4 bytes
        // The byte's high four bits are kept, and bits 32 to 35 of the count fill its low four.
        // The next four bytes take the low 32 bits, most significant first, so 32000 writes 0,
        // then 00 00 7D 00.
        field[0] = (unsigned char)((field[0] & 0xf0) | ((totalSamples >> 32) & 0x0f));

        for (int i = 0; i < 4; ++i)
            field[1 + i] = (unsigned char)(totalSamples >> (24 - 8 * i));

        return flac;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock contents;
        const char* claimed; // the header's length as the warning gives it; none when it gives none
        bool warns = true;
    };

    // cut-short.wav claims ten times its data, 128000 bytes, which at 4 bytes per frame is 32000
    // frames. The streamed and unfinished files carry all-ones or zero sizes, and their warning is
    // checked only for the true length.
    const Case cases[] = {
        {"streamed.wav", wav({fmt, chunk("data", data, false, 0xffffffff)}, 0xffffffff), nullptr},
        {"unfinished.wav", wav({fmt, chunk("data", data, false, 0)}, 0), nullptr},
        {"cut-short.wav", wav({fmt, chunk("data", data, false, (juce::uint32)data.getSize() * 10)}),
         "32000 frames"},
        {"huge.rf64.wav", wav({ds64, fmt, chunk("data", data, false, 0xffffffff)}, 0xffffffff, "RF64"),
         "274877906944 frames"},
        {"cut-short.aiff",
         aiff({chunk("COMM", aiffCommon(2, frames * 10, 16, rate), true),
               chunk("SSND", soundData(pcm16(signal, true)), true)}),
         "32000 frames"},
        {"too-long.flac", flacWith(frames * 10), "32000 frames"},
        {"too-short.flac", flacWith(frames / 2), "1600 frames"},
        {"unknown-length.flac", flacWith(0), nullptr, false}, // allowed by FLAC: no warning
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        make(c.name, c.contents);
        // A 32-bit float output holds every 16-bit input sample exactly, so the comparison can be
        // bit for bit.
        const auto result = render({c.name, "out.wav", "--bits", "32f"});

        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(holds(readWritten(file("out.wav")), signal, 2));

        // Only the FLAC with an unknown length must stay silent.
        if (!c.warns)
        {
            EXPECT_EQ(result.err, "");
            continue;
        }

        EXPECT_EQ(countLines(result.err), 1) << result.err;
        // rfind from position 0 matches only at the start, so this checks the prefix.
        EXPECT_EQ(result.err.rfind("korvane-render: warning: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("3200 frames (0.40 s)"), std::string::npos) << result.err;

        if (c.claimed != nullptr)
            EXPECT_NE(result.err.find(c.claimed), std::string::npos) << result.err;
    }
}

TEST_F(RenderFiles, ReadsEveryPcmDepthOrRefusesItByName)
{
    // Depths between the common ones sit in the top bits of whole bytes; 64-bit floats are
    // narrowed to the output's 32. None of them may come out as silence.
    constexpr int rate = 8000, frames = 2000;

    struct Readable
    {
        const char* name;
        int numChannels;
        const char* layout; // "wav", "extensible" (WAV), "aiff", or an AIFF-C compression
        int bits;
        Encoding encoding;
        // sampleBytes is the stored width of one sample; outputBits and outputFloat describe the
        // file the tool must write.
        int sampleBytes, outputBits;
        bool outputFloat;
    };

    // As these rows require, 12-bit and 8-bit inputs come out as 16-bit, 20-bit inputs as 24-bit,
    // and float inputs as 32-bit float.
    const Readable readable[] = {
        {"12-bit.wav", 2, "wav", 12, Encoding::signedInteger, 2, 16, false},
        {"20-bit.wav", 1, "wav", 20, Encoding::signedInteger, 3, 24, false},
        {"20-in-24-extensible.wav", 2, "extensible", 20, Encoding::signedInteger, 3, 24, false},
        {"8-bit.wav", 1, "wav", 8, Encoding::unsignedInteger, 1, 16, false},
        {"64-bit-float.wav", 2, "wav", 64, Encoding::floatingPoint, 8, 32, true},
        {"12-bit.aiff", 2, "aiff", 12, Encoding::signedInteger, 2, 16, false},
        {"20-bit.aiff", 1, "aiff", 20, Encoding::signedInteger, 3, 24, false},
        {"float.aifc", 2, "fl32", 32, Encoding::floatingPoint, 4, 32, true},
        {"double.aifc", 1, "fl64", 64, Encoding::floatingPoint, 8, 32, true},
        {"little-endian.aifc", 2, "sowt", 16, Encoding::signedInteger, 2, 16, false},
    };

    const auto fileOf = [&](const Readable& r, const std::vector<double>& signal)
    {
        const juce::String layout(r.layout);
        const bool isWav = layout == "wav" || layout == "extensible";
        // WAV and 'sowt' store little-endian samples; plain AIFF and the other AIFF-C codes are
        // big-endian.
        const auto samples = encode(signal, r.encoding, r.sampleBytes, !isWav && layout != "sowt");

        // WAV uses tag 3 for float and 1 otherwise. The extensible layout puts the real depth
        // inside 3-byte samples and uses subFormat 1.
        if (isWav)
            return wav({chunk("fmt ", layout == "extensible"
                                          ? extensibleFormat(1, r.numChannels, rate, r.bits, r.sampleBytes)
                                          : wavFormat(r.encoding == Encoding::floatingPoint ? 3 : 1,
                                                      r.numChannels, rate, r.bits, r.sampleBytes)),
                        chunk("data", samples)});

        // Plain AIFF has no compression, so aiff() writes "AIFF"; any other layout names its
        // AIFF-C code and yields "AIFC".
        const char* compression = layout == "aiff" ? nullptr : r.layout;
        return aiff({chunk("COMM", aiffCommon(r.numChannels, frames, r.bits, rate, compression), true),
                     chunk("SSND", soundData(samples), true)},
                    compression != nullptr);
    };

    for (const auto& r : readable)
    {
        SCOPED_TRACE(r.name);
        auto signal = testSignal(r.numChannels, frames);

        // 8-bit samples hold only multiples of 1/128, so the signal is rounded to those first. For
        // example, 300/2048 becomes round(18.75)/128 = 19/128.
        if (juce::String(r.name).startsWith("8-bit"))
            for (auto& sample : signal)
                sample = std::round(sample * 128.0) / 128.0;

        make(r.name, fileOf(r, signal));
        const auto result = render({r.name, "out.wav"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");

        const auto written = readWritten(file("out.wav"));
        EXPECT_TRUE(holds(written, signal, r.numChannels));
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->bits, r.outputBits);
        EXPECT_EQ(written->isFloat, r.outputFloat);
    }

    struct Refused
    {
        const char* name;
        juce::MemoryBlock contents;
        const char* reason;
    };

    // 64 zero bytes, since these files are refused by their format alone.
    const auto someAudio = juce::MemoryBlock(64, true);
    const auto wavOf = [&someAudio](juce::MemoryBlock format) {
        return wav({chunk("fmt ", format), chunk("data", someAudio)});
    };
    const Refused refused[] = {
        {"64-bit-integer.aiff",
         aiff({chunk("COMM", aiffCommon(1, 4, 64, rate), true), chunk("SSND", soundData(someAudio), true)}),
         "64-bit integer samples"},
        {"mu-law.aifc",
         aiff({chunk("COMM", aiffCommon(1, 4, 8, rate, "ulaw"), true),
               chunk("SSND", soundData(someAudio), true)},
              true),
         "AIFF-C audio compressed as 'ulaw'"},
        {"64-bit-integer.wav", wavOf(wavFormat(1, 1, rate, 64, 8)), "64-bit integer samples"},
        {"16-bit-float.wav", wavOf(wavFormat(3, 1, rate, 16, 2)), "16-bit floating-point samples"},
        {"adpcm.wav", wavOf(wavFormat(2, 1, rate, 4, 1)), "ADPCM"},
    };

    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.name);
        make(r.name, r.contents);
        // Removes the out.wav left by an earlier case, so the check below sees only this run.
        file("out.wav").deleteFile();
        const auto result = render({r.name, "out.wav"});

        // A file the tool cannot read exits with 1, unlike the 2 of a command-line refusal.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find(r.reason), std::string::npos) << result.err;
        EXPECT_FALSE(file("out.wav").exists());
    }
}

TEST_F(RenderFiles, RefusesDamagedLayoutsInsteadOfWritingNothing)
{
    const auto fmt = chunk("fmt ", wavFormat(1, 2, 8000, 16, 2));
    // 1000 stereo 16-bit frames are 4000 bytes of samples.
    const auto data = chunk("data", pcm16(testSignal(2, 1000)));
    const auto common = chunk("COMM", aiffCommon(2, 1000, 16, 8000), true);

    struct Case
    {
        const char* name;
        juce::MemoryBlock contents;
    };

    // fmt-swallows-data claims 16 + 8 + 4000 bytes, so the format chunk covers its own block plus
    // the whole data chunk and leaves no data after it. sound-offset-past-end puts the samples
    // 2^30 bytes into an SSND that holds none.
    const Case cases[] = {
        {"no-data.wav", wav({fmt})},
        {"data-before-fmt.wav", wav({data, fmt})},
        {"fmt-past-the-end.wav", wav({chunk("fmt ", wavFormat(1, 2, 8000, 16, 2), false, 0x7ffffff0), data})},
        {"fmt-swallows-data.wav",
         wav({chunk("fmt ", wavFormat(1, 2, 8000, 16, 2), false, 16 + 8 + 4000), data})},
        {"fmt-too-short.wav", wav({chunk("fmt ", juce::MemoryBlock(12, true)), data})},
        {"no-fmt.wav", wav({data})},
        {"no-channels.wav", wav({chunk("fmt ", wavFormat(1, 0, 8000, 16, 2)), data})},
        {"no-common.aiff", aiff({chunk("SSND", soundData(pcm16(testSignal(2, 1000), true)), true)})},
        {"no-sound.aiff", aiff({common})},
        {"sound-offset-past-end.aiff", aiff({common, chunk("SSND", big().u32(1 << 30).u32(0).take(), true)})},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        make(c.name, c.contents);
        const auto result = render({c.name, "out.wav"});

        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        // Every layout here must give the same phrase, with no output file.
        EXPECT_NE(result.err.find("the file is damaged"), std::string::npos) << result.err;
        EXPECT_FALSE(file("out.wav").exists());
    }
}

TEST_F(RenderFiles, KeepsMetadataThatMakesSenseAndDropsTheAbsurd)
{
    constexpr int frames = 1000;
    const auto fmt = chunk("fmt ", wavFormat(1, 2, 8000, 16, 2));
    const auto signal = testSignal(2, frames);
    const auto data = chunk("data", pcm16(signal));

    // Each point is six 32-bit words, 24 bytes: an id from 1, position 0, "data", two zeros, and
    // sample offset 100 × i. The claimed count is written separately from how many points follow.
    auto cuePoints = [](juce::uint32 claimed, int present)
    {
        auto bytes = little().u32(claimed);

        for (int i = 0; i < present; ++i)
            bytes.u32((juce::uint32)i + 1).u32(0).text("data").u32(0).u32(0).u32((juce::uint32)(100 * i));

        return bytes.take();
    };

    // A label's cue id, its text and a closing NUL.
    const auto label = [](int id, const char* text)
    { return little().u32((juce::uint32)id).text(text).raw("", 1).take(); };

    // Sane: three cue points with two labels, a title and an ISRC, all carried over.
    const auto isrc = "<ebucore:ebuCoreMain><ebucore:coreMetadata><ebucore:identifier><dc:identifier>"
                      "ISRC:NLA123456789</dc:identifier></ebucore:identifier></ebucore:coreMetadata>"
                      "</ebucore:ebuCoreMain>";
    // The title is 5 bytes with its NUL and gets one pad byte.
    make("sane.wav",
         wav({fmt, chunk("cue ", cuePoints(3, 3)),
              chunk("LIST", little()
                                .text("adtl")
                                .chunk("labl", label(1, "Verse"))
                                .chunk("labl", label(2, "Chorus"))
                                .take()),
              chunk("LIST", little().text("INFO").chunk("INAM", juce::MemoryBlock("Demo", 5)).take()),
              chunk("axml", juce::MemoryBlock(isrc, std::strlen(isrc))), data}));
    {
        const auto result = render({"sane.wav", "out.wav"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const auto written = readWritten(file("out.wav"));
        ASSERT_TRUE(written.has_value());
        const auto& metadata = written->metadata;
        // Cue2Offset is the third point's 100 × 2. CueLabel1Text is the second label, so labels
        // are numbered from 0 in file order.
        EXPECT_EQ(metadata["NumCuePoints"], "3");
        EXPECT_EQ(metadata["Cue2Offset"], "200");
        EXPECT_EQ(metadata["CueLabel1Text"], "Chorus");
        EXPECT_EQ(metadata["INAM"], "Demo");
        EXPECT_EQ(metadata["ISRC"], "NLA123456789");
    }

    // Absurd: counts beyond what their chunk holds, entries that run out of it, XML that JUCE's
    // parser loops on or recurses through. The audio renders; the chunk is dropped and said so.
    juce::String deep;

    // 30000 nested opening tags, none of them closed.
    for (int i = 0; i < 30000; ++i)
        deep << "<a>";

    const auto selfReferring = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>";
    const auto xml = [](const juce::String& text)
    { return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()); };

    struct Case
    {
        const char* name;
        juce::MemoryBlock contents;
        const char* dropped;
    };

    const Case cases[] = {
        {"cue-count-2147483647.wav", wav({fmt, chunk("cue ", cuePoints(2147483647, 1)), data}), "'cue '"},
        {"cue-count-in-17-kb.wav", wav({fmt, chunk("cue ", cuePoints(2000000, 700)), data}), "'cue '"},
        {"cue-count-above-bound.wav", wav({fmt, chunk("cue ", cuePoints(257, 257)), data}), "'cue '"},
        {"loops-count.wav",
         wav({fmt,
              chunk("smpl",
                    little().u32(0).u32(0).u32(0).u32(60).u32(0).u32(0).u32(0).u32(100000000).u32(0).take()),
              data}),
         "'smpl'"},
        {"label-too-short.wav",
         wav({fmt, chunk("LIST", little().text("adtl").chunk("labl", juce::MemoryBlock(2, true)).take()),
              data}),
         "'LIST'"},
        {"label-past-list.wav",
         wav({fmt, chunk("LIST", little().text("adtl").text("labl").u32(5000).take()), data}), "'LIST'"},
        {"xml-loop.wav",
         wav({fmt,
              chunk("iXML", xml("<a><?"
                                "?>x")),
              data}),
         "'iXML'"},
        {"xml-entity.wav", wav({fmt, chunk("iXML", xml(selfReferring)), data}), "'iXML'"},
        {"xml-deep.wav", wav({fmt, chunk("axml", xml(deep)), data}), "'axml'"},
        {"markers-count.aiff",
         aiff({chunk("COMM", aiffCommon(2, frames, 16, 8000), true),
               chunk("MARK", big().u16(65535).u16(1).u32(0).take(), true),
               chunk("SSND", soundData(pcm16(signal, true)), true)}),
         "'MARK'"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        make(c.name, c.contents);
        // File size is left unset, so render's 64 MB applies. The address space is capped at 2 GiB
        // (2 << 30 bytes), so an allocation sized by an absurd count fails inside the child.
        const auto result = render({c.name, "out.wav"}, {std::nullopt, (rlim_t)2 << 30});

        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find("metadata dropped: " + std::string(c.dropped)), std::string::npos)
            << result.err;
        EXPECT_TRUE(holds(readWritten(file("out.wav")), signal, 2));
        // The output may be at most twice the input plus 64 KiB.
        EXPECT_LT(file("out.wav").getSize(), 2 * c.contents.getSize() + 65536); // no metadata blown up
    }
}

TEST_F(RenderFiles, AFullDiskFailsTheRunAndLeavesTheTargetAsItWas)
{
    // RLIMIT_FSIZE stands in for the full disk: writes beyond it fail as they would there.
    // Where the limit falls, in the header, the samples or the very last bytes, makes no
    // difference: exit 1, one line, no temporary file, the old target untouched.
    juce::AudioBuffer<float> buffer(2, 20000);
    const auto signal = testSignal(2, 20000);

    for (int i = 0; i < 20000; ++i)
        for (int channel = 0; channel < 2; ++channel)
            buffer.setSample(channel, i, (float)signal[(size_t)(i * 2 + channel)]);

    make("in.wav", wav({chunk("fmt ", wavFormat(1, 2, 44100, 16, 2)), chunk("data", pcm16(signal))}));
    const juce::String old = "the previous render";

    for (const char* output : {"out.wav", "out.flac"})
    {
        // A first run under render's default limit gives the output size that each smaller limit
        // is cut from.
        ASSERT_EQ(render({"in.wav", output}).exitCode, 0);
        const auto size = file(output).getSize();

        // The three limits fall at the last byte, halfway through, and at 60 bytes.
        for (const auto limit : {size - 1, size / 2, (juce::int64)60})
        {
            SCOPED_TRACE(std::string(output) + " limited to " + std::to_string(limit) + " of " +
                         std::to_string(size));
            // The target is replaced with known text before each run, so any change to it shows.
            ASSERT_TRUE(file(output).replaceWithText(old));
            const auto result = render({"in.wav", output}, {(rlim_t)limit, std::nullopt});

            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(countLines(result.err), 1) << result.err;
            EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
            EXPECT_EQ(file(output).loadFileAsString(), old);
            // Only the input and the output may remain: no temporary file.
            EXPECT_EQ(listing(), juce::StringArray({"in.wav", output})) << listing().joinIntoString(" ");
        }

        file(output).deleteFile();
    }

    // The state block too, which JUCE's file writing would have lost in its final flush.
    const auto result = Tool(folder, {"--save-state", "state.bin"}, {(rlim_t)100, std::nullopt}).wait();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    EXPECT_EQ(listing(), juce::StringArray({"in.wav"})) << listing().joinIntoString(" ");
}

TEST_F(RenderFiles, StoppingTheRunRemovesItsTemporaryFile)
{
    // Block size 1 makes a 10 s render last long enough to be caught in the middle.
    make("in.wav",
         wav({chunk("fmt ", wavFormat(1, 1, 44100, 16, 2)), chunk("data", pcm16(testSignal(1, 441000)))}));

    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(strsignal(signalNumber));
        // Tool is used directly because render would wait for the run to end.
        Tool tool(folder, {"in.wav", "out.wav", "--block", "1"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

        // Polls every 2 ms, for up to 30 s, until the hidden temporary output appears beside
        // in.wav.
        while (listing().size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));

        ASSERT_EQ(listing().size(), 2) << "no temporary file appeared";
        tool.signal(signalNumber);
        const auto result = tool.wait();

        // The process must die by the very signal it was sent, not with an exit code.
        EXPECT_EQ(result.signalNumber, signalNumber) << "exit " << result.exitCode << ": " << result.err;
        EXPECT_EQ(listing(), juce::StringArray({"in.wav"})) << listing().joinIntoString(" ");
    }
}

TEST_F(RenderFiles, RefusesRatesTheLimiterCannotRunAt)
{
    // Below 50/3 Hz the 30 ms look-ahead rounds to no sample; above 1536000 Hz the plug-in
    // passes the audio untouched. At the edges a +12 dBFS signal still comes out under the trim.
    struct Case
    {
        int rate;
        bool runs;
    };

    // 30 ms at 16 Hz is 0.48 of a sample, which rounds to none; at 17 Hz it is 0.51, which rounds
    // to one.
    for (const auto& c : {Case{16, false}, Case{17, true}, Case{1536000, true}, Case{1536001, false}})
    {
        SCOPED_TRACE(c.rate);
        std::vector<double> hot;

        // An amplitude of 4.0 is about +12 dBFS, since 20 log10 4 ≈ 12.04.
        for (int i = 0; i < 4000; ++i)
            hot.push_back(4.0 * std::sin(0.7 * i));

        make("hot.wav", wav({chunk("fmt ", wavFormat(3, 1, c.rate, 32, 4)),
                             chunk("data", encode(hot, Encoding::floatingPoint, 4, false))}));
        file("out.wav").deleteFile();
        // Tool is used directly so that "--output -1" is the only trim, without render's
        // unity-gain options.
        const auto result = Tool(folder, {"hot.wav", "out.wav", "--output", "-1"}).wait();

        if (!c.runs)
        {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.err.find("17 to 1536000 Hz"), std::string::npos) << result.err;
            EXPECT_FALSE(file("out.wav").exists());
            continue;
        }

        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto written = readWritten(file("out.wav"));
        ASSERT_TRUE(written.has_value());
        // -1 dB is 10^(-1/20) ≈ 0.891, with 1e-6 allowed above it.
        EXPECT_LE(written->samples.getMagnitude(0, written->samples.getNumSamples()),
                  std::pow(10.0, -1.0 / 20.0) + 1.0e-6);
    }
}

TEST_F(RenderFiles, StateFilesOverwriteNoAudio)
{
    make("in.wav",
         wav({chunk("fmt ", wavFormat(1, 2, 8000, 16, 2)), chunk("data", pcm16(testSignal(2, 1000)))}));
    // "sub" must exist for "sub/../in.wav" to resolve to in.wav through a real folder.
    ASSERT_TRUE(file("sub").createDirectory());
    // A state block stored under an audio name; the last case loads it.
    ASSERT_EQ(Tool(folder, {"--level", "6", "--save-state", "state.wav"}).wait().exitCode, 0);
    ASSERT_EQ(render({"in.wav", "out.wav"}).exitCode, 0);

    // Each case aims a write at one of the three files: the state over the input (directly or
    // through "sub/.."), the state over the output, and the output over the state being loaded.
    const std::vector<std::string> cases[] = {
        {"in.wav", "out.wav", "--save-state", "in.wav"},
        {"in.wav", "out.wav", "--save-state", "sub/../in.wav"},
        {"in.wav", "out.wav", "--save-state", "out.wav"},
        {"in.wav", "state.wav", "--state", "state.wav"},
    };

    const auto contents = [this]
    {
        std::vector<juce::MemoryBlock> all(3);

        for (size_t i = 0; i < all.size(); ++i)
            file(std::vector<const char*>{"in.wav", "out.wav", "state.wav"}[i]).loadFileAsData(all[i]);

        return all;
    };

    // The three files' bytes are captured before the cases run, and every refused run must leave
    // them exactly as they were.
    const auto before = contents();

    for (const auto& arguments : cases)
    {
        // arguments[3] is the file each case writes to or loads.
        SCOPED_TRACE(arguments[3]);
        const auto result = Tool(folder, arguments).wait();
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find("would overwrite"), std::string::npos) << result.err;
        EXPECT_EQ(contents(), before);
    }

    // A state may be saved over the one it was loaded from: a preset edited in place.
    const auto edited =
        Tool(folder, {"--state", "state.wav", "--level", "3", "--save-state", "state.wav"}).wait();
    // The same name may be given to both --state and --save-state.
    EXPECT_EQ(edited.exitCode, 0) << edited.err;
}

TEST_F(RenderFiles, RefusesAStateThePluginDidNotTake)
{
    // A valid block followed by what the plug-in's VST3 layer takes for its own private data:
    // the layer cuts the block away and the plug-in keeps its defaults.
    make("in.wav",
         wav({chunk("fmt ", wavFormat(1, 2, 8000, 16, 2)), chunk("data", pcm16(testSignal(2, 1000)))}));
    // Level 8 makes a state that was taken show as "level +8.0 dB" on stdout.
    ASSERT_EQ(Tool(folder, {"--level", "8", "--save-state", "state.bin"}).wait().exitCode, 0);
    juce::MemoryBlock state;
    ASSERT_TRUE(file("state.bin").loadFileAsData(state));

    const auto withTail = [&state](juce::uint64 claimedPrivateSize)
    {
        auto bytes = little();
        // The tail is an 8-byte claimed size followed by the 15-character marker, with no NUL.
        bytes.block(state).u64(claimedPrivateSize).text("JUCEPrivateData");
        return bytes.take();
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock contents;
        bool taken;
    };

    // In the first case the claim is the state's size minus 23, where 23 is the tail's own 8 + 15
    // bytes. The second claims 100 bytes. The third appends only text, with no size or marker.
    const Case cases[] = {
        {"swallowed.bin", withTail(state.getSize() - 23), false},
        {"cut.bin", withTail(100), false},
        {"harmless-tail.bin", little().block(state).text("trailing bytes").take(), true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        make(c.name, c.contents);
        file("out.wav").deleteFile();
        const auto result = Tool(folder, {"in.wav", "out.wav", "--state", c.name}).wait();

        if (c.taken)
        {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_NE(result.out.find("level +8.0 dB"), std::string::npos) << result.out;
            continue;
        }

        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find("did not take the state"), std::string::npos) << result.err;
        // A refused state leaves no output file behind.
        EXPECT_FALSE(file("out.wav").exists());
    }
}

TEST_F(RenderFiles, AFileNameThatIsNotUtf8IsToldSo)
{
    // Names are opened through their UTF-8 text; a Latin-1 byte cannot round-trip through it.
    make("in.wav",
         wav({chunk("fmt ", wavFormat(1, 2, 8000, 16, 2)), chunk("data", pcm16(testSignal(2, 1000)))}));

    // The non-UTF-8 byte sits in the output name in the first case and in the input name in the
    // second.
    for (const auto& arguments : {std::vector<std::string>{"in.wav", "caf\xe9.wav"},
                                  std::vector<std::string>{"caf\xe9.wav", "out.wav"}})
    {
        const auto result = Tool(folder, arguments).wait();
        // Exit 2, the same as the command-line refusals.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("\"caf\\xe9.wav\" is not UTF-8"), std::string::npos) << result.err;
        // Neither a file under the bad name nor any output is created.
        EXPECT_EQ(listing(), juce::StringArray({"in.wav"}));
    }
}
} // namespace
