#include "measure/TruePeak.h"

#include "ToolError.h"
#include "measure/Decibels.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane::render::measure
{
float largestMagnitude(const float* samples, size_t count, float floor)
{
    size_t i = 0;
    float largest = floor;

#if defined(__SSE2__)
    // Four running maxima of four lanes each, so that the loop is not one long chain. maxps
    // returns its second operand when either is a NaN: the running maximum stays.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 a = _mm_set1_ps(floor), b = a, c = a, d = a;

    for (; i + 16 <= count; i += 16)
    {
        a = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), a);
        b = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitude), b);
        c = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 8), magnitude), c);
        d = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 12), magnitude), d);
    }

    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d)));
    largest = std::max({largest, lanes[0], lanes[1], lanes[2], lanes[3]});
#endif

    for (; i < count; ++i)
        largest = std::max(largest, std::abs(samples[i]));

    return largest;
}

OversampledPeak::OversampledPeak(int numChannels, double sampleRate)
    : resampled((size_t)std::max(0, numChannels)), outputs(resampled.size()), inputs(resampled.size())
{
    // Planar in and out: the channels are read where they lie and scanned where they land.
    const auto io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec(SOXR_VHQ, 0);
    const auto runtime = soxr_runtime_spec(1); // batches run files in parallel already
    soxr_error_t error = nullptr;
    resampler =
        soxr_create(sampleRate, sampleRate * factor, (unsigned)numChannels, &error, &io, &quality, &runtime);

    if (resampler == nullptr || error != nullptr)
        throw ToolError("cannot oversample " + juce::String(numChannels) + " channels at " +
                        juce::String(sampleRate) + " Hz: " + juce::String(error != nullptr ? error : "?"));
}

OversampledPeak::~OversampledPeak()
{
    soxr_delete(resampler);
}

void OversampledPeak::take(size_t numFrames)
{
    for (const auto& channel : resampled)
        peak = largestMagnitude(channel.data(), numFrames, peak);
}

void OversampledPeak::add(const float* const* channels, size_t numFrames)
{
    // Handed over in slices, so that neither the output nor what libsoxr keeps of the input grows
    // with a long call (libsoxr grows its buffer by reallocating, which costs every thread of the
    // run a pause); the output is the same however the input is cut.
    constexpr size_t slice = 16384;

    // Room for what one slice becomes, plus what the filter held back before.
    const size_t room = (juce::jmin(numFrames, slice) + 64) * factor;

    for (size_t channel = 0; channel < resampled.size(); ++channel)
    {
        resampled[channel].resize(room);
        outputs[channel] = resampled[channel].data();
    }

    std::copy(channels, channels + inputs.size(), inputs.begin());

    while (numFrames > 0)
    {
        size_t used = 0, made = 0;
        soxr_process(resampler, inputs.data(), juce::jmin(numFrames, slice), &used, outputs.data(), room,
                     &made);
        take(made);

        for (auto& input : inputs)
            input += used;

        numFrames -= used;

        if (used == 0 && made == 0)
            break;
    }
}

double OversampledPeak::peakDbtp()
{
    if (!flushed)
    {
        constexpr size_t room = 4096;

        for (size_t channel = 0; channel < resampled.size(); ++channel)
        {
            resampled[channel].resize(std::max(room, resampled[channel].size()));
            outputs[channel] = resampled[channel].data();
        }

        size_t made = 0;

        do
        {
            soxr_process(resampler, nullptr, 0, nullptr, outputs.data(), room, &made);
            take(made);
        } while (made > 0);

        flushed = true;
    }

    return decibels::fromGain(peak);
}
} // namespace korvane::render::measure
