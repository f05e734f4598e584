/*
 * Reduces the input to one peak per 1024-frame block across all channels. It then turns the blocks
 * whose peak reaches a level-dependent threshold into frame ranges, widened on each side and
 * merged when close.
 */
#include "master/LimitedStretches.h"

#include <cmath>

namespace korvane::render::master
{
LimitedStretches::LimitedStretches(const juce::AudioBuffer<float>& input) : numFrames(input.getNumSamples())
{
    for (juce::int64 from = 0; from < numFrames; from += blockFrames)
    {
        // The last block may be shorter: for example, 2500 frames give blocks of 1024, 1024 and
        // 452.
        const int count = (int)juce::jmin((juce::int64)blockFrames, numFrames - from);
        float peak = 0.0f;

        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            peak = juce::jmax(peak, input.getMagnitude(channel, (int)from, count));

        blockPeaks.push_back(peak);
    }
}

std::vector<Stretch> LimitedStretches::at(double levelDb, juce::int64 before, juce::int64 after,
                                          juce::int64 gap) const
{
    // At levelDb 6 the peak must reach 10^(-9/20) ≈ 0.355, which is within 3 dB of full scale once
    // raised 6 dB.
    const double threshold = std::pow(10.0, -(levelDb + marginDb) / 20.0);
    std::vector<Stretch> stretches;

    for (size_t block = 0; block < blockPeaks.size(); ++block)
    {
        // The negated comparison also skips a NaN peak.
        if (!(blockPeaks[block] >= threshold))
            continue;

        const auto start = (juce::int64)block * blockFrames;
        const Stretch widened{juce::jmax((juce::int64)0, start - before),
                              juce::jmin(numFrames, start + blockFrames + after)};

        // Blocks arrive in order, so only the last stretch can overlap the new one or lie within
        // the gap of it.
        if (!stretches.empty() && widened.from <= stretches.back().to + gap)
            stretches.back().to = juce::jmax(stretches.back().to, widened.to);
        else
            stretches.push_back(widened);
    }

    return stretches;
}
} // namespace korvane::render::master
