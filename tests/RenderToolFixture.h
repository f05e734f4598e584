#pragma once

// korvane-render as users run it: a child process with the build's bundle, on files in a
// temporary folder, and the helpers to make its input and read its output.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ToolRun
{
    int exitCode = -1;
    std::string out, err;
};

inline std::string readText(const juce::File& file)
{
    std::ifstream stream(file.getFullPathName().toStdString());
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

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
    file.deleteFile();
    auto* format = formats().findFormatForFileExtension(file.getFileExtension());
    ASSERT_NE(format, nullptr) << file.getFileName();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
        stream.get(), sampleRate, (unsigned int)samples.getNumChannels(), bits, {}, 0));
    ASSERT_NE(writer, nullptr) << file.getFileName();
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples()));
}

inline Audio readAudio(const juce::File& file)
{
    Audio audio;
    std::unique_ptr<juce::AudioFormatReader> reader(formats().createReaderFor(file));

    if (reader == nullptr)
        return audio;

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
    juce::AudioBuffer<float> buffer(numChannels, (int)(seconds * sampleRate));
    const double amplitude = std::pow(10.0, dbfs / 20.0);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(channel, i,
                             (float)(amplitude * std::sin(juce::MathConstants<double>::twoPi * frequency * i /
                                                          sampleRate)));

    return buffer;
}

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
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return ::testing::AssertionFailure() << "shape " << a.getNumChannels() << "x" << a.getNumSamples()
                                             << " vs " << b.getNumChannels() << "x" << b.getNumSamples();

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
    auto* state = ebur128_init(numChannels, (unsigned long)audio.sampleRate,
                               EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved;

    for (int i = 0; i < samples.getNumSamples(); ++i)
        for (unsigned int channel = 0; channel < numChannels; ++channel)
            interleaved.push_back(samples.getSample((int)channel, i));

    ebur128_add_frames_float(state, interleaved.data(), (size_t)samples.getNumSamples());

    Figures figures;
    ebur128_loudness_global(state, &figures.integratedLufs);
    ebur128_loudness_range(state, &figures.rangeLu);
    double samplePeak = 0.0, truePeak = 0.0;

    for (unsigned int channel = 0; channel < numChannels; ++channel)
    {
        double peak = 0.0;
        ebur128_sample_peak(state, channel, &peak);
        samplePeak = std::max(samplePeak, peak);
        ebur128_true_peak(state, channel, &peak);
        truePeak = std::max(truePeak, peak);
    }

    ebur128_destroy(&state);
    figures.samplePeakDbfs = 20.0 * std::log10(samplePeak);
    figures.truePeakDbtp = 20.0 * std::log10(truePeak);
    return figures;
}

struct RenderTool : ::testing::Test
{
    void SetUp() override
    {
        root = juce::File::createTempFile("korvane-render-tests");
        ASSERT_TRUE(root.createDirectory());
        folder = root.getChildFile("files");
        ASSERT_TRUE(folder.createDirectory());
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }

    // Runs the tool with the build's bundle; stdout and stderr go to files outside the folder.
    ToolRun run(std::vector<std::string> arguments, bool withBundle = true)
    {
        if (withBundle)
        {
            arguments.push_back("--plugin");
            arguments.push_back(KORVANE_VST3_BUNDLE);
        }

        const auto out = root.getChildFile("stdout.txt"), err = root.getChildFile("stderr.txt");
        std::vector<char*> argv{const_cast<char*>(KORVANE_RENDER_TOOL)};

        for (auto& argument : arguments)
            argv.push_back(argument.data());

        argv.push_back(nullptr);
        const pid_t pid = fork();

        if (pid == 0)
        {
            if (chdir(folder.getFullPathName().toRawUTF8()) != 0)
                _exit(126);

            dup2(open(out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
            dup2(open(err.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
            execv(KORVANE_RENDER_TOOL, argv.data());
            _exit(127);
        }

        int status = 0;
        waitpid(pid, &status, 0);

        ToolRun result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readText(out);
        result.err = readText(err);
        return result;
    }

    juce::var runJson(std::vector<std::string> arguments)
    {
        arguments.push_back("--json");
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return juce::JSON::parse(juce::String(result.out));
    }

    juce::File root, folder;
};
