/*
 * Starts the render tool as a child process and gives the tests helpers to make, read, compare and
 * measure audio files. Tool forks, sets optional resource limits and the working folder in the
 * child, execs the path in KORVANE_RENDER_TOOL, and reads stdout and stderr through pipes until
 * both close or a deadline passes, then reaps the child into a ToolRun. The RenderTool fixture
 * makes a fresh temporary folder for each test, runs every Tool in it and deletes it afterwards.
 * The audio helpers share one JUCE format manager, while measure and oversampledPeakDbtp compute
 * loudness and peaks with libebur128 and libsoxr, apart from the tool.
 */
#pragma once

// korvane-render as users run it: a child process with the build's bundle, on files in a
// temporary folder, and the helpers to make its input and read its output.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/metadata.h>
#include <ebur128.h>
#include <soxr.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

//==============================================================================
// The tool as a child process, its output read through pipes (which no file-size limit
// touches), with limits set in the child before it starts.
struct Limits
{
    std::optional<rlim_t> fileSize;     // bytes; writes beyond fail with EFBIG
    std::optional<rlim_t> addressSpace; // bytes
};

// exitCode stays -1 when a signal ended the process or the test killed it.
struct ToolRun
{
    int exitCode = -1;     // when it exited
    int signalNumber = 0;  // when a signal ended it
    bool timedOut = false; // killed by the test after its time ran out
    std::string out, err;
};

// Owns one child process; wait must run to collect it, otherwise the destructor kills and reaps
// it.
class Tool
{
public:
    // Starts the tool in `folder`, with the build's bundle unless `withBundle` is false.
    Tool(const juce::File& folder, std::vector<std::string> arguments, const Limits& limits = {},
         bool withBundle = true)
    {
        // The tool's path also serves as argv[0].
        arguments.insert(arguments.begin(), KORVANE_RENDER_TOOL);

        if (withBundle)
        {
            // The bundle option goes after the caller's arguments, so it is the last --plugin on
            // the command line.
            arguments.push_back("--plugin");
            arguments.push_back(KORVANE_VST3_BUNDLE);
        }

        // argv points into the strings of `arguments`, which live until the constructor returns,
        // past the fork and exec.
        std::vector<char*> argv;

        for (auto& argument : arguments)
            argv.push_back(argument.data());

        argv.push_back(nullptr);
        int outPipe[2], errPipe[2];

        // If a pipe cannot be made, no child is started, and pid and both descriptors stay -1.
        if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
            return;

        pid = fork();

        // Only the child runs this block; the parent skips it.
        if (pid == 0)
        {
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            close(outPipe[0]);
            // The child keeps only the write ends, now on stdout and stderr.
            close(errPipe[0]);

            // Without this a write past the limit ends the process; a real full disk does not.
            ::signal(SIGXFSZ, SIG_IGN);

            if (limits.fileSize)
            {
                // Soft and hard limits get the same value, so the tool cannot raise its own.
                const rlimit limit{*limits.fileSize, *limits.fileSize};
                setrlimit(RLIMIT_FSIZE, &limit);
            }

            if (limits.addressSpace)
            {
                const rlimit limit{*limits.addressSpace, *limits.addressSpace};
                setrlimit(RLIMIT_AS, &limit);
            }

            // Relative file names in the arguments resolve in the test folder; exit status 126
            // marks a failed chdir.
            if (chdir(folder.getFullPathName().toRawUTF8()) != 0)
                _exit(126);

            execv(KORVANE_RENDER_TOOL, argv.data());
            // Reached only if execv fails.
            _exit(127);
        }

        // The parent closes its write ends so that reading reaches end of file once the child
        // closes its own; otherwise wait would block until the deadline.
        close(outPipe[1]);
        close(errPipe[1]);
        outFd = outPipe[0];
        errFd = errPipe[0];
    }

    ~Tool()
    {
        // Only a started child not yet reaped is killed; wait(1.0) then collects it.
        if (pid > 0 && !reaped)
        {
            kill(pid, SIGKILL);
            wait(1.0);
        }
    }

