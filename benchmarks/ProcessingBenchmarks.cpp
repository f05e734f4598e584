// How much of one core the limiter takes: per call in the core, against the literal
// reference core on the same input, and per host block through the processor in both
// paths. "realtime" is how many times faster than real time one instance runs on one core;
// the summary after the table gives how many times cheaper the core is than the reference.

#include "PluginProcessor.h"
#include "ReferenceCore.h"
#include "SummaryReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

// Two partials and a decaying burst, peaking near 1.4 before any gain.
double musicLike(int channel, double t)
{
    return 0.7 * std::sin(twoPi * 98.0 * t) + 0.4 * std::sin(twoPi * (660.0 + channel) * t) +
           0.3 * std::exp(-6.0 * std::fmod(t, 0.5)) * std::sin(twoPi * 2500.0 * t);
}

void fillMusicLike(juce::AudioBuffer<float>& buffer, double rate)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(ch, i, (float)musicLike(ch, i / rate));
}

//==============================================================================
// The core at 48 kHz, or at 192 kHz in true-peak mode as the processor runs it there, with
// +9 dB of input gain so that it limits by up to about 12 dB.
constexpr int callsPerIteration = 4800;

template <typename Core> void coreCalls(benchmark::State& state)
{
    const bool truePeak = state.range(0) != 0;
    const bool autoSoftness = state.range(1) != 0;
    const double rate = truePeak ? 192000.0 : 48000.0;
    const int lookAhead = 1440, lookAheadOversampled = 5760;

    const int length = (int)rate; // one second, looped
    std::vector<double> input[2];

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            input[ch].push_back(musicLike(ch, i / rate));

    Core core;
    core.prepare(lookAheadOversampled, 192000);
    int position = 0;

    for (auto _ : state)
    {
        for (int n = 0; n < callsPerIteration; ++n)
        {
            double out1, out2;
            core.DoProcess(input[0][(size_t)position], input[1][(size_t)position], &out1, &out2, rate, 0.5,
                           0.2, 0.995, false, autoSoftness, truePeak, false, lookAhead, lookAheadOversampled);
            benchmark::DoNotOptimize(out1);
            benchmark::DoNotOptimize(out2);
            position = position + 1 < length ? position + 1 : 0;
        }
    }

    state.SetItemsProcessed(state.iterations() * callsPerIteration);
    state.counters["per_call"] = benchmark::Counter(
        callsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void coreProduction(benchmark::State& state)
{
    coreCalls<CDSP>(state);
}

void coreReference(benchmark::State& state)
{
    coreCalls<ReferenceCore>(state);
}

//==============================================================================
void processorBlock(benchmark::State& state)
{
    const double rate = (double)state.range(0);
    const int blockSize = (int)state.range(1);
    const bool truePeak = state.range(2) != 0;

    KorvaneAudioProcessor processor;
    processor.dbMain->setValueNotifyingHost(0.6f);
    processor.dbASC->setValueNotifyingHost(1.0f);
    processor.dbTP->setValueNotifyingHost(truePeak ? 1.0f : 0.0f);
    processor.setRateAndBufferSizeDetails(rate, blockSize);
    processor.prepareToPlay(rate, blockSize);

    juce::AudioBuffer<float> source(2, (int)rate), block(2, blockSize);
    fillMusicLike(source, rate);
    juce::MidiBuffer midi;
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, source, ch, position, blockSize);

        position = (position + blockSize) % ((int)rate - blockSize);
        processor.processBlock(block, midi);
        benchmark::ClobberMemory();
    }

    const double samples = (double)state.iterations() * blockSize;
    state.SetItemsProcessed((int64_t)samples);
    state.counters["realtime"] =
        benchmark::Counter(samples / rate, benchmark::Counter::kIsRate); // seconds of audio per second
}

//==============================================================================
// After the table, the reference's time over the production core's for every core workload that
// ran in both forms (the same number of calls per iteration).
class CoreSpeedUp : public SummaryReporter
{
    void keep(const Run& run) override
    {
        times[run.run_name.args][run.run_name.function_name] = run.GetAdjustedRealTime();
    }

    void printSummary() override
    {
        bool header = false;

        for (const auto& [workload, forms] : times)
        {
            if (forms.count("coreProduction") == 0 || forms.count("coreReference") == 0)
                continue;

            if (!header)
                std::printf("\nCore speed-up (reference time / production time, same input):\n");

            header = true;
            std::printf("  %-32s %6.2fx\n", workload.c_str(),
                        forms.at("coreReference") / forms.at("coreProduction"));
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times;
};
} // namespace

BENCHMARK(coreProduction)->ArgNames({"truePeak", "asc"})->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(coreReference)->ArgNames({"truePeak", "asc"})->ArgsProduct({{0, 1}, {0, 1}});

BENCHMARK(processorBlock)
    ->ArgNames({"rate", "block", "truePeak"})
    ->ArgsProduct({{44100, 48000, 96000, 192000}, {512}, {0, 1}})
    ->Args({48000, 64, 1})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);

    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    CoreSpeedUp reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
