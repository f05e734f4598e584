#pragma once

// Loudness and peaks per ITU-R BS.1770 (with EBU R 128's loudness range), measured by
// libebur128, and the true peak read a second way, eight times oversampled.

#include "measure/TruePeak.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <cmath>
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
    double truePeakDbtp = 0.0;        // libebur128, four times oversampled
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
    void addInterleaved(const float* frames, size_t numFrames);

    ebur128_state* state = nullptr;
    OversampledPeak oversampled;
    std::vector<float> interleaved;
    size_t hopFrames, framesIntoHop = 0;
    double maxMomentary, maxShortTerm;
    std::vector<float> shortTerm;
};

// The loudness of a whole buffer.
Loudness measure(const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace korvane::render::measure
