#include "measure/DecisionMeter.h"

#include "ToolError.h"
#include "measure/Decibels.h"
#include "measure/Interleaved.h"
#include "measure/Loudness.h"

#include <cmath>

namespace korvane::render::measure
{
DecisionMeter::DecisionMeter(int numChannels, double sampleRate, bool fourTimesPeak, bool eightTimesPeak)
    // Short-term mode costs nothing until it is read, but gives libebur128 the full meter's
    // 3 s ring of filtered samples: the 400 ms gating blocks then wrap round the ring's end
    // where the full meter's do, are summed in the same order, and the integrated loudness is
    // the same to the bit.
    : state(ebur128_init((unsigned int)numChannels, (unsigned long)std::lround(sampleRate),
                         EBUR128_MODE_I | EBUR128_MODE_S))
{
    if (eightTimesPeak)
        oversampled.emplace(numChannels, sampleRate);

    if (fourTimesPeak)
        interpolated.emplace(numChannels, (unsigned long)std::lround(sampleRate));

    if (state == nullptr)
        throw ToolError("cannot measure loudness of " + juce::String(numChannels) + " channels at " +
                        juce::String(sampleRate) + " Hz");
}

DecisionMeter::~DecisionMeter()
{
    ebur128_destroy(&state);
}

void DecisionMeter::add(const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    forEachSlice(buffer, start, numSamples, (int)state->channels, LoudnessMeter::sliceFrames, interleaved,
                 channels,
                 [this](const float* frames, const float* const* slice, size_t count)
                 {
                     ebur128_add_frames_float(state, frames, count);

                     if (oversampled)
                         oversampled->add(slice, count);

                     if (interpolated)
                         interpolated->add(slice, count);
                 });
}

Decision DecisionMeter::result()
{
    Decision decision;
    ebur128_loudness_global(state, &decision.integratedLufs);
    decision.oversampledPeakDbtp =
        oversampled ? oversampled->peakDbtp() : -std::numeric_limits<double>::infinity();

    if (interpolated)
        decision.truePeakDbtp = decibels::fromGain(interpolated->truePeak());

    return decision;
}
double DecisionMeter::combinedIntegratedLufs(const std::vector<DecisionMeter*>& meters)
{
    std::vector<ebur128_state*> states;

    for (auto* meter : meters)
        states.push_back(meter->state);

    double loudness = -std::numeric_limits<double>::infinity();
    ebur128_loudness_global_multiple(states.data(), states.size(), &loudness);
    return loudness;
}
} // namespace korvane::render::measure
