#pragma once

// Where a render at some level can limit. The limiter only works where the input, raised by the
// level, comes near full scale; everywhere else the plug-in puts out the input times its gains.
// A probe renders the stretches near full scale (widened by the look-ahead before them and the
// release after them) and takes the gains' product for the rest.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace korvane::render::master
{
// Frames `from` to `to` of the input.
struct Stretch
{
    juce::int64 from = 0, to = 0;
};

class LimitedStretches
{
public:
    // The input is looked at in blocks of this many frames.
    static constexpr int blockFrames = 1024;

    // A block counts as near full scale when its sample peak, raised by the level, is within this
    // of it: room for the peaks between the samples that true-peak mode limits too.
    static constexpr double marginDb = 3.0;

    explicit LimitedStretches(const juce::AudioBuffer<float>& input);

    // The stretches at `levelDb`, each widened by `before` frames and `after` frames; stretches
    // fewer than `gap` frames apart are joined.
    std::vector<Stretch> at(double levelDb, juce::int64 before, juce::int64 after, juce::int64 gap) const;

    juce::int64 length() const { return numFrames; }

private:
    std::vector<float> blockPeaks;
    juce::int64 numFrames = 0;
};
} // namespace korvane::render::master
