/*
 * RenderTimeline cuts a render's input and output into fixed windows of windowSeconds, which
 * continue across add() calls. For each window it keeps the peaks, RMS levels and raw sums of
 * squares. finish() closes the last partial window and turns each window's sums into a gain
 * reduction, measured against the gain-scaled input or a given unlimited energy. gainReduction()
 * summarises the windows, so it reads reductions only after finish().
 */
#include "measure/Timeline.h"

#include <cmath>

namespace korvane::render::measure
{
int RenderTimeline::framesPerWindow(double sampleRate)
{
    // 44100 Hz times 0.005 s is 220.5, which rounds to 221 frames. Very low rates still get a
    // window of at least one frame.
    return juce::jmax(1, (int)std::lround(sampleRate * windowSeconds));
}

RenderTimeline::RenderTimeline(double sampleRate, double gainWithoutLimiting)
    : rate(sampleRate), gain(gainWithoutLimiting), windowFrames(framesPerWindow(sampleRate))
{
}

void RenderTimeline::add(const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    const int numChannels = juce::jmin(input.getNumChannels(), output.getNumChannels());
    const int numSamples = juce::jmin(input.getNumSamples(), output.getNumSamples());
    // The latest call's channel count is what closeWindow divides by; at least 1 keeps that
    // division defined when there are no channels.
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

void RenderTimeline::finish(const std::vector<double>& unlimited)
{
    if (framesInWindow > 0)
        closeWindow();

    for (size_t index = 0; index < timeline.size(); ++index)
    {
        const auto& window = energies[index];
        const double unlimitedSquares =
            unlimited.empty() ? window.input : (index < unlimited.size() ? unlimited[index] : 0.0);
        // Expecting 4 and getting 1 reads 10 * log10(4) = 6.02 dB. A window louder than expected
        // reads 0, never a negative reduction.
        const double expectedSquares = unlimitedSquares * gain * gain;

        // The limiter's gain hardly moves within a few milliseconds, so the ratio of the levels
        // the window would have had without limiting and has now is its reduction. Near silence
        // there is nothing to compare.
        if (expectedSquares / window.count > 1.0e-9 && window.output > 0.0)
            timeline[index].reductionDb =
                (float)juce::jmax(0.0, 10.0 * std::log10(expectedSquares / window.output));
    }
}

void RenderTimeline::closeWindow()
{
    // Squares are summed over every channel, so the mean divides by frames times channels: 221 * 2
    // = 442 for a full stereo window.
    const double count = (double)framesInWindow * channelsSeen;

    Window window;
    window.inputPeak = inputPeak;
    window.outputPeak = outputPeak;
    window.inputRms = (float)std::sqrt(inputSquares / count);
    window.outputRms = (float)std::sqrt(outputSquares / count);

    timeline.push_back(window);
    energies.push_back({inputSquares, outputSquares, count});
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
        // maxDb starts at 0, and reductions are never negative, so it stays 0 when nothing was
        // limited.
        result.maxDb = juce::jmax(result.maxDb, (double)window.reductionDb);

        if (window.reductionDb > limitingThresholdDb)
        {
            sum += window.reductionDb;
            ++limiting;
        }
    }

    // The average and the share count only windows above limitingThresholdDb. With 10 windows and
    // 3 over it, limitingShare is 0.3.
    if (limiting > 0)
        result.averageWhileLimitingDb = sum / (double)limiting;

    if (!timeline.empty())
        result.limitingShare = (double)limiting / (double)timeline.size();

    return result;
}
} // namespace korvane::render::measure
