#pragma once

#include "Parameters.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace korvane::test
{
using Channels = std::vector<std::vector<float>>;

// The processor's settings apart from the enable switch, as a test gives them and as the core is
// handed them for a block.
struct BlockSettings
{
    float main = 0.0f;
    float softness = 0.0f;
    float output = (float)korvane::parameters::output.defaultValue;
    bool autoSoftness = false;
    bool monitor = false;
    bool truePeak = false;
};

// Sets the parameters through their objects, as a host does. One that holds the value already
// is left as it is: the output's default is held unsnapped, and setting it would snap it.
inline void apply(KorvaneAudioProcessor& processor, const BlockSettings& settings)
{
    auto setFloat = [](juce::AudioParameterFloat& parameter, float value)
    {
        if (parameter.get() != value)
            parameter.setValueNotifyingHost(value);
    };
    auto setSwitch = [](juce::AudioParameterBool& parameter, bool on)
    {
        if (parameter.get() != on)
            parameter.setValueNotifyingHost(on ? 1.0f : 0.0f);
    };

    setFloat(*processor.dbMain, settings.main);
    setFloat(*processor.dbSoftness, settings.softness);
    setFloat(*processor.dbOutput, settings.output);
    setSwitch(*processor.dbASC, settings.autoSoftness);
    setSwitch(*processor.dbMonitor, settings.monitor);
    setSwitch(*processor.dbTP, settings.truePeak);
}

// The values the parameters hold now, snapped to their steps: what the core is handed.
inline BlockSettings settingsOf(const KorvaneAudioProcessor& processor)
{
    BlockSettings settings;
    settings.main = processor.dbMain->get();
    settings.softness = processor.dbSoftness->get();
    settings.output = processor.dbOutput->get();
    settings.autoSoftness = processor.dbASC->get();
    settings.monitor = processor.dbMonitor->get();
    settings.truePeak = processor.dbTP->get();
    return settings;
}

inline void prepare(KorvaneAudioProcessor& processor, double rate, int blockSize)
{
    processor.setRateAndBufferSizeDetails(rate, blockSize);
    processor.prepareToPlay(rate, blockSize);
}

// Processor tests: `processor` is a fresh instance; tests that compare instances or go through
// several settings make further ones, prepared, with `preparedWith`.
struct Processor : ::testing::Test
{
    KorvaneAudioProcessor processor;

    KorvaneAudioProcessor& preparedWith(const BlockSettings& settings, double rate, int blockSize)
    {
        auto& instance = *instances.emplace_back(std::make_unique<KorvaneAudioProcessor>());
        apply(instance, settings);
        prepare(instance, rate, blockSize);
        return instance;
    }

    // Sets a parameter to a value in its own range, as a host does.
    static void set(juce::RangedAudioParameter* parameter, float value)
    {
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

private:
    std::vector<std::unique_ptr<KorvaneAudioProcessor>> instances;
};

// Runs the whole signal through the float entry point in blocks of the given size.
inline Channels render(KorvaneAudioProcessor& processor, Channels signal, int blockSize)
{
    const int numChannels = (int)signal.size();
    const int length = (int)signal[0].size();
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min(blockSize, length - start);
        std::vector<float*> pointers;

        for (auto& channel : signal)
            pointers.push_back(channel.data() + start);

        juce::AudioBuffer<float> block(pointers.data(), numChannels, n);
        processor.processBlock(block, midi);
    }

    return signal;
}

inline Channels impulse(int numChannels, int length, int at, float value)
{
    Channels signal((size_t)numChannels, std::vector<float>((size_t)length, 0.0f));

    for (auto& channel : signal)
        channel[(size_t)at] = value;

    return signal;
}

// A loud, music-like test signal: two partials and a decaying burst, well over full scale.
inline Channels loudSignal(int numChannels, int length, double rate, float gain = 1.0f)
{
    Channels signal((size_t)numChannels, std::vector<float>((size_t)length));

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            const double burst = std::exp(-8.0 * std::fmod(t, 0.25)) * std::sin(2 * 3.14159265 * 3100.0 * t);
            signal[(size_t)ch][(size_t)i] =
                gain * (float)(0.6 * std::sin(2 * 3.14159265 * (110.0 + 3 * ch) * t) +
                               0.3 * std::sin(2 * 3.14159265 * 440.0 * t) + 0.5 * burst);
        }

    return signal;
}
} // namespace korvane::test
