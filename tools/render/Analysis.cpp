/*
 * Measures a render window by window. add takes matching input and output blocks in order and sums
 * their squares and peaks per window, finish closes the last partial window, and gainReduction
 * then summarises the finished windows. Each window's reduction compares the energy it would have
 * had without limiting with the output's energy. That unlimited energy comes from the given
 * per-window list, or from the input's own energy when the list is empty.
 */
#include "Analysis.h"

#include <cmath>

namespace korvane::render
{
int RenderTimeline::framesPerWindow(double sampleRate)
{
    // At least one frame, so a window always ends.
    return juce::jmax(1, (int)std::lround(sampleRate * windowSeconds));
}

RenderTimeline::RenderTimeline(double sampleRate, double gainWithoutLimiting, std::vector<double> unlimited)
    : rate(sampleRate), gain(gainWithoutLimiting), unlimitedEnergies(std::move(unlimited)),
      windowFrames(framesPerWindow(sampleRate))
{
}

void RenderTimeline::add(const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    const int numChannels = juce::jmin(input.getNumChannels(), output.getNumChannels());
    const int numSamples = juce::jmin(input.getNumSamples(), output.getNumSamples());
    // Taken from the latest block and at least 1, so a window's sample count is never zero.
    channelsSeen = juce::jmax(1, numChannels);

    for (int i = 0; i < numSamples; ++i)
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float in = input.getSample(channel, i), out = output.getSample(channel, i);
            inputSquares += (double)in * in;
            outputSquares += (double)out * out;
            inputPeak = juce::jmax(inputPeak, std::abs(in));
            outputPeak = juce::jmax(outputPeak, std::abs(out));
        }

        if (++framesInWindow == windowFrames)
            closeWindow();
    }
}

void RenderTimeline::finish()
{
    if (framesInWindow > 0)
        closeWindow();
}

void RenderTimeline::closeWindow()
{
    const double count = (double)framesInWindow * channelsSeen;
    const size_t index = timeline.size();
    // Past the end of a given list the energy is 0, which leaves the window without a reduction.
    const double unlimitedSquares = unlimitedEnergies.empty()
                                        ? inputSquares
                                        : (index < unlimitedEnergies.size() ? unlimitedEnergies[index] : 0.0);
    const double expectedSquares = unlimitedSquares * gain * gain;

    Window window;
    window.inputPeak = inputPeak;
    window.outputPeak = outputPeak;
    window.inputRms = (float)std::sqrt(inputSquares / count);
    window.outputRms = (float)std::sqrt(outputSquares / count);

    // The limiter's gain hardly moves within a few milliseconds, so the ratio of the levels the
    // window would have had without limiting and has now is its reduction. Near silence there is
    // nothing to compare.
    if (expectedSquares / count > 1.0e-9 && outputSquares > 0.0)
        window.reductionDb = (float)juce::jmax(0.0, 10.0 * std::log10(expectedSquares / outputSquares));

    timeline.push_back(window);
    framesInWindow = 0;
    inputSquares = outputSquares = 0.0;
    inputPeak = outputPeak = 0.0f;
}

GainReduction RenderTimeline::gainReduction() const
{
    GainReduction result;
    double sum = 0.0;
    size_t limiting = 0;

    for (const auto& window : timeline)
    {
        result.maxDb = juce::jmax(result.maxDb, (double)window.reductionDb);

        // For example, ten windows of which three exceed the threshold, with 2, 3 and 4 dB,
        // average 3 dB with a share of 0.3.
        if (window.reductionDb > limitingThresholdDb)
        {
            sum += window.reductionDb;
            ++limiting;
        }
    }

    if (limiting > 0)
        result.averageWhileLimitingDb = sum / (double)limiting;

    if (!timeline.empty())
        result.limitingShare = (double)limiting / (double)timeline.size();

    return result;
}
} // namespace korvane::render
