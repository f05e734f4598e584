// korvane-render's meters against libebur128's and libsoxr's own calls made plainly
// (ReferenceLoudness.h), on signals that take each figure to its edges: silence, a sine, a loud
// limited signal, a mix whose gating matters, audio shorter than the 3 s short-term window
// and none at all, a last sample louder than the rest, mono and stereo, at 44.1, 48 and 96 kHz,
// at 192 kHz, where libebur128 does not interpolate, and at 11.025 kHz, where it cannot read a
// window of one hop.

#include "ReferenceLoudness.h"
#include "demo/Demo.h"
#include "measure/DecisionMeter.h"
#include "measure/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
using namespace korvane::render;
using korvane::test::referenceLoudness;

enum class Signal
{
    silence,
    sine,
    sineThenClick, // the loudest sample last, where libebur128's interpolator has not reached it
    limited,
    demoMix
};

struct SignalCase
{
    const char* name;
    Signal signal;
    double sampleRate;
    int numChannels;
    double seconds;
};

juce::AudioBuffer<float> make(const SignalCase& c)
{
    constexpr double twoPi = 6.283185307179586;

    if (c.signal == Signal::demoMix)
        return demo::synthesiseDemo(c.sampleRate);

    juce::AudioBuffer<float> audio(c.numChannels, (int)std::lround(c.seconds * c.sampleRate));
    audio.clear();

    for (int channel = 0; channel < c.numChannels; ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double t = i / c.sampleRate;
            double sample = 0.0;

            if (c.signal == Signal::sine || c.signal == Signal::sineThenClick)
                sample = 0.125 * std::sin(twoPi * 997.0 * t + channel);
            else if (c.signal == Signal::limited) // driven hard into a soft clip, peaks just under 0 dBFS
                sample = 0.98 * std::tanh(6.0 *
                                          (0.6 * std::sin(twoPi * 55.0 * t) +
                                           0.4 * std::sin(twoPi * (3001.0 + 7.0 * channel) * t)) *
                                          (0.5 + 0.5 * std::sin(twoPi * 0.7 * t)));

            audio.setSample(channel, i, (float)sample);
        }

    if (c.signal == Signal::sineThenClick)
        audio.setSample(c.numChannels - 1, audio.getNumSamples() - 1, -0.9f);

    return audio;
}

