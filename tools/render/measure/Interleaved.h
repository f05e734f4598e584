#pragma once

// libebur128 takes its frames interleaved; the renders hand over channels apart.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace korvane::render::measure
{
// Frames `start` to `start + count` of every channel, interleaved into `frames`.
inline void interleave(const juce::AudioBuffer<float>& buffer, int start, int count,
                       std::vector<float>& frames)
{
    const int numChannels = buffer.getNumChannels();
    frames.resize((size_t)count * (size_t)numChannels);
    float* out = frames.data();

    if (numChannels == 2)
    {
        const float* left = buffer.getReadPointer(0, start);
        const float* right = buffer.getReadPointer(1, start);

        for (int i = 0; i < count; ++i)
        {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }

        return;
    }

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const float* samples = buffer.getReadPointer(channel, start);

        for (int i = 0; i < count; ++i)
            out[i * numChannels + channel] = samples[i];
    }
}

// Pointers to frame `start` of every channel.
inline const float* const* channelsFrom(const juce::AudioBuffer<float>& buffer, int start,
                                        std::vector<const float*>& pointers)
{
    pointers.resize((size_t)buffer.getNumChannels());

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        pointers[(size_t)channel] = buffer.getReadPointer(channel, start);

    return pointers.data();
}
} // namespace korvane::render::measure
