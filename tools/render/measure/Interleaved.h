#pragma once

// libebur128 takes its frames interleaved; the renders hand over channels apart.

#include "ToolError.h"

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

// Frames `start` to `start + numSamples` of `buffer`, which must have `numChannels` channels,
// handed to `take` in slices of at most `sliceFrames`: interleaved, as libebur128 takes them, and
// as a pointer per channel, as the peak meters do (`take(interleaved, channels, count)`). In
// slices, so that a whole song at once needs no copy of its size (nor eight times that in an
// oversampler).
template <typename Take>
void forEachSlice(const juce::AudioBuffer<float>& buffer, int start, int numSamples, int numChannels,
                  int sliceFrames, std::vector<float>& interleaved, std::vector<const float*>& channels,
                  Take&& take)
{
    if (buffer.getNumChannels() != numChannels)
        throw ToolError("a meter of " + juce::String(numChannels) + " channels was handed " +
                        juce::String(buffer.getNumChannels()));

    for (int done = 0; done < numSamples; done += sliceFrames)
    {
        const int count = juce::jmin(sliceFrames, numSamples - done);
        interleave(buffer, start + done, count, interleaved);
        take(interleaved.data(), channelsFrom(buffer, start + done, channels), (size_t)count);
    }
}
} // namespace korvane::render::measure
