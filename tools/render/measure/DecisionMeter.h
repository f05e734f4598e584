#pragma once

// What a search for a delivery target decides on, and no more: the integrated loudness
// (libebur128, gated per BS.1770) and the true peak eight times oversampled, as the full
// meter reads them, and on request libebur128's four-times true peak too. The full meter
// (LoudnessMeter) stays for what is reported.

#include "measure/InterpolatedPeak.h"
#include "measure/TruePeak.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace korvane::render::measure
{
// Minus infinity stands for silence (or, for the integrated loudness, too little audio).
struct Decision
{
    double integratedLufs = 0.0;
    double oversampledPeakDbtp = 0.0;                               // libsoxr, eight times
    double truePeakDbtp = std::numeric_limits<double>::quiet_NaN(); // libebur128, when asked

    // The higher of the true-peak readings taken: what a strict meter will see.
    double strictTruePeakDbtp() const
    {
        return std::isnan(truePeakDbtp) ? oversampledPeakDbtp : std::max(truePeakDbtp, oversampledPeakDbtp);
    }
};

class DecisionMeter
{
public:
    // With `fourTimesPeak`, libebur128's true peak is read as well; without `eightTimesPeak`, the
    // loudness alone (the eight-times peak reads minus infinity).
    DecisionMeter(int numChannels, double sampleRate, bool fourTimesPeak = false, bool eightTimesPeak = true);
    ~DecisionMeter();

    DecisionMeter(const DecisionMeter&) = delete;
    DecisionMeter& operator=(const DecisionMeter&) = delete;

    // `buffer` has the meter's number of channels.
    void add(const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    // Ends the measurement: call once, after the last add().
    Decision result();

    // The integrated loudness of what several meters measured, gated as one programme (BS.1770
    // over all their blocks together). Minus infinity for silence.
    static double combinedIntegratedLufs(const std::vector<DecisionMeter*>& meters);

private:
    ebur128_state* state = nullptr;
    std::optional<InterpolatedPeak> interpolated;
    std::optional<OversampledPeak> oversampled;
    std::vector<float> interleaved;
    std::vector<const float*> channels;
};
} // namespace korvane::render::measure
