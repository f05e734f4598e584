#include "measure/UnlimitedOutput.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace korvane::render::measure
{
namespace
{
// The plug-in's own figures (its processor's prepareToPlay); the tests hold this code to the
// built bundle's unity render at the rates where they matter.
int lookAheadFor(double rate)
{
    return (int)std::round(30.0 * rate / 1000.0);
}

constexpr int maximumBlockCapacity = 1 << 16;
} // namespace

std::vector<double> unlimitedEnergies(const juce::AudioBuffer<float>& input, double sampleRate,
                                      int windowFrames, int blockSize)
{
    const int numChannels = input.getNumChannels();
    const juce::int64 length = input.getNumSamples();

    if (numChannels < 1 || length < 1 || windowFrames < 1 || !(sampleRate > 0.0))
        return {};

    const bool highRate = sampleRate >= 96000.0;
    const int ratio = highRate ? 2 : 4;
    const int block = juce::jlimit(1, maximumBlockCapacity, blockSize);

    // The core's ring delays by the look-ahead at the oversampled rate, the render is lined up
    // by the look-ahead at the file's rate: output frame p is up-sampled sample ratio * p + offset.
    const int offset = ratio * lookAheadFor(sampleRate) - lookAheadFor((int)(sampleRate * ratio));
    const juce::int64 lastUpsampled = ratio * (length - 1) + offset;
    const juce::int64 framesNeeded = lastUpsampled < 0 ? 0 : lastUpsampled / ratio + 1;

    juce::dsp::Oversampling<double> upsampler((size_t)numChannels, highRate ? 1 : 2,
                                              juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR,
                                              false, false);
    upsampler.initProcessing((size_t)block);
    juce::AudioBuffer<double> samples(numChannels, block);

    std::vector<double> energies;
    energies.reserve((size_t)(length / windowFrames + 1));
    double sum = 0.0;
    int framesInWindow = 0;
    juce::int64 frame = 0;

    const auto closeWindowAfterFrame = [&]
    {
        if (++framesInWindow == windowFrames)
        {
            energies.push_back(sum);
            sum = 0.0;
            framesInWindow = 0;
        }
    };

    // Frames from before the ring first filled are silence.
    for (; frame < length && ratio * frame + offset < 0; ++frame)
        closeWindowAfterFrame();

    for (juce::int64 position = 0; position < framesNeeded; position += block)
    {
        // In double precision, non-finite samples as silence, and silence after the input.
        const int count = (int)juce::jmin((juce::int64)block, framesNeeded - position);
        const int fromInput = (int)juce::jlimit((juce::int64)0, (juce::int64)count, length - position);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float* from = input.getReadPointer(channel) + position;
            double* to = samples.getWritePointer(channel);

            for (int i = 0; i < fromInput; ++i)
                to[i] = std::isfinite(from[i]) ? (double)from[i] : 0.0;

            std::fill(to + fromInput, to + count, 0.0);
        }

        const auto upsampled = upsampler.processSamplesUp(juce::dsp::AudioBlock<const double>(
            samples.getArrayOfReadPointers(), (size_t)numChannels, (size_t)count));
        const juce::int64 firstUpsampled = ratio * position, endUpsampled = ratio * (position + count);

        for (; frame < length && ratio * frame + offset < endUpsampled; ++frame)
        {
            const auto index = (size_t)(ratio * frame + offset - firstUpsampled);

            for (int channel = 0; channel < numChannels; ++channel)
            {
                const auto sample = (double)(float)upsampled.getChannelPointer((size_t)channel)[index];
                sum += sample * sample;
            }

            closeWindowAfterFrame();
        }
    }

    if (framesInWindow > 0)
        energies.push_back(sum);

    return energies;
}
} // namespace korvane::render::measure
