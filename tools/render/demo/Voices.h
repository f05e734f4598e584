#pragma once

// What the demo and the songs are made of: notes, simple filters, oscillators and a buffer that
// mixes sound events. A voice is any function of the time since its event's start, in seconds.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace korvane::render::demo
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

inline double noteFrequency(int midiNote)
{
    return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
}

// A one-pole low-pass filter.
struct Smoother
{
    Smoother(double cutoff, double sampleRate) : coefficient(1.0 - std::exp(-twoPi * cutoff / sampleRate)) {}

    double operator()(double input) { return state += coefficient * (input - state); }

    double coefficient;
    double state = 0.0;
};

// Mixes sound events into a stereo buffer.
class Mix
{
public:
    Mix(double rate, double seconds) : sampleRate(rate), buffer(2, (int)std::ceil(seconds * rate))
    {
        buffer.clear();
    }

    // Adds `voice` from `start` for `length` seconds, at `gain`, panned from -1 (left) to +1
    // (right) at equal power.
    template <typename Voice> void add(double start, double length, double gain, double pan, Voice&& voice)
    {
        const double angle = (pan + 1.0) * juce::MathConstants<double>::pi / 4.0;
        const double left = gain * std::cos(angle), right = gain * std::sin(angle);
        const int first = (int)std::lround(start * sampleRate);
        const int count = juce::jmin((int)std::lround(length * sampleRate), buffer.getNumSamples() - first);

        for (int i = 0; i < count; ++i)
        {
            const double sample = voice(i / sampleRate);
            buffer.addSample(0, first + i, (float)(sample * left));
            buffer.addSample(1, first + i, (float)(sample * right));
        }
    }

    // Adds `count` samples rendered before, as add() adds a voice; `sendGain` of them also goes
    // into `send` (a reverb's input, as long as the buffer) unless that is null.
    void addRendered(const float* samples, int count, double start, double gain, double pan,
                     float* send = nullptr, double sendGain = 0.0)
    {
        const double angle = (pan + 1.0) * juce::MathConstants<double>::pi / 4.0;
        const auto left = (float)(gain * std::cos(angle)), right = (float)(gain * std::sin(angle));
        const auto toSend = (float)(gain * sendGain);
        const int first = (int)std::lround(start * sampleRate);
        count = juce::jmin(count, buffer.getNumSamples() - first);

        if (first < 0 || count <= 0)
            return;

        auto* leftOut = buffer.getWritePointer(0, first);
        auto* rightOut = buffer.getWritePointer(1, first);

        for (int i = 0; i < count; ++i)
        {
            leftOut[i] += samples[i] * left;
            rightOut[i] += samples[i] * right;
        }

        if (send != nullptr)
            for (int i = 0; i < count; ++i)
                send[first + i] += samples[i] * toSend;
    }

    const double sampleRate;
    juce::AudioBuffer<float> buffer;
};

// The first `count` samples of a voice, as add() would mix them.
template <typename Voice> std::vector<float> render(int count, double sampleRate, Voice&& voice)
{
    std::vector<float> samples((size_t)juce::jmax(0, count));

    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float)voice((double)i / sampleRate);

    return samples;
}

inline double saw(double phase)
{
    return 2.0 * (phase - std::floor(phase)) - 1.0;
}

// Attack, then a hold to the note's end, then release, all linear.
inline double envelope(double t, double attack, double length, double release)
{
    if (t < attack)
        return t / attack;

    if (t < length)
        return 1.0;

    return juce::jmax(0.0, 1.0 - (t - length) / release);
}
} // namespace korvane::render::demo
