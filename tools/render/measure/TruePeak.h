#pragma once

// A true-peak reading that strict meters agree with: the signal resampled to eight times its
// rate by libsoxr's very-high-quality linear-phase filter, and the largest magnitude of that.
// libebur128's own four-times reading can sit some tenths of a decibel lower on limited audio.

#include <cstddef>
#include <vector>

struct soxr;

namespace korvane::render::measure
{
class OversampledPeak
{
public:
    static constexpr int factor = 8;

    OversampledPeak(int numChannels, double sampleRate);
    ~OversampledPeak();

    OversampledPeak(const OversampledPeak&) = delete;
    OversampledPeak& operator=(const OversampledPeak&) = delete;

    // `numFrames` samples of every channel, one pointer per channel.
    void add(const float* const* channels, size_t numFrames);

    // The peak in dBTP (minus infinity for silence), including the resampler's tail.
    double peakDbtp();

private:
    void take(size_t numFrames);

    soxr* resampler = nullptr;
    std::vector<std::vector<float>> resampled; // per channel
    std::vector<float*> outputs;
    std::vector<const float*> inputs;
    float peak = 0.0f;
    bool flushed = false;
};

// The largest magnitude among `count` samples, or `floor` if that is larger. NaNs are passed
// over, as std::max(floor, std::abs(sample)) passes them over.
float largestMagnitude(const float* samples, size_t count, float floor);
} // namespace korvane::render::measure
