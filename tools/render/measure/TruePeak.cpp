#include "measure/TruePeak.h"

#include "ToolError.h"
#include "measure/Decibels.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace korvane::render::measure
{
OversampledPeak::OversampledPeak(int channels, double sampleRate) : numChannels(channels)
{
    const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec(SOXR_VHQ, 0);
    const auto runtime = soxr_runtime_spec(1); // batches run files in parallel already
    soxr_error_t error = nullptr;
    resampler =
        soxr_create(sampleRate, sampleRate * factor, (unsigned)channels, &error, &io, &quality, &runtime);

    if (resampler == nullptr || error != nullptr)
        throw ToolError("cannot oversample " + juce::String(channels) + " channels at " +
                        juce::String(sampleRate) + " Hz: " + juce::String(error != nullptr ? error : "?"));
}

OversampledPeak::~OversampledPeak()
{
    soxr_delete(resampler);
}

void OversampledPeak::take(size_t numFrames)
{
    const auto count = numFrames * (size_t)numChannels;

    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(resampled[i]));
}

void OversampledPeak::add(const float* interleaved, size_t numFrames)
{
    // Room for what one call turns the frames into, plus what the filter held back before.
    const size_t room = (numFrames + 64) * factor;
    resampled.resize(room * (size_t)numChannels);

    while (numFrames > 0)
    {
        size_t used = 0, made = 0;
        soxr_process(resampler, interleaved, numFrames, &used, resampled.data(), room, &made);
        take(made);
        interleaved += used * (size_t)numChannels;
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
        resampled.resize(room * (size_t)numChannels);
        size_t made = 0;

        do
        {
            soxr_process(resampler, nullptr, 0, nullptr, resampled.data(), room, &made);
            take(made);
        } while (made > 0);

        flushed = true;
    }

    return decibels::fromGain(peak);
}
} // namespace korvane::render::measure
