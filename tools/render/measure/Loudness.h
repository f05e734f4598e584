#pragma once

// Loudness and peaks per ITU-R BS.1770 (with EBU R 128's loudness range), measured by
// libebur128 (its true-peak reading worked out here as it works it out: InterpolatedPeak.h),
// and the true peak read a second way, eight times oversampled.

#include "measure/InterpolatedPeak.h"
#include "measure/TruePeak.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace korvane::render::measure
{
// Minus infinity stands for silence (or, for the integrated loudness, too little audio).
struct Loudness
{
    double integratedLufs = 0.0;
    double rangeLu = 0.0;
    double maxMomentaryLufs = 0.0;
    double maxShortTermLufs = 0.0;
    double samplePeakDbfs = 0.0;
    double truePeakDbtp = 0.0;        // libebur128's reading, four times oversampled
    double oversampledPeakDbtp = 0.0; // libsoxr, eight times oversampled

    // The higher of the two true-peak readings: what a strict meter will see.
    double strictTruePeakDbtp() const { return std::max(truePeakDbtp, oversampledPeakDbtp); }

    // Peak to loudness ratio: true peak minus integrated loudness.
    double plrDb() const { return strictTruePeakDbtp() - integratedLufs; }
};

class LoudnessMeter
{
public:
    // Short-term loudness is read every `hopSeconds`.
    static constexpr double hopSeconds = 0.1;

    // add() measures in slices of this many frames.
    static constexpr int sliceFrames = 16384;

    LoudnessMeter(int numChannels, double sampleRate);

    // libebur128's hop, the 100 ms its gating blocks start apart.
    static int hopFramesAt(double sampleRate) { return (int)((std::lround(sampleRate) + 5) / 10); }
    ~LoudnessMeter();

    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // `buffer` has the meter's number of channels.
    void add(const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    // Ends the measurement: call once, after the last add().
    Loudness result();

    // The short-term loudness (3 s window) at the end of every hop, in LUFS.
    const std::vector<float>& shortTermHistory() const { return shortTerm; }

    // The integrated loudness of what several meters measured, gated as one programme (BS.1770
    // over all their blocks together). Minus infinity for silence.
    static double combinedIntegratedLufs(const std::vector<LoudnessMeter*>& meters);

    // What several meters measured, as one programme: the loudness and its range gated over
    // all their blocks together; the peaks and maximum momentary and short-term loudness the
    // highest any of them read.
    static Loudness combined(const std::vector<LoudnessMeter*>& meters);

private:
    friend Loudness measureAllButOversampledPeak(const juce::AudioBuffer<float>&, double,
                                                 std::vector<float>*);

    // Without the eight-times peak, which measure() reads on another thread.
    LoudnessMeter(int numChannels, double sampleRate, bool withOversampledPeak);

    // The momentary window spans 4 hops, the short-term window 30.
    static constexpr size_t momentaryHops = 4, shortTermHops = 30;

    void addInterleaved(const float* frames, size_t numFrames);
    void endHop();

    ebur128_state* state = nullptr;
    InterpolatedPeak interpolated;
    std::optional<OversampledPeak> oversampled;
    std::vector<float> interleaved;
    std::vector<const float*> channels;
    size_t hopFrames, framesIntoHop = 0;

    // libebur128 sums its whole window again for every reading, thirty hops' worth for the
    // short term. Where it can read a window of exactly one hop, the last thirty hops' energies
    // are kept instead, and the momentary and short-term energies are their means: the same
    // sums, added in another order.
    bool hopsReadable;
    std::array<double, shortTermHops> hopEnergies{}; // hop n at n % shortTermHops
    size_t hopsDone = 0;

    double maxMomentary, maxShortTerm;
    std::vector<float> shortTerm;
};

// The loudness of a whole buffer, and its short-term history if asked. The eight-times peak,
// which takes about half the work, is read on a thread of its own meanwhile.
Loudness measure(const juce::AudioBuffer<float>& buffer, double sampleRate,
                 std::vector<float>* shortTermHistory = nullptr);

// The same figures in two parts, for work that reads the eight-times peak at another time: all
// but that peak (which reads minus infinity), and that peak alone.
Loudness measureAllButOversampledPeak(const juce::AudioBuffer<float>& buffer, double sampleRate,
                                      std::vector<float>* shortTermHistory = nullptr);
double oversampledPeakDbtp(const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace korvane::render::measure
