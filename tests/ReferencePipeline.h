#pragma once

#include "DSP.h"
#include "ProcessorFixture.h"
#include "ReferenceCore.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvane::test
{
inline CDSP::Meters takeMeters(CDSP& core)
{
    return core.takeMeters();
}

inline CDSP::Meters takeMeters(ReferenceCore& core)
{
    const CDSP::Meters meters{core.m_inputPeak, core.m_maxReduction};
    core.m_inputPeak = 0.0;
    core.m_maxReduction = 0.0;
    return meters;
}

// The processor's block path written out plainly around a given core, as the reference the
// processor must match: the float block in double precision with non-finite samples as
// silence, the core once per sample (in true-peak mode once per up-sampled sample, then plain
// decimation), and the meter values published after the block.
template <typename Core> class Pipeline
{
public:
    Pipeline(double rate, int maxBlockSize, bool monoLayout)
        : sampleRate(rate), ratio(rate >= 96000.0 ? 2 : 4), lookAhead(lookAheadFor(rate)),
          lookAheadOversampled(lookAheadFor((int)(rate * ratio))), mono(monoLayout),
          upsampler(2, ratio == 4 ? 2 : 1, juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR, false,
                    false),
          block(monoLayout ? 1 : 2, maxBlockSize)
    {
        core.prepare(lookAheadOversampled, (int)(rate * ratio));
        upsampler.initProcessing((size_t)maxBlockSize);
    }

    // Limits one block of float channels in place.
    void process(float* const* channels, int numSamples, const BlockSettings& s)
    {
        const int numChannels = block.getNumChannels();
        juce::AudioBuffer<double> samples(block.getArrayOfWritePointers(), numChannels, numSamples);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                samples.setSample(ch, i, std::isfinite(channels[ch][i]) ? (double)channels[ch][i] : 0.0);

        double* p1 = samples.getWritePointer(0);
        double* p2 = mono ? p1 : samples.getWritePointer(1);

        if (!s.truePeak)
        {
            for (int i = 0; i < numSamples; ++i)
                call(&p1[i], &p2[i], sampleRate, s);
        }
        else
        {
            auto up = upsampler.processSamplesUp(juce::dsp::AudioBlock<const double>(samples));
            double* u1 = up.getChannelPointer(0);
            double* u2 = up.getChannelPointer(1);

            for (int j = 0; j < numSamples * ratio; ++j)
                call(&u1[j], &u2[j], sampleRate * ratio, s);

            for (int i = 0; i < numSamples; ++i)
            {
                p1[i] = u1[ratio * i];

                if (!mono)
                    p2[i] = u2[ratio * i];
            }
        }

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                channels[ch][i] = (float)samples.getSample(ch, i);

        const auto meters = takeMeters(core);
        inputLevelDb = 20.0 * std::log10(meters.inputPeak);
        gainReductionDb = meters.maxReduction;
    }

    // The whole signal in blocks of the given size, with the same settings throughout.
    std::vector<std::vector<float>> render(std::vector<std::vector<float>> signal, int blockSize,
                                           const BlockSettings& s)
    {
        for (int start = 0; start < (int)signal[0].size(); start += blockSize)
        {
            float* channels[2] = {signal[0].data() + start, signal.back().data() + start};
            process(channels, std::min(blockSize, (int)signal[0].size() - start), s);
        }

        return signal;
    }

    Core core;
    double inputLevelDb = 0.0, gainReductionDb = 0.0; // as published after the last block

private:
    static int lookAheadFor(double rate) { return (int)std::round(30.0 * rate / 1000.0); }

    void call(double* sample1, double* sample2, double rate, const BlockSettings& s)
    {
        core.DoProcess(*sample1, *sample2, sample1, sample2, rate, (double)s.main, (double)s.softness,
                       (double)s.output, s.monitor, s.autoSoftness, s.truePeak, mono, lookAhead,
                       lookAheadOversampled);
    }

    const double sampleRate;
    const int ratio, lookAhead, lookAheadOversampled;
    const bool mono;
    juce::dsp::Oversampling<double> upsampler;
    juce::AudioBuffer<double> block;
};
} // namespace korvane::test
