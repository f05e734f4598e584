/*
 * Wraps a libebur128 state so that audio held in JUCE buffers can be measured in blocks. The
 * constructor creates the state, add may be called any number of times, and result reports the
 * integrated loudness, the loudness range and the highest sample and true peaks found on any
 * channel. measure runs all three steps over one whole buffer.
 */
#include "Loudness.h"

#include "CommandLine.h"

#include <cmath>

namespace korvane::render
{
LoudnessMeter::LoudnessMeter(int numChannels, double sampleRate)
    : state(
          ebur128_init((unsigned int)numChannels, (unsigned long)std::lround(sampleRate),
                       EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK))
{
    // A null state from ebur128_init is reported as a ToolError, so a meter never exists without
    // one.
    if (state == nullptr)
        throw ToolError("cannot measure loudness of " + juce::String(numChannels) + " channels at " +
                        juce::String(sampleRate) + " Hz");
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy(&state);
}

void LoudnessMeter::add(const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    const int numChannels = buffer.getNumChannels();
    // libebur128 takes interleaved frames. For two channels and three samples the order is L0 R0
    // L1 R1 L2 R2, and the vector is reused from call to call.
    interleaved.resize((size_t)(numSamples * numChannels));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const float* samples = buffer.getReadPointer(channel, start);

        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t)(i * numChannels + channel)] = samples[i];
    }

    ebur128_add_frames_float(state, interleaved.data(), (size_t)numSamples);
}

Loudness LoudnessMeter::result() const
{
    Loudness loudness;
    ebur128_loudness_global(state, &loudness.integratedLufs);
    ebur128_loudness_range(state, &loudness.rangeLu);

    double samplePeak = 0.0, truePeak = 0.0;

    for (unsigned int channel = 0; channel < state->channels; ++channel)
    {
        double peak = 0.0;
        ebur128_sample_peak(state, channel, &peak);
        samplePeak = std::max(samplePeak, peak);
        ebur128_true_peak(state, channel, &peak);
        truePeak = std::max(truePeak, peak);
    }

    // Peaks are linear. A silent input gives 0, and log10(0) is minus infinity, the value Loudness
    // uses for silence.
    loudness.samplePeakDbfs = 20.0 * std::log10(samplePeak);
    loudness.truePeakDbtp = 20.0 * std::log10(truePeak);
    return loudness;
}

Loudness measure(const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    LoudnessMeter meter(buffer.getNumChannels(), sampleRate);
    meter.add(buffer, 0, buffer.getNumSamples());
    return meter.result();
}
} // namespace korvane::render
