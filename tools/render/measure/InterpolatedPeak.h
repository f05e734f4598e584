#pragma once

// libebur128's own true-peak reading, worked out the way libebur128 1.2 works it out and with
// the same result to the bit, two frames at a time in vector registers instead of one through a
// ring: its interpolator is a 49-tap Hann-windowed sinc, split into four phases below 96 kHz
// and two below 192 kHz (none above, where the reading is the sample peak); every phase's
// output is summed in double precision tap by tap and rounded to single precision, and the
// reading is the largest magnitude of those and of the samples themselves. In libebur128 this
// reading costs more than all its other measurements together.

#include <cstddef>
#include <vector>

namespace korvane::render::measure
{
class InterpolatedPeak
{
public:
    // `sampleRate` as libebur128 is given it: in whole hertz.
    InterpolatedPeak(int numChannels, unsigned long sampleRate);

    // `numFrames` samples of every channel, one pointer per channel.
    void add(const float* const* channels, size_t numFrames);

    // As gains, the largest of all channels: what ebur128_true_peak() gives (never less than
    // the sample peak), and what ebur128_sample_peak() gives.
    double truePeak() const;
    double samplePeak() const;

private:
    struct Phase
    {
        std::vector<double> coefficients;
        std::vector<size_t> delays; // in frames, by coefficient
    };

    std::vector<Phase> phases;
    size_t history = 0;                                // frames of each channel kept from the last call
    std::vector<std::vector<double>> recent;           // per channel: the last `history` samples
    std::vector<double> samples;                       // the history and one call's samples of a channel
    std::vector<float> interpolatedPeaks, samplePeaks; // per channel
};
} // namespace korvane::render::measure
