#pragma once

// For the tests of lossy audio: signals defined in continuous time so that the same signal can be
// sampled at any rate (a 44.1 kHz master, and its 48 kHz twin for what Opus gives back), measures
// of how closely a decoded stream follows one, and the ffmpeg command with float WAV files, which
// make the lossy files and stand for what the services' own tools do.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

// A sweep (which no shift of itself resembles, so a misaligned decode shows), a tone whose level
// swells and a low tone; the channels differ. Peaks near 0.75, or `drive` times that.
inline float lossySignalAt(int channel, double t, float drive)
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    const auto sweep = 0.3 * std::sin(twoPi * ((200.0 + 50.0 * channel) * t + 300.0 * t * t));
    const auto swell =
        0.25 * (0.5 + 0.5 * std::sin(twoPi * 1.3 * t)) * std::sin(twoPi * (1500.0 + 500.0 * channel) * t);
    const auto low = 0.2 * std::sin(twoPi * (60.0 + 7.0 * channel) * t);
    return (float)((sweep + swell + low) * drive);
}

// `drive` above 1 makes a crushed master: the signal driven into a hard clip just under full
// scale, flat tops that a codec's lost high frequencies turn into overshoots.
inline juce::AudioBuffer<float> lossySignal(int numChannels, double sampleRate, double seconds,
                                            float drive = 1.0f, float clipAt = 1.0f)
{
    const auto numFrames = (int)std::lround(seconds * sampleRate);
    juce::AudioBuffer<float> buffer(numChannels, numFrames);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numFrames; ++i)
            buffer.setSample(channel, i,
                             juce::jlimit(-clipAt, clipAt, lossySignalAt(channel, i / sampleRate, drive)));

    return buffer;
}

// The normalised correlation of `decoded` shifted by `lag` samples against `reference`, over
// `length` samples of every channel from `start`.
inline double correlationAt(const juce::AudioBuffer<float>& reference,
                            const juce::AudioBuffer<float>& decoded, int start, int length, int lag)
{
    double product = 0.0, referenceEnergy = 0.0, decodedEnergy = 0.0;

    for (int channel = 0; channel < reference.getNumChannels(); ++channel)
    {
        const auto* a = reference.getReadPointer(channel);
        const auto* b = decoded.getReadPointer(channel);

        for (int i = start; i < start + length; ++i)
        {
            product += (double)a[i] * b[i + lag];
            referenceEnergy += (double)a[i] * a[i];
            decodedEnergy += (double)b[i + lag] * b[i + lag];
        }
    }

    return product / std::sqrt(referenceEnergy * decodedEnergy + 1.0e-30);
}

struct Alignment
{
    int lag = 0;              // where the decoded stream matches best: 0 when it lines up
    double correlation = 0.0; // how well it matches there
};

// The best lag within `range` samples either way, over a stretch in the middle of the signal.
inline Alignment bestAlignment(const juce::AudioBuffer<float>& reference,
                               const juce::AudioBuffer<float>& decoded, int range)
{
    const int length = 8192;
    const int start = juce::jmin(reference.getNumSamples(), decoded.getNumSamples()) / 2 - length / 2;
    Alignment best{0, -2.0};

    for (int lag = -range; lag <= range; ++lag)
        if (const auto correlation = correlationAt(reference, decoded, start, length, lag);
            correlation > best.correlation)
            best = {lag, correlation};

    return best;
}

inline float samplePeak(const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        peak = juce::jmax(peak, buffer.getMagnitude(channel, 0, buffer.getNumSamples()));

    return peak;
}

inline void writeFloatWav(const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        new juce::FileOutputStream(file), sampleRate, (unsigned)samples.getNumChannels(), 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples());
}

inline juce::AudioBuffer<float> readWav(const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader(
        juce::WavAudioFormat().createReaderFor(file.createInputStream().release(), true));
    juce::AudioBuffer<float> samples;

    if (reader != nullptr)
    {
        samples.setSize((int)reader->numChannels, (int)reader->lengthInSamples);
        reader->read(&samples, 0, samples.getNumSamples(), 0, true, true);
    }

    return samples;
}

// Runs the ffmpeg command quietly with these arguments; the test fails unless it succeeds.
inline void runFfmpeg(const juce::StringArray& arguments)
{
    juce::StringArray command{KORVANE_FFMPEG, "-v", "error", "-y"};
    command.addArray(arguments);
    juce::ChildProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.start(command));
    const auto output = ffmpeg.readAllProcessOutput();
    EXPECT_EQ(ffmpeg.getExitCode(), 0u) << command.joinIntoString(" ") << "\n" << output;
}