// The same figure, or both silence.
::testing::AssertionResult within(double expected, double actual, double tolerance)
{
    if (expected == actual || std::abs(expected - actual) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure()
           << actual << " where " << expected << " was expected (within " << tolerance << ")";
}

class Meters : public ::testing::TestWithParam<SignalCase>
{
};

// Every figure libebur128 or libsoxr works out is the same to the bit; the momentary and
// short-term loudness, whose sums the meter adds in another order, within 1e-9 LU, and the
// short-term history as the same single-precision value (at most 4 float steps apart).
TEST_P(Meters, GiveTheFiguresOfLibebur128AndLibsoxrCalledPlainly)
{
    const auto& c = GetParam();
    const auto audio = make(c);
    const auto reference = referenceLoudness(audio, c.sampleRate);

    // In pieces that do not line up with the meter's slices nor its hops.
    measure::LoudnessMeter meter(audio.getNumChannels(), c.sampleRate);

    for (int start = 0; start < audio.getNumSamples(); start += 7000)
        meter.add(audio, start, std::min(7000, audio.getNumSamples() - start));

    const auto figures = meter.result();
    const auto& expected = reference.figures;

    EXPECT_EQ(figures.integratedLufs, expected.integratedLufs);
    EXPECT_EQ(figures.rangeLu, expected.rangeLu);
    EXPECT_EQ(figures.samplePeakDbfs, expected.samplePeakDbfs);
    EXPECT_EQ(figures.truePeakDbtp, expected.truePeakDbtp);
    EXPECT_EQ(figures.oversampledPeakDbtp, expected.oversampledPeakDbtp);
    EXPECT_TRUE(within(expected.maxMomentaryLufs, figures.maxMomentaryLufs, 1.0e-9));
    EXPECT_TRUE(within(expected.maxShortTermLufs, figures.maxShortTermLufs, 1.0e-9));

    const auto& history = meter.shortTermHistory();
    ASSERT_EQ(history.size(), reference.shortTerm.size());

    for (size_t hop = 0; hop < history.size(); ++hop)
        if (history[hop] != reference.shortTerm[hop])
            EXPECT_FLOAT_EQ(history[hop], reference.shortTerm[hop]) << "hop " << hop;

    // A whole buffer at once, its eight-times peak on a second thread, reads the same.
    std::vector<float> wholeHistory;
    const auto whole = measure::measure(audio, c.sampleRate, &wholeHistory);
    EXPECT_EQ(whole.integratedLufs, figures.integratedLufs);
    EXPECT_EQ(whole.rangeLu, figures.rangeLu);
    EXPECT_EQ(whole.maxMomentaryLufs, figures.maxMomentaryLufs);
    EXPECT_EQ(whole.maxShortTermLufs, figures.maxShortTermLufs);
    EXPECT_EQ(whole.samplePeakDbfs, figures.samplePeakDbfs);
    EXPECT_EQ(whole.truePeakDbtp, figures.truePeakDbtp);
    EXPECT_EQ(whole.oversampledPeakDbtp, figures.oversampledPeakDbtp);
    EXPECT_EQ(wholeHistory, history);

    // The decision meter's figures are the full meter's, to the bit.
    for (const bool fourTimesPeak : {false, true})
    {
        measure::DecisionMeter decision(audio.getNumChannels(), c.sampleRate, fourTimesPeak);
        decision.add(audio, 0, audio.getNumSamples());
        const auto decided = decision.result();

        EXPECT_EQ(decided.integratedLufs, expected.integratedLufs);
        EXPECT_EQ(decided.oversampledPeakDbtp, expected.oversampledPeakDbtp);

        if (fourTimesPeak)
        {
            EXPECT_EQ(decided.truePeakDbtp, expected.truePeakDbtp);
            EXPECT_EQ(decided.strictTruePeakDbtp(), expected.strictTruePeakDbtp());
        }
        else
        {
            EXPECT_TRUE(std::isnan(decided.truePeakDbtp));
            EXPECT_EQ(decided.strictTruePeakDbtp(), expected.oversampledPeakDbtp);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Meters,
    ::testing::Values(SignalCase{"SilenceStereo44k", Signal::silence, 44100.0, 2, 5.0},
                      SignalCase{"SineStereo48k", Signal::sine, 48000.0, 2, 8.0},
                      SignalCase{"LimitedStereo96k", Signal::limited, 96000.0, 2, 6.0},
                      SignalCase{"LimitedMono48k", Signal::limited, 48000.0, 1, 5.0},
                      SignalCase{"DemoMixStereo44k", Signal::demoMix, 44100.0, 2, 0.0},
                      SignalCase{"ShortSineMono44k", Signal::sine, 44100.0, 1, 2.5},
                      SignalCase{"NothingStereo44k", Signal::silence, 44100.0, 2, 0.0},
                      SignalCase{"SineMono11k", Signal::sine, 11025.0, 1, 5.0},
                      SignalCase{"SineThenClickStereo44k", Signal::sineThenClick, 44100.0, 2, 1.0},
                      SignalCase{"SineThenClickStereo96k", Signal::sineThenClick, 96000.0, 2, 1.0},
                      SignalCase{"SineThenClickStereo192k", Signal::sineThenClick, 192000.0, 2, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The vectorised scan against std::max, at every length round its blocks of 16 and 4, with
// negative values, zeros of both signs and NaNs (which are passed over).
TEST(LargestMagnitude, IsTheLargestAbsoluteValueWithNaNsPassedOver)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> values(-2.0f, 2.0f);

    for (size_t length = 0; length <= 70; ++length)
    {
        for (const bool withNaN : {false, true})
        {
            std::vector<float> samples(length);

            for (auto& sample : samples)
                sample = values(random);

            if (length > 0)
                samples[length / 2] = -0.0f;

            if (withNaN)
                for (size_t i = 0; i < length; i += 5)
                    samples[i] = std::numeric_limits<float>::quiet_NaN();

            float expected = 0.25f;

            for (const float sample : samples)
                expected = std::max(expected, std::abs(sample));

            EXPECT_EQ(measure::largestMagnitude(samples.data(), samples.size(), 0.25f), expected)
                << length << " samples" << (withNaN ? " with NaNs" : "");
        }
    }
}
} // namespace