    void signal(int signalNumber) const { kill(pid, signalNumber); }

    // Collects the output until the process ends; after `seconds` it is killed.
    ToolRun wait(double seconds = 60.0)
    {
        ToolRun finished;
        // One deadline covers the whole wait, however many polls it takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);

        // Runs until both pipes have reached end of file and been closed by drain.
        while (outFd >= 0 || errFd >= 0)
        {
            // poll ignores a negative descriptor, so a pipe already closed can stay in the array.
            pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());

            // On timeout the child is killed; the pipes are closed after the loop and waitpid
            // reaps it.
            if (left.count() <= 0)
            {
                kill(pid, SIGKILL);
                finished.timedOut = true;
                break;
            }

            // On a poll timeout or interruption nothing is read and the deadline is checked again.
            if (poll(fds, 2, (int)left.count()) <= 0)
                continue;

            drain(fds[0], outFd, finished.out);
            drain(fds[1], errFd, finished.err);
        }

        for (int* fd : {&outFd, &errFd})
            if (*fd >= 0)
                close(std::exchange(*fd, -1));

        int status = 0;
        // Blocks until the child ends, which after SIGKILL follows promptly.
        waitpid(pid, &status, 0);
        reaped = true;

        if (WIFEXITED(status))
            finished.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            finished.signalNumber = WTERMSIG(status);

        return finished;
    }

private:
    // Reads one chunk per ready event; end of file or an error closes the descriptor and sets it
    // to -1. POLLHUP counts because a closed write end may report only a hangup.
    static void drain(const pollfd& polled, int& fd, std::string& text)
    {
        if (fd < 0 || (polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            return;

        char buffer[4096];
        const auto got = read(fd, buffer, sizeof(buffer));

        if (got > 0)
            text.append(buffer, (size_t)got);
        else
            close(std::exchange(fd, -1));
    }

    pid_t pid = -1;
    int outFd = -1, errFd = -1;
    bool reaped = false;
};

// Reads a whole file into a string; a file that cannot be opened gives an empty string.
inline std::string readText(const juce::File& file)
{
    std::ifstream stream(file.getFullPathName().toStdString());
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// An unreadable file gives an empty buffer with rate and depth 0.
struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

// One manager shared by all helpers, with its formats registered on the first call only.
inline juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;

    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();

    return manager;
}

inline void writeAudio(const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate,
                       int bits)
{
    // Deleted first so the stream starts from an empty file rather than at the end of an old one.
    file.deleteFile();
    auto* format = formats().findFormatForFileExtension(file.getFileExtension());
    ASSERT_NE(format, nullptr) << file.getFileName();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    // The writer owns the stream only once it exists; the stream is released after that check, so
    // on failure the unique_ptr still deletes it.
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
        stream.get(), sampleRate, (unsigned int)samples.getNumChannels(), bits, {}, 0));
    ASSERT_NE(writer, nullptr) << file.getFileName();
    stream.release();
    // The writer is destroyed when the function returns, which completes the file.
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples()));
}

// Sets Vorbis comments in a FLAC file as a tagging program does, in a block of their own after
// the stream info.
inline void tagFlac(const juce::File& file, const std::vector<std::pair<std::string, std::string>>& comments)
{
    // Any failed ASSERT returns from this function early.
    auto* chain = FLAC__metadata_chain_new();
    ASSERT_TRUE(FLAC__metadata_chain_read(chain, file.getFullPathName().toRawUTF8()));
    auto* tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);

    for (const auto& [name, value] : comments)
    {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        ASSERT_TRUE(FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                                   value.c_str()));
        // Passing false for copy hands the entry's memory to the comment block.
        ASSERT_TRUE(FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, false));
    }

    auto* iterator = FLAC__metadata_iterator_new();
    // The iterator starts on the first block, the stream info, so the comments go right after it.
    FLAC__metadata_iterator_init(iterator, chain);
    ASSERT_TRUE(FLAC__metadata_iterator_insert_block_after(iterator, tags));
    // Padding may be used when rewriting; the file's stats are not preserved.
    ASSERT_TRUE(FLAC__metadata_chain_write(chain, true, false));
    FLAC__metadata_iterator_delete(iterator);
    FLAC__metadata_chain_delete(chain);
}

