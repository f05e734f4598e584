// The songs that the renderer is measured and benchmarked on: the same bits on every run, each
// as long as it says, peaking where it says, and as loud against the others as it is meant to be.

#include "RenderToolFixture.h"
#include "demo/Songs.h"

#include <cmath>
#include <map>

namespace
{
using namespace korvane::render::demo;

constexpr double sampleRate = 44100.0;

struct Loudness
{
    double integratedLufs = 0.0, rangeLu = 0.0;
};

// Integrated loudness and loudness range only: true peaks would take most of the test's time.
Loudness loudnessOf(const juce::AudioBuffer<float>& samples)
{
    auto* state = ebur128_init(2, (unsigned long)sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    std::vector<float> interleaved((size_t)samples.getNumSamples() * 2);

    for (int i = 0; i < samples.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            interleaved[(size_t)(2 * i + channel)] = samples.getSample(channel, i);

    ebur128_add_frames_float(state, interleaved.data(), (size_t)samples.getNumSamples());
    Loudness loudness;
    ebur128_loudness_global(state, &loudness.integratedLufs);
    ebur128_loudness_range(state, &loudness.rangeLu);
    ebur128_destroy(&state);
    return loudness;
}

TEST(Songs, SameBitsOnEveryRun)
{
    for (auto song : songPresets())
    {
        song.seconds = 6.0;
        EXPECT_TRUE(sameSamples(synthesiseSong(song, sampleRate), synthesiseSong(song, sampleRate)))
            << song.name;
    }
}

TEST(Songs, PresetsHaveTheirLengthPeakAndLoudness)
{
    std::map<std::string, Loudness> figures;

    for (const auto& song : songPresets())
    {
        ASSERT_TRUE(findSong(song.name)) << song.name;
        const auto samples = synthesiseSong(song, sampleRate);
        ASSERT_EQ(samples.getNumChannels(), 2);
        EXPECT_EQ(samples.getNumSamples(), (int)std::ceil(song.seconds * sampleRate)) << song.name;
        EXPECT_NEAR(juce::Decibels::gainToDecibels(samples.getMagnitude(0, samples.getNumSamples())),
                    song.peakDbfs, 0.01)
            << song.name;
        figures[song.name] = loudnessOf(samples);
    }

    // A dense mix and a dynamic one, as their names say.
    const auto& dense = figures["dense"];
    const auto& dynamic = figures["dynamic"];
    EXPECT_GE(dense.integratedLufs, -12.0);
    EXPECT_LE(dense.integratedLufs, -9.5);
    EXPECT_NEAR(dynamic.integratedLufs, -20.0, 1.5);
    EXPECT_GT(dynamic.rangeLu, dense.rangeLu + 8.0);

    // The album, from the ballad (quieter still than the dynamic mix) to the loud single.
    EXPECT_LT(figures["ballad"].integratedLufs, dynamic.integratedLufs - 1.0);
    const char* quietToLoud[] = {"ballad", "closer", "midtempo", "single"};

    for (int i = 0; i + 1 < 4; ++i)
        EXPECT_GT(figures[quietToLoud[i + 1]].integratedLufs, figures[quietToLoud[i]].integratedLufs + 2.0)
            << quietToLoud[i + 1] << " against " << quietToLoud[i];
}

TEST(Songs, SongsThatCannotPlayGiveSilenceOrNothing)
{
    Song empty;
    empty.seconds = 2.0;
    Song noBars = *findSong("dense");
    noBars.seconds = 2.0;

    for (auto& section : noBars.sections)
        section.bars = 0;

    Song noTempo = noBars;
    noTempo.sections = findSong("dense")->sections;
    noTempo.tempo = 0.0;
    Song noLength = *findSong("single");
    noLength.seconds = -1.0;

    struct Case
    {
        const char* what;
        Song song;
        double sampleRate;
        int expectedSamples;
    };

    const Case cases[] = {
        {"no sections", empty, sampleRate, (int)(2.0 * sampleRate)},
        {"sections of no bars", noBars, sampleRate, (int)(2.0 * sampleRate)},
        {"no tempo", noTempo, sampleRate, (int)(2.0 * sampleRate)},
        {"no length", noLength, sampleRate, 0},
        {"no sample rate", *findSong("single"), std::nan(""), 0},
    };

    for (const auto& test : cases)
    {
        const auto samples = synthesiseSong(test.song, test.sampleRate);
        EXPECT_EQ(samples.getNumChannels(), 2) << test.what;
        EXPECT_EQ(samples.getNumSamples(), test.expectedSamples) << test.what;
        EXPECT_EQ(samples.getMagnitude(0, samples.getNumSamples()), 0.0f) << test.what;
    }
}
} // namespace
