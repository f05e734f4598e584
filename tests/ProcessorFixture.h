#pragma once

#include "PluginProcessor.h"

#include <vector>

namespace korvane::test
{
using Channels = std::vector<std::vector<float>>;

inline void prepare(KorvaneAudioProcessor& processor, double rate, int blockSize)
{
    processor.setRateAndBufferSizeDetails(rate, blockSize);
    processor.prepareToPlay(rate, blockSize);
}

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