inline Audio readAudio(const juce::File& file)
{
    Audio audio;
    std::unique_ptr<juce::AudioFormatReader> reader(formats().createReaderFor(file));

    if (reader == nullptr)
        return audio;

    // The whole file is read into a float buffer.
    audio.samples.setSize((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&audio.samples, 0, (int)reader->lengthInSamples, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    audio.bits = (int)reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    return audio;
}

inline juce::AudioBuffer<float> sine(int numChannels, double sampleRate, double seconds, double frequency,
                                     double dbfs)
{
    // The length is truncated: 2.0 s at 44100 Hz is 88200 samples.
    juce::AudioBuffer<float> buffer(numChannels, (int)(seconds * sampleRate));
    // For example -20 dBFS gives an amplitude of 0.1.
    const double amplitude = std::pow(10.0, dbfs / 20.0);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(channel, i,
                             (float)(amplitude * std::sin(juce::MathConstants<double>::twoPi * frequency * i /
                                                          sampleRate)));

    return buffer;
}

// The same seed gives the same samples, uniform between -amplitude and +amplitude.
inline juce::AudioBuffer<float> noise(int numChannels, int numSamples, float amplitude, juce::int64 seed)
{
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    juce::Random random(seed);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(channel, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));

    return buffer;
}

// Samples equal, bit for bit.
inline ::testing::AssertionResult sameSamples(const juce::AudioBuffer<float>& a,
                                              const juce::AudioBuffer<float>& b)
{
    // A difference in shape is reported before any sample.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return ::testing::AssertionFailure() << "shape " << a.getNumChannels() << "x" << a.getNumSamples()
                                             << " vs " << b.getNumChannels() << "x" << b.getNumSamples();

    // Stops at the first sample that differs and reports its channel, index and both values.
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample(channel, i) != b.getSample(channel, i))
                return ::testing::AssertionFailure()
                       << "channel " << channel << " sample " << i << ": " << a.getSample(channel, i)
                       << " vs " << b.getSample(channel, i);

    return ::testing::AssertionSuccess();
}

// BS.1770 figures of a file's samples, measured here independently of the tool.
struct Figures
{
    double integratedLufs = 0.0, rangeLu = 0.0, samplePeakDbfs = 0.0, truePeakDbtp = 0.0;
};

