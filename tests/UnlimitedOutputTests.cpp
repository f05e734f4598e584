// The unlimited true-peak output worked out in process (measure/UnlimitedOutput) against the
// built bundle's own unity render (host::unlimitedEnergies), at the rates and block sizes where
// the plug-in's oversampling, look-ahead and block structure differ.

#include "demo/Demo.h"
#include "host/HostedRender.h"
#include "measure/Timeline.h"
#include "measure/UnlimitedOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace korvane::render;

struct UnlimitedCase
{
    const char* name;
    double sampleRate;
    int numChannels;
    int blockSize;
};

// Four seconds of the demo mix fading out into a second of silence (where the oversampler's
// filters flush to zero), with a NaN, which the plug-in takes as silence.
juce::AudioBuffer<float> signalFor(const UnlimitedCase& c)
{
    const auto mix = demo::synthesiseDemo(c.sampleRate);
    const int loud = (int)(4.0 * c.sampleRate), length = (int)(5.0 * c.sampleRate);
    juce::AudioBuffer<float> audio(c.numChannels, length);
    audio.clear();

    for (int channel = 0; channel < c.numChannels; ++channel)
    {
        audio.copyFrom(channel, 0, mix, channel, 0, loud);
        audio.applyGainRamp(channel, loud / 2, loud - loud / 2, 1.0f, 0.0f);
    }

    audio.setSample(0, loud / 4, std::numeric_limits<float>::quiet_NaN());
    return audio;
}

class UnlimitedOutput : public ::testing::TestWithParam<UnlimitedCase>
{
};

// Given the unity render's own input (60 dB down, in single precision), the energies are the
// render's to 1e-12 relative: the same filters, delays, block ends and roundings. At full
// level, as a render calls it, what differs is the unity render's own error: its input rounded
// after the 60 dB cut (some 1e-7 relative), and its filters' flush of tiny values to zero,
// which strikes 60 dB earlier there and shows in the quietest windows of the fade.
TEST_P(UnlimitedOutput, GivesTheEnergiesOfTheBundlesUnityRender)
{
    const auto& c = GetParam();
    const auto audio = signalFor(c);
    const int windowFrames = measure::RenderTimeline::framesPerWindow(c.sampleRate);

    host::HostedLimiter limiter{juce::File(KORVANE_VST3_BUNDLE)};
    const host::RenderSetup setup{limiter, c.blockSize, {}, nullptr};
    host::EffectiveSettings settings;
    settings.truePeak = true;
    const auto rendered = host::unlimitedEnergies(setup, settings, c.sampleRate, c.numChannels,
                                                  audio.getNumSamples(), windowFrames, host::readFrom(audio));

    constexpr float down = 0.001f;
    auto quietened = audio;
    quietened.applyGain(down);
    const auto fromQuietened = measure::unlimitedEnergies(quietened, c.sampleRate, windowFrames, c.blockSize);
    const auto atFullLevel = measure::unlimitedEnergies(audio, c.sampleRate, windowFrames, c.blockSize);

    ASSERT_EQ(rendered.size(), (size_t)((audio.getNumSamples() + windowFrames - 1) / windowFrames));
    ASSERT_EQ(fromQuietened.size(), rendered.size());
    ASSERT_EQ(atFullLevel.size(), rendered.size());

    // Windows of the render whose mean square lies above -60 dB, and above -90 dB (the least a
    // window's gain reduction is read at).
    const double up = 1.0 / ((double)down * (double)down);
    const double loud = 1.0e-6 * windowFrames * c.numChannels, read = 1.0e-9 * windowFrames * c.numChannels;
    double worstQuietened = 0.0, worstLoud = 0.0, worstRead = 0.0;

    for (size_t window = 0; window < rendered.size(); ++window)
    {
        const double expected = rendered[window];
        const auto off = [expected](double computed)
        { return expected == computed ? 0.0 : std::abs(computed - expected) / expected; };

        worstQuietened = std::max(worstQuietened, off(fromQuietened[window] * up));

        if (expected > loud)
            worstLoud = std::max(worstLoud, off(atFullLevel[window]));

        if (expected > read)
            worstRead = std::max(worstRead, off(atFullLevel[window]));
    }

    EXPECT_LE(worstQuietened, 1.0e-12);
    EXPECT_LE(worstLoud, 1.0e-6);
    EXPECT_LE(worstRead, 1.0e-4); // under 0.0005 dB
    std::printf("%s: worst relative difference %.3g given the unity render's input; at full level %.3g above "
                "-60 dB, %.3g above -90 dB\n",
                c.name, worstQuietened, worstLoud, worstRead);
}

INSTANTIATE_TEST_SUITE_P(AgainstTheUnityRender, UnlimitedOutput,
                         ::testing::Values(UnlimitedCase{"Stereo44k", 44100.0, 2, 512},
                                           UnlimitedCase{"Stereo96k", 96000.0, 2, 512},
                                           UnlimitedCase{"MonoOddBlocks48k", 48000.0, 1, 333},
                                           UnlimitedCase{"Stereo22kLookAheadsApart", 22050.0, 2, 1024}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
