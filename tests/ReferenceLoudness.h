/*
 * Works out a buffer's loudness figures twice over, from interleaved float copies of its frames.
 * One pass feeds ReferenceOversampledPeak, a libsoxr resampler at eight times the rate, whose
 * largest output magnitude becomes the oversampled peak. The other pass feeds a single libebur128
 * state in 100 ms hops, reading momentary and short-term loudness after each full hop. Integrated
 * loudness, range and the per-channel sample and true peaks are read once all frames are in. All
 * add calls must come before the one peakDbtp call, which flushes the resampler.
 */
#pragma once

// korvane-render's loudness figures as libebur128's and libsoxr's own calls give them, written
// plainly: every libebur128 mode in one state fed interleaved frames, the momentary and
// short-term loudness asked of it at the end of every 100 ms hop, and the eight-times
// oversampled peak scanned sample by sample from libsoxr's interleaved output. The render
// tool's meters are held to it.

#include "measure/Loudness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace korvane::test
{
struct ReferenceLoudness
{
    render::measure::Loudness figures;
    std::vector<float> shortTerm; // at the end of every hop
};

// The 8x oversampled peak of interleaved frames, fed in the given slices.
class ReferenceOversampledPeak
{
public:
    ReferenceOversampledPeak(int channels, double sampleRate) : numChannels(channels)
    {
        const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const auto quality = soxr_quality_spec(SOXR_VHQ, 0);
        const auto runtime = soxr_runtime_spec(1);
        resampler =
            soxr_create(sampleRate, sampleRate * 8, (unsigned)channels, nullptr, &io, &quality, &runtime);
    }

    ~ReferenceOversampledPeak() { soxr_delete(resampler); }

    void add(const float* frames, size_t numFrames)
    {
        // Each input frame can give up to eight output frames; the extra 64 frames leave room for
        // output the resampler held back from earlier calls.
        const size_t room = (numFrames + 64) * 8;
        out.resize(room * (size_t)numChannels);

        // The resampler may take only part of the input in one call, so the loop moves on by the
        // frames it used.
        while (numFrames > 0)
        {
            size_t used = 0, made = 0;
            soxr_process(resampler, frames, numFrames, &used, out.data(), room, &made);
            take(made);
            frames += used * (size_t)numChannels;
            numFrames -= used;

            // The loop stops once a call neither takes input nor gives output, so it cannot spin.
            if (used == 0 && made == 0)
                break;
        }
    }

    // A null input tells the resampler the stream has ended, and it gives back its delayed tail
    // until a call makes nothing. A silent signal leaves the peak at 0, which gives minus
    // infinity.
    double peakDbtp()
    {
        out.resize(4096 * (size_t)numChannels);
        size_t made = 0;

        do
        {
            soxr_process(resampler, nullptr, 0, nullptr, out.data(), 4096, &made);
            take(made);
        } while (made > 0);

        return 20.0 * std::log10((double)peak);
    }

private:
    void take(size_t frames)
    {
        // The output is interleaved, so frames times channels values cover every channel of every
        // frame.
        for (size_t i = 0; i < frames * (size_t)numChannels; ++i)
            peak = std::max(peak, std::abs(out[i]));
    }

    soxr_t resampler;
    int numChannels;
    std::vector<float> out;
    float peak = 0.0f;
};

inline ReferenceLoudness referenceLoudness(const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Starting the maxima at minus infinity lets any reading replace them.
    constexpr double silence = -std::numeric_limits<double>::infinity();
    const int numChannels = audio.getNumChannels();
    const int length = audio.getNumSamples();
    auto* state = ebur128_init((unsigned)numChannels, (unsigned long)std::lround(sampleRate),
                               EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S |
                                   EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);

    if (state == nullptr)
        throw std::runtime_error("libebur128 refused the format");

    ReferenceOversampledPeak oversampled(numChannels, sampleRate);
    ReferenceLoudness reference;
    auto& figures = reference.figures;
    figures.maxMomentaryLufs = figures.maxShortTermLufs = silence;

    // For example, 44100 Hz gives hops of 4410 frames.
    const auto hop = (int)std::lround(sampleRate * 0.1);
    constexpr int slice = render::measure::LoudnessMeter::sliceFrames;
    std::vector<float> frames;

    // The frames go to the resampler in the render tool's meter slice length, so it sees the same
    // pieces the tool feeds.
    for (int start = 0; start < length; start += slice)
    {
        const int count = std::min(slice, length - start);
        frames.clear();

        for (int i = start; i < start + count; ++i)
            for (int channel = 0; channel < numChannels; ++channel)
                frames.push_back(audio.getSample(channel, i));

        oversampled.add(frames.data(), (size_t)count);
    }

    for (int start = 0; start < length; start += hop)
    {
        const int count = std::min(hop, length - start);
        frames.clear();

        for (int i = start; i < start + count; ++i)
            for (int channel = 0; channel < numChannels; ++channel)
                frames.push_back(audio.getSample(channel, i));

        ebur128_add_frames_float(state, frames.data(), (size_t)count);

        // A short last hop is still added but not read. For example, 10000 frames at 44100 Hz give
        // two read hops and 1180 frames that are only added.
        if (count == hop)
        {
            double momentary = silence, shortTerm = silence;
            ebur128_loudness_momentary(state, &momentary);
            ebur128_loudness_shortterm(state, &shortTerm);
            figures.maxMomentaryLufs = std::max(figures.maxMomentaryLufs, momentary);
            figures.maxShortTermLufs = std::max(figures.maxShortTermLufs, shortTerm);
            reference.shortTerm.push_back((float)shortTerm);
        }
    }

    ebur128_loudness_global(state, &figures.integratedLufs);
    ebur128_loudness_range(state, &figures.rangeLu);
    double samplePeak = 0.0, truePeak = 0.0;

    // The loudest channel sets each peak, compared as linear gains before the conversion to dB.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        double peak = 0.0;
        ebur128_sample_peak(state, (unsigned)channel, &peak);
        samplePeak = std::max(samplePeak, peak);
        ebur128_true_peak(state, (unsigned)channel, &peak);
        truePeak = std::max(truePeak, peak);
    }

    ebur128_destroy(&state);
    figures.samplePeakDbfs = 20.0 * std::log10(samplePeak);
    figures.truePeakDbtp = 20.0 * std::log10(truePeak);
    figures.oversampledPeakDbtp = oversampled.peakDbtp();
    return reference;
}
} // namespace korvane::test
