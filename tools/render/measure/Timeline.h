#pragma once

// What a render did over time, derived from its input and output lined up sample for sample
// (the plug-in's own meters are not reachable through VST3): the waveform envelope before and
// after, and the gain reduction.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace korvane::render::measure
{
struct GainReduction
{
    double maxDb = 0.0;
    double averageWhileLimitingDb = 0.0;
    double limitingShare = 0.0; // of the time, 0 to 1
};

class RenderTimeline
{
public:
    static constexpr double windowSeconds = 0.005;

    // Reduction below this is read as none: the true-peak mode's filters alone move a window's
    // level by a few hundredths of a decibel.
    static constexpr double limitingThresholdDb = 0.1;

    struct Window
    {
        float inputPeak = 0.0f, inputRms = 0.0f, outputPeak = 0.0f, outputRms = 0.0f;
        float reductionDb = 0.0f;
    };

    // `gain` is what the plug-in would apply without limiting: level times output trim (1 in
    // monitor mode, when disabled or bypassed).
    RenderTimeline(double sampleRate, double gain);

    // The input and the output it became, of equal length.
    void add(const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output);

    static int framesPerWindow(double sampleRate);

    // Ends the last, partial window and reads every window's reduction. In true-peak mode the
    // plug-in's oversampling filters move energy by a few samples, which short windows would
    // read as reduction; there `unlimited` gives each window's energy (sum of squares) of the
    // plug-in's own output for the input at unity gain, to compare with instead of the input's.
    void finish(const std::vector<double>& unlimited = {});

    const std::vector<Window>& windows() const { return timeline; }
    double sampleRate() const { return rate; }

    GainReduction gainReduction() const;

private:
    void closeWindow();

    // What a window's reduction is read from once the whole render is in.
    struct Energies
    {
        double input, output, count;
    };

    double rate, gain;
    int windowFrames;
    int framesInWindow = 0;
    double inputSquares = 0.0, outputSquares = 0.0;
    float inputPeak = 0.0f, outputPeak = 0.0f;
    int channelsSeen = 1;
    std::vector<Window> timeline;
    std::vector<Energies> energies; // per window
};
} // namespace korvane::render::measure
