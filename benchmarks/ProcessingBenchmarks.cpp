// How much of one core the limiter takes: per sample in the core, and per host block
// through the processor in both paths. "realtime" is how many times faster than real time
// one instance runs on one core.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
void fillMusicLike(juce::AudioBuffer<float>& buffer, double rate, int offset)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = (offset + i) / rate;
            buffer.setSample(
                ch, i,
                (float)(0.7 * std::sin(2 * 3.14159265 * 98.0 * t) +
                        0.4 * std::sin(2 * 3.14159265 * (660.0 + ch) * t) +
                        0.3 * std::exp(-6.0 * std::fmod(t, 0.5)) * std::sin(2 * 3.14159265 * 2500 * t)));
        }
}

void coreSample(benchmark::State& state)
{
    CDSP core;
    core.prepare(5760, 192000);
    double phase = 0.0;

    for (auto _ : state)
    {
        double a = 1.5 * std::sin(phase), b = 1.2 * std::cos(phase);
        phase += 0.0131;
        core.DoProcess(a, b, &a, &b, 48000.0, 0.5, 0.2, 0.995, false, true, false, false, 1440, 5760);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }

    state.SetItemsProcessed(state.iterations());
}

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
    fillMusicLike(source, rate, 0);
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
} // namespace

BENCHMARK(coreSample);
BENCHMARK(processorBlock)
    ->ArgNames({"rate", "block", "truePeak"})
    ->Args({44100, 512, 0})
    ->Args({44100, 512, 1})
    ->Args({48000, 64, 1})
    ->Args({96000, 512, 1})
    ->Args({192000, 1024, 1})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