inline Figures measure(const Audio& audio)
{
    const auto& samples = audio.samples;
    const auto numChannels = (unsigned int)samples.getNumChannels();
    // Integrated loudness, loudness range and true peak must all be enabled before the samples are
    // added.
    auto* state = ebur128_init(numChannels, (unsigned long)audio.sampleRate,
                               EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved;

    // libebur128 takes frames interleaved, so each frame's channels are adjacent.
    for (int i = 0; i < samples.getNumSamples(); ++i)
        for (unsigned int channel = 0; channel < numChannels; ++channel)
            interleaved.push_back(samples.getSample((int)channel, i));

    ebur128_add_frames_float(state, interleaved.data(), (size_t)samples.getNumSamples());

    Figures figures;
    ebur128_loudness_global(state, &figures.integratedLufs);
    ebur128_loudness_range(state, &figures.rangeLu);
    double samplePeak = 0.0, truePeak = 0.0;

    // Peaks are linear and the maximum over all channels.
    for (unsigned int channel = 0; channel < numChannels; ++channel)
    {
        double peak = 0.0;
        ebur128_sample_peak(state, channel, &peak);
        samplePeak = std::max(samplePeak, peak);
        ebur128_true_peak(state, channel, &peak);
        truePeak = std::max(truePeak, peak);
    }

    ebur128_destroy(&state);
    // Silence gives a peak of 0 and so -infinity dB.
    figures.samplePeakDbfs = 20.0 * std::log10(samplePeak);
    figures.truePeakDbtp = 20.0 * std::log10(truePeak);
    return figures;
}

// A short drum-like mix: decaying noise hits on the beat over a bass and a tone, peaking at
// -1 dBFS, so that loud targets need real limiting.
inline juce::AudioBuffer<float> drumMix(double seconds = 8.0, double rate = 44100.0)
{
    juce::AudioBuffer<float> mix(2, (int)(seconds * rate));
    juce::Random random(42);
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < mix.getNumSamples(); ++i)
    {
        // A beat every 0.5 s; each hit decays by e^-7 before the next one.
        const double t = i / rate, sinceBeat = std::fmod(t, 0.5);
        const double hit = 0.8 * std::exp(-sinceBeat * 14.0) * (random.nextDouble() * 2.0 - 1.0);
        const double bass = 0.3 * std::sin(twoPi * 55.0 * t), tone = 0.08 * std::sin(twoPi * 440.0 * t);
        mix.setSample(0, i, (float)(hit + bass + tone));
        // The right channel has a quieter hit and an inverted tone, so the channels differ.
        mix.setSample(1, i, (float)(0.9 * hit + bass - tone));
    }

    // Scales the mix so its largest sample is -1 dBFS, about 0.891.
    mix.applyGain(juce::Decibels::decibelsToGain(-1.0f) / mix.getMagnitude(0, mix.getNumSamples()));
    return mix;
}

// The true peak eight times oversampled, by libsoxr directly.
inline double oversampledPeakDbtp(const Audio& audio)
{
    const auto& samples = audio.samples;
    const int numChannels = samples.getNumChannels(), numFrames = samples.getNumSamples();
    std::vector<float> interleaved((size_t)(numChannels * numFrames));

    for (int i = 0; i < numFrames; ++i)
        for (int channel = 0; channel < numChannels; ++channel)
            interleaved[(size_t)(i * numChannels + channel)] = samples.getSample(channel, i);

    // Eight times the input plus 1024 values of room for the resampler's output.
    std::vector<float> upsampled(interleaved.size() * 8 + 1024);
    const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec(SOXR_VHQ, 0);
    size_t made = 0;
    // Output room is given in frames, so the buffer size is divided by the channel count; made
    // counts frames written.
    soxr_oneshot(audio.sampleRate, audio.sampleRate * 8, (unsigned)numChannels, interleaved.data(),
                 (size_t)numFrames, nullptr, upsampled.data(), upsampled.size() / (size_t)numChannels, &made,
                 &io, &quality, nullptr);

    float peak = 0.0f;

    // Only values actually written are searched for the peak.
    for (size_t i = 0; i < made * (size_t)numChannels; ++i)
        peak = std::max(peak, std::abs(upsampled[i]));

    return 20.0 * std::log10(peak);
}

// Each test gets an empty folder of its own and runs the tool in it.
struct RenderTool : ::testing::Test
{
    void SetUp() override
    {
        // The unique temporary name is used as a directory holding the test folder.
        root = juce::File::createTempFile("korvane-render-tests");
        ASSERT_TRUE(root.createDirectory());
        folder = root.getChildFile("files");
        ASSERT_TRUE(folder.createDirectory());
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }

    // Runs the tool in the folder with the build's bundle (unless told otherwise) and waits for
    // it; a run still going after four minutes is killed.
    ToolRun run(std::vector<std::string> arguments, bool withBundle = true)
    {
        // A run still going after 240 s is killed.
        return Tool(folder, std::move(arguments), {}, withBundle).wait(240.0);
    }

    juce::var runJson(std::vector<std::string> arguments)
    {
        // --json follows the caller's arguments and precedes the bundle option the Tool adds.
        arguments.push_back("--json");
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The output is parsed even after a failed run; that failure is already recorded.
        return juce::JSON::parse(juce::String(result.out));
    }

    juce::File root, folder;
};
