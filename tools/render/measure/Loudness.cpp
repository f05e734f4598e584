/*
 * LoudnessMeter hands each slice of audio to libebur128 as interleaved frames, and to
 * InterpolatedPeak and, if present, OversampledPeak as one pointer per channel. At the end of
 * every 100 ms hop it reads the momentary and short-term loudness, keeping their maxima and the
 * short-term history. It reads them either from its own ring of hop energies or from libebur128's
 * window functions. result() adds libebur128's gated figures and the peaks, and the combined
 * functions gate several meters' states as one programme. measure() runs the eight-times peak on
 * another thread while the caller's thread does the rest.
 */
#include "measure/Loudness.h"

#include "ToolError.h"
#include "measure/Decibels.h"
#include "measure/Interleaved.h"

#include <cmath>
#include <future>
#include <limits>

namespace korvane::render::measure
{
namespace
{
constexpr double silence = -std::numeric_limits<double>::infinity();

// libebur128's mean-square energy and loudness, one from the other, as it converts them.
double loudnessOf(double energy)
{
    // Zero or negative energy reads as silence; otherwise, for example, an energy of 1.0 reads 10
    // * 0 - 0.691 = -0.691 LUFS.
    return energy <= 0.0 ? silence : 10.0 * (std::log(energy) / std::log(10.0)) - 0.691;
}

double energyOf(double loudness)
{
    // The inverse of loudnessOf: -0.691 LUFS gives 1.0, and silence gives zero energy, so a silent
    // hop adds nothing to a window's sum.
    return loudness == silence ? 0.0 : std::pow(10.0, (loudness + 0.691) / 10.0);
}
} // namespace

LoudnessMeter::LoudnessMeter(int numChannels, double sampleRate)
    : LoudnessMeter(numChannels, sampleRate, true)
{
}

// Both libebur128 and InterpolatedPeak are given the rate rounded to whole hertz. The hop is the
// rate times 0.1, rounded: 4410 frames at 44100 Hz.
LoudnessMeter::LoudnessMeter(int numChannels, double sampleRate, bool withOversampledPeak)
    : state(ebur128_init((unsigned int)numChannels, (unsigned long)std::lround(sampleRate),
                         EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S)),
      interpolated(numChannels, (unsigned long)std::lround(sampleRate)),
      hopFrames((size_t)std::lround(sampleRate * hopSeconds)), maxMomentary(silence), maxShortTerm(silence)
{
    if (state == nullptr)
        throw ToolError("cannot measure loudness of " + juce::String(numChannels) + " channels at " +
                        juce::String(sampleRate) + " Hz");

    if (withOversampledPeak)
        oversampled.emplace(numChannels, sampleRate);

    // libebur128's 100 ms is (rate + 5) / 10 frames, and a window of w ms rate * w / 1000
    // frames: at a rate that is not a multiple of 10 Hz the two differ.
    const auto rate = state->samplerate;
    // At 44100 Hz both give 4410 and the ring can be used. At 44105 Hz the first gives 4411, equal
    // to hopFrames, but the second gives 4410, so libebur128's own window readings are used
    // instead.
    hopsReadable = (rate + 5) / 10 == hopFrames && rate * 100 / 1000 == hopFrames;
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy(&state);
}

void LoudnessMeter::add(const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    // forEachSlice throws ToolError when the buffer's channel count differs from the meter's.
    forEachSlice(buffer, start, numSamples, (int)state->channels, sliceFrames, interleaved, channels,
                 [this](const float* frames, const float* const* slice, size_t count)
                 {
                     addInterleaved(frames, count);
                     interpolated.add(slice, count);

                     if (oversampled)
                         oversampled->add(slice, count);
                 });
}

void LoudnessMeter::addInterleaved(const float* frames, size_t numFrames)
{
    // The momentary and short-term windows are read at the end of every hop.
    while (numFrames > 0)
    {
        // A step never crosses a hop boundary, so endHop runs exactly when a hop's last frame has
        // been added.
        const size_t count = std::min(numFrames, hopFrames - framesIntoHop);
        ebur128_add_frames_float(state, frames, count);
        // `frames` is interleaved, so a step of `count` frames moves past count times the channel
        // count floats.
        frames += count * state->channels;
        numFrames -= count;
        framesIntoHop += count;

        if (framesIntoHop == hopFrames)
        {
            framesIntoHop = 0;
            endHop();
        }
    }
}

void LoudnessMeter::endHop()
{
    double momentary = silence, shortTermNow = silence;

    if (hopsReadable)
    {
        double hop = silence;
        // A window of exactly one hop, which libebur128 can read here because hopsReadable holds;
        // its loudness is turned back into energy for the ring.
        ebur128_loudness_window(state, (unsigned long)std::lround(hopSeconds * 1000.0), &hop);
        hopEnergies[hopsDone % shortTermHops] = energyOf(hop);
        ++hopsDone;

        // Hops before the start count as silence, as libebur128's zeroed ring does.
        double sum = 0.0;

        // Before four hops are done, the missing hops add nothing but the sum is still divided by
        // four. After the first hop, the momentary energy is that hop's energy / 4.
        for (size_t back = 1; back <= std::min(momentaryHops, hopsDone); ++back)
            sum += hopEnergies[(hopsDone - back) % shortTermHops];

        momentary = loudnessOf(sum / (double)momentaryHops);
        sum = 0.0;

        // All thirty slots are summed; the zero-initialised array makes hops not yet done count as
        // silence.
        for (const double energy : hopEnergies)
            sum += energy;

        shortTermNow = loudnessOf(sum / (double)shortTermHops);
    }
    else
    {
        ebur128_loudness_momentary(state, &momentary);
        ebur128_loudness_shortterm(state, &shortTermNow);
    }

    maxMomentary = std::max(maxMomentary, momentary);
    maxShortTerm = std::max(maxShortTerm, shortTermNow);
    shortTerm.push_back((float)shortTermNow);
}

Loudness LoudnessMeter::result()
{
    Loudness loudness;
    // libebur128 reads minus infinity for the integrated loudness when too little audio was gated
    // in.
    ebur128_loudness_global(state, &loudness.integratedLufs);
    ebur128_loudness_range(state, &loudness.rangeLu);
    loudness.maxMomentaryLufs = maxMomentary;
    loudness.maxShortTermLufs = maxShortTerm;

    loudness.samplePeakDbfs = decibels::fromGain(interpolated.samplePeak());
    loudness.truePeakDbtp = decibels::fromGain(interpolated.truePeak());
    // A meter built without the eight-times peak reads minus infinity for it.
    loudness.oversampledPeakDbtp = oversampled ? oversampled->peakDbtp() : silence;
    return loudness;
}

double LoudnessMeter::combinedIntegratedLufs(const std::vector<LoudnessMeter*>& meters)
{
    std::vector<ebur128_state*> states;

    for (auto* meter : meters)
        states.push_back(meter->state);

    // If libebur128 returns an error, the result stays minus infinity.
    double loudness = silence;
    ebur128_loudness_global_multiple(states.data(), states.size(), &loudness);
    return loudness;
}

Loudness LoudnessMeter::combined(const std::vector<LoudnessMeter*>& meters)
{
    Loudness programme;
    // Every maximum starts at minus infinity, so the first meter's reading always replaces it.
    programme.maxMomentaryLufs = programme.maxShortTermLufs = programme.samplePeakDbfs =
        programme.truePeakDbtp = programme.oversampledPeakDbtp = silence;

    for (auto* meter : meters)
    {
        // result() flushes each meter's oversampler, so later readings of that peak only return
        // the stored value.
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

namespace
{
double peakOf(OversampledPeak& oversampled, const juce::AudioBuffer<float>& buffer)
{
    std::vector<const float*> channels;
    // The whole buffer is handed over from frame 0 in one call; OversampledPeak cuts it into its
    // own slices.
    oversampled.add(channelsFrom(buffer, 0, channels), (size_t)buffer.getNumSamples());
    return oversampled.peakDbtp();
}
} // namespace

Loudness measureAllButOversampledPeak(const juce::AudioBuffer<float>& buffer, double sampleRate,
                                      std::vector<float>* shortTermHistory)
{
    // Built without the eight-times peak, so the result's oversampledPeakDbtp is minus infinity.
    LoudnessMeter meter(buffer.getNumChannels(), sampleRate, false);
    meter.add(buffer, 0, buffer.getNumSamples());
    auto loudness = meter.result();

    if (shortTermHistory != nullptr)
        *shortTermHistory = meter.shortTermHistory();

    return loudness;
}

double oversampledPeakDbtp(const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    OversampledPeak oversampled(buffer.getNumChannels(), sampleRate);
    return peakOf(oversampled, buffer);
}

Loudness measure(const juce::AudioBuffer<float>& buffer, double sampleRate,
                 std::vector<float>* shortTermHistory)
{
    // Made here, so that a format it refuses is refused on this thread.
    OversampledPeak oversampled(buffer.getNumChannels(), sampleRate);
    // The lambda holds `oversampled` and `buffer` by reference. If the next line throws, the
    // future from std::async waits for the thread in its destructor, so neither is used after it
    // is gone.
    auto peak = std::async(std::launch::async, [&] { return peakOf(oversampled, buffer); });

    auto loudness = measureAllButOversampledPeak(buffer, sampleRate, shortTermHistory);
    // get() waits for the thread and rethrows anything the oversampler threw there.
    loudness.oversampledPeakDbtp = peak.get();
    return loudness;
}
} // namespace korvane::render::measure
