// korvane-render's meters on four minutes of stereo at 44.1 kHz (the demo mix, repeated), each
// on one core: the full meter that reports give, the same figures from libebur128's and
// libsoxr's calls made plainly (as the meter once made them), the decision meter of a search
// for a target, and the unlimited true-peak output that gain reduction is read against, worked
// out in process and rendered through the built bundle at unity. "realtime" is how many
// seconds of audio one run measures per second of wall time.

#include "ReferenceLoudness.h"
#include "demo/Demo.h"
#include "host/HostedRender.h"
#include "measure/DecisionMeter.h"
#include "measure/Loudness.h"
#include "measure/Timeline.h"
#include "measure/UnlimitedOutput.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

namespace
{
using namespace korvane::render;

constexpr double sampleRate = 44100.0;
constexpr double songSeconds = 240.0;

const juce::AudioBuffer<float>& song()
{
    static const juce::AudioBuffer<float> audio = []
    {
        const auto demo = demo::synthesiseDemo(sampleRate);
        juce::AudioBuffer<float> whole(2, (int)(songSeconds * sampleRate));

        for (int position = 0; position < whole.getNumSamples(); position += demo.getNumSamples())
        {
            const int count = juce::jmin(demo.getNumSamples(), whole.getNumSamples() - position);

            for (int channel = 0; channel < 2; ++channel)
                whole.copyFrom(channel, position, demo, channel, 0, count);
        }

        return whole;
    }();

    return audio;
}

void reportSpeed(benchmark::State& state)
{
    state.counters["realtime"] =
        benchmark::Counter(songSeconds * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// Fed in the slices a render hands over.
template <typename Meter> void feed(Meter& meter, const juce::AudioBuffer<float>& audio)
{
    constexpr int slice = measure::LoudnessMeter::sliceFrames;

    for (int position = 0; position < audio.getNumSamples(); position += slice)
        meter.add(audio, position, juce::jmin(slice, audio.getNumSamples() - position));
}

void fullMeter(benchmark::State& state)
{
    const auto& audio = song();

    for (auto _ : state)
    {
        measure::LoudnessMeter meter(2, sampleRate);
        feed(meter, audio);
        benchmark::DoNotOptimize(meter.result());
    }

    reportSpeed(state);
}

// A whole buffer at once, the eight-times peak on a second thread.
void wholeBufferOnTwoThreads(benchmark::State& state)
{
    const auto& audio = song();

    for (auto _ : state)
        benchmark::DoNotOptimize(measure::measure(audio, sampleRate));

    reportSpeed(state);
}

void plainCalls(benchmark::State& state)
{
    const auto& audio = song();

    for (auto _ : state)
        benchmark::DoNotOptimize(korvane::test::referenceLoudness(audio, sampleRate));

    reportSpeed(state);
}

void decisionMeter(benchmark::State& state)
{
    const auto& audio = song();

    for (auto _ : state)
    {
        measure::DecisionMeter meter(2, sampleRate, state.range(0) != 0);
        feed(meter, audio);
        benchmark::DoNotOptimize(meter.result());
    }

    reportSpeed(state);
}

void unlimitedInProcess(benchmark::State& state)
{
    const auto& audio = song();

    for (auto _ : state)
        benchmark::DoNotOptimize(measure::unlimitedEnergies(
            audio, sampleRate, measure::RenderTimeline::framesPerWindow(sampleRate)));

    reportSpeed(state);
}

// The unity render through the built bundle, in true-peak mode.
void unityRender(benchmark::State& state)
{
    const auto& audio = song();
    host::HostedLimiter limiter{juce::File(KORVANE_VST3_BUNDLE)};
    const host::RenderSetup setup{limiter, 512, {}, nullptr};
    host::EffectiveSettings settings;
    settings.truePeak = true;

    for (auto _ : state)
        benchmark::DoNotOptimize(host::unlimitedEnergies(
            setup, settings, sampleRate, 2, audio.getNumSamples(),
            measure::RenderTimeline::framesPerWindow(sampleRate), host::readFrom(audio)));

    reportSpeed(state);
}
} // namespace

BENCHMARK(fullMeter)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(wholeBufferOnTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(plainCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(decisionMeter)
    ->ArgName("fourTimesPeak")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK(unlimitedInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(unityRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The plug-in is made on the message thread, which this one is.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);

    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
