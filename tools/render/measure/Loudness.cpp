#include "measure/Loudness.h"

#include "ToolError.h"
#include "measure/Decibels.h"

#include <cmath>
#include <limits>

namespace korvane::render::measure
{
namespace
{
constexpr double silence = -std::numeric_limits<double>::infinity();
}

LoudnessMeter::LoudnessMeter(int numChannels, double sampleRate)
    : state(ebur128_init((unsigned int)numChannels, (unsigned long)std::lround(sampleRate),
                         EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S |
                             EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK)),
      oversampled(numChannels, sampleRate), hopFrames((size_t)std::lround(sampleRate * hopSeconds)),
      maxMomentary(silence), maxShortTerm(silence)
{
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
    // In slices, so that a whole song at once needs no copy of its size (nor eight times that
    // in the oversampler).
    const int numChannels = buffer.getNumChannels();

    for (int done = 0; done < numSamples; done += sliceFrames)
    {
        const int count = juce::jmin(sliceFrames, numSamples - done);
        interleaved.resize((size_t)(count * numChannels));

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float* samples = buffer.getReadPointer(channel, start + done);

            for (int i = 0; i < count; ++i)
                interleaved[(size_t)(i * numChannels + channel)] = samples[i];
        }

        addInterleaved(interleaved.data(), (size_t)count);
    }
}

void LoudnessMeter::addInterleaved(const float* frames, size_t numFrames)
{
    oversampled.add(frames, numFrames);

    // The momentary and short-term windows are read at the end of every hop.
    while (numFrames > 0)
    {
        const size_t count = std::min(numFrames, hopFrames - framesIntoHop);
        ebur128_add_frames_float(state, frames, count);
        frames += count * state->channels;
        numFrames -= count;
        framesIntoHop += count;

        if (framesIntoHop == hopFrames)
        {
            framesIntoHop = 0;
            double momentary = silence, shortTermNow = silence;
            ebur128_loudness_momentary(state, &momentary);
            ebur128_loudness_shortterm(state, &shortTermNow);
            maxMomentary = std::max(maxMomentary, momentary);
            maxShortTerm = std::max(maxShortTerm, shortTermNow);
            shortTerm.push_back((float)shortTermNow);
        }
    }
}

Loudness LoudnessMeter::result()
{
    Loudness loudness;
    ebur128_loudness_global(state, &loudness.integratedLufs);
    ebur128_loudness_range(state, &loudness.rangeLu);
    loudness.maxMomentaryLufs = maxMomentary;
    loudness.maxShortTermLufs = maxShortTerm;

    double samplePeak = 0.0, truePeak = 0.0;

    for (unsigned int channel = 0; channel < state->channels; ++channel)
    {
        double peak = 0.0;
        ebur128_sample_peak(state, channel, &peak);
        samplePeak = std::max(samplePeak, peak);
        ebur128_true_peak(state, channel, &peak);
        truePeak = std::max(truePeak, peak);
    }

    loudness.samplePeakDbfs = decibels::fromGain(samplePeak);
    loudness.truePeakDbtp = decibels::fromGain(truePeak);
    loudness.oversampledPeakDbtp = oversampled.peakDbtp();
    return loudness;
}

double LoudnessMeter::combinedIntegratedLufs(const std::vector<LoudnessMeter*>& meters)
{
    std::vector<ebur128_state*> states;

    for (auto* meter : meters)
        states.push_back(meter->state);

    double loudness = silence;
    ebur128_loudness_global_multiple(states.data(), states.size(), &loudness);
    return loudness;
}

Loudness LoudnessMeter::combined(const std::vector<LoudnessMeter*>& meters)
{
    Loudness programme;
    programme.maxMomentaryLufs = programme.maxShortTermLufs = programme.samplePeakDbfs =
        programme.truePeakDbtp = programme.oversampledPeakDbtp = silence;

    for (auto* meter : meters)
    {
        const auto one = meter->result();
        programme.maxMomentaryLufs = std::max(programme.maxMomentaryLufs, one.maxMomentaryLufs);
        programme.maxShortTermLufs = std::max(programme.maxShortTermLufs, one.maxShortTermLufs);
        programme.samplePeakDbfs = std::max(programme.samplePeakDbfs, one.samplePeakDbfs);
        programme.truePeakDbtp = std::max(programme.truePeakDbtp, one.truePeakDbtp);
        programme.oversampledPeakDbtp = std::max(programme.oversampledPeakDbtp, one.oversampledPeakDbtp);
    }

    std::vector<ebur128_state*> states;

    for (auto* meter : meters)
        states.push_back(meter->state);

    programme.integratedLufs = programme.rangeLu = silence;
    ebur128_loudness_global_multiple(states.data(), states.size(), &programme.integratedLufs);
    ebur128_loudness_range_multiple(states.data(), states.size(), &programme.rangeLu);
    return programme;
}

Loudness measure(const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    LoudnessMeter meter(buffer.getNumChannels(), sampleRate);
    meter.add(buffer, 0, buffer.getNumSamples());
    return meter.result();
}
} // namespace korvane::render::measure
