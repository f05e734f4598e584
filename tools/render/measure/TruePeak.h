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

    void add(const float* interleaved, size_t numFrames);

    // The peak in dBTP (minus infinity for silence), including the resampler's tail.
    double peakDbtp();

private:
    void take(size_t numFrames);

    soxr* resampler = nullptr;
    int numChannels;
    std::vector<float> resampled;
    float peak = 0.0f;
    bool flushed = false;
};
} // namespace korvane::render::measure
