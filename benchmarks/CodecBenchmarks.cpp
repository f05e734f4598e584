// How long the codec check takes on a four-minute 44.1 kHz stereo master: each codec's round
// trip alone, and all four on their own threads as korvane-render runs them. The master is dense
// and hot (noise under partials, clipped just under full scale), which costs the encoders the
// most bits.

#include "codecs/RoundTrip.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace korvane::render::codecs;

constexpr double masterRate = 44100.0;
constexpr int masterSeconds = 240;

const juce::AudioBuffer<float>& master()
{
    static const auto buffer = []
    {
        juce::AudioBuffer<float> samples(2, (int)masterRate * masterSeconds);
        juce::Random random(0x6b6f7276);
        constexpr double twoPi = juce::MathConstants<double>::twoPi;

        for (int channel = 0; channel < 2; ++channel)
        {
            float low = 0.0f;

            for (int i = 0; i < samples.getNumSamples(); ++i)
            {
                const double t = i / masterRate;
                low += 0.05f * (random.nextFloat() * 2.0f - 1.0f - low); // noise leaning to the lows
                const auto partials = 0.6 * std::sin(twoPi * 55.0 * t) +
                                      0.3 * std::sin(twoPi * (440.0 + channel) * t) +
                                      0.3 * std::exp(-8.0 * std::fmod(t, 0.5)) * std::sin(twoPi * 3000.0 * t);
                samples.setSample(channel, i,
                                  juce::jlimit(-0.98f, 0.98f, (float)(1.4 * (partials + 2.0 * low))));
            }
        }

        return samples;
    }();

    return buffer;
}

void oneCodec(benchmark::State& state)
{
    const auto codec = (Codec)state.range(0);
    const CodecChoice choice{codec, defaultKbps(codec)};
    state.SetLabel(describe(choice).toStdString());

    for (auto _ : state)
        benchmark::DoNotOptimize(roundTrip(master(), masterRate, choice));

    state.counters["realtime"] =
        benchmark::Counter(masterSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void allCodecsOnThreads(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(roundTrips(master(), masterRate, defaultChoices()));

    state.counters["realtime"] =
        benchmark::Counter(masterSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(oneCodec)
    ->ArgName("codec")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(allCodecsOnThreads)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
