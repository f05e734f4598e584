#pragma once

// The songs' oscillators, envelopes and effects: cheap enough per sample that four minutes of a
// full arrangement synthesise in well under a second.

#include "demo/Voices.h"

#include <cstdint>
#include <vector>

namespace korvane::render::demo::songs
{
// The fractional part, for phases that may be negative.
inline double wrap(double phase)
{
    const double fraction = phase - (double)(std::int64_t)phase;
    return fraction < 0.0 ? fraction + 1.0 : fraction;
}

// sin(2 pi phase) to within a tenth of a percent, without a library call.
inline double sine(double phase)
{
    const double t = wrap(phase) - 0.5;
    const double y = 8.0 * t - 16.0 * t * std::abs(t);
    return -(0.225 * (y * std::abs(y) - y) + y);
}

// The tanh-like curve that the saturators share: gentle below 1, flat from 3 on.
inline double softClip(double x)
{
    if (x >= 3.0)
        return 1.0;

    if (x <= -3.0)
        return -1.0;

    const double square = x * x;
    return x * (27.0 + square) / (27.0 + 9.0 * square);
}

// Multiplies itself down each sample: an exponential decay of `perSecond` nepers a second.
struct Decay
{
    Decay(double perSecond, double sampleRate, double start = 1.0)
        : value(start), factor(std::exp(-perSecond / sampleRate))
    {
    }

    double operator()() { return value *= factor; }

    double value, factor;
};

// A sine by recursion: one multiply a sample, for partials whose phase nothing modulates.
struct Resonator
{
    Resonator(double frequency, double sampleRate)
        : coefficient(2.0 * std::cos(twoPi * frequency / sampleRate)),
          before(-std::sin(twoPi * frequency / sampleRate))
    {
    }

    double operator()()
    {
        const double next = coefficient * last - before;
        before = last;
        last = next;
        return next;
    }

    double coefficient, last = 0.0, before;
};

// A band-limited saw (polyBLEP): bright without the aliasing a naive one folds down.
struct Saw
{
    Saw() = default;

    Saw(double frequency, double sampleRate, double startPhase = 0.0)
        : phase(startPhase), increment(frequency / sampleRate)
    {
    }

    double operator()()
    {
        phase += increment;

        if (phase >= 1.0)
            phase -= 1.0;

        double value = 2.0 * phase - 1.0;

        if (phase < increment)
        {
            const double t = phase / increment;
            value -= t + t - t * t - 1.0;
        }
        else if (phase > 1.0 - increment)
        {
            const double t = (phase - 1.0) / increment;
            value -= t * t + t + t + 1.0;
        }

        return value;
    }

    double phase = 0.0, increment = 0.0;
};

// Six square waves at unrelated frequencies: the clangour under hats and cymbals.
struct Metal
{
    Metal(double pitch, double sampleRate)
    {
        constexpr double frequencies[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};

        for (int i = 0; i < 6; ++i)
            increments[i] = frequencies[i] * pitch / sampleRate;
    }

    double operator()()
    {
        double sum = 0.0;

        for (int i = 0; i < 6; ++i)
        {
            phases[i] += increments[i];

            if (phases[i] >= 1.0)
                phases[i] -= 1.0;

            sum += phases[i] < 0.5 ? 1.0 : -1.0;
        }

        return sum / 6.0;
    }

    double phases[6] = {0.0, 0.13, 0.29, 0.41, 0.57, 0.73};
    double increments[6];
};

// The difference of successive samples: a gentle high-pass that leaves the top end.
struct Difference
{
    double operator()(double input)
    {
        const double output = input - previous;
        previous = input;
        return output;
    }

    double previous = 0.0;
};

// A one-pole high-pass filter.
struct LowCut
{
    LowCut(double cutoff, double sampleRate) : lowPass(cutoff, sampleRate) {}

    double operator()(double input) { return input - lowPass(input); }

    Smoother lowPass;
};

// A two-pole low-pass (Butterworth): where real cymbals and converters roll off, so that no
// sound crowds the top octave up to half the sample rate as synthesised noise would.
struct LowPass
{
    LowPass(double cutoff, double sampleRate)
    {
        const double omega = twoPi * juce::jmin(cutoff, 0.45 * sampleRate) / sampleRate;
        const double alpha = std::sin(omega) / std::sqrt(2.0), cosine = std::cos(omega);
        const double a0 = 1.0 + alpha;
        b0 = b2 = (1.0 - cosine) / 2.0 / a0;
        b1 = (1.0 - cosine) / a0;
        a1 = -2.0 * cosine / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double operator()(double input)
    {
        const double output = b0 * input + s1;
        s1 = b1 * input - a1 * output + s2;
        s2 = b2 * input - a2 * output;
        return output;
    }

    double b0, b1, b2, a1, a2, s1 = 0.0, s2 = 0.0;
};

// A small room: four combs, damped, shared by both sides, then two all-passes of their own
// lengths on each side, so that a mono send comes back wide.
class Reverb
{
public:
    Reverb(double sampleRate, double feedback, double damping);

    // Adds the reverberated `send` to the buffer's two channels at `gain`.
    void process(const float* send, juce::AudioBuffer<float>& buffer, double gain);

private:
    struct Line
    {
        std::vector<float> samples;
        size_t position = 0;
    };

    static Line makeLine(int lengthAt44k, double sampleRate);

    // Runs `count` samples, which no line's position wraps within.
    void processRun(const float* send, float* leftOut, float* rightOut, int count, float wet);

    Line combs[4], left[2], right[2];
    float combState[4] = {};
    float feedback, damping;
    std::vector<float> sum;
};
} // namespace korvane::render::demo::songs
