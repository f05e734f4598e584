#include "demo/Demo.h"
#include "demo/Voices.h"

namespace korvane::render::demo
{
namespace
{
constexpr double tempo = 120.0;
constexpr double beat = 60.0 / tempo;
constexpr double bar = 4.0 * beat;
constexpr int numBars = 6;
constexpr double tail = 1.0; // the last chord rings out
constexpr int introBars = 1; // chords and hats only, before the kick, snare and bass come in

// One chord per bar (A minor: i, VI, III, VII, VI, i): the bass root and the voicing above it.
struct Chord
{
    int root;
    int notes[4];
};

constexpr Chord progression[numBars] = {
    {33, {57, 60, 64, 69}}, {29, {57, 60, 65, 69}}, {36, {55, 60, 64, 67}},
    {31, {55, 59, 62, 67}}, {29, {53, 57, 60, 65}}, {33, {57, 60, 64, 69}},
};

void addDrums(Mix& mix, juce::Random& random)
{
    const double rate = mix.sampleRate;

    for (int index = 0; index < numBars * 4; ++index)
    {
        const double start = index * beat;

        const bool intro = index < introBars * 4;

        // Kick on every beat: a falling sine with a short click.
        if (!intro)
            mix.add(start, 0.45, 0.9, 0.0,
                    [phase = 0.0, rate, &random](double t) mutable
                    {
                        phase += (48.0 + 110.0 * std::exp(-t * 28.0)) / rate;
                        return std::sin(twoPi * phase) * std::exp(-t * 7.0) +
                               0.25 * (random.nextDouble() * 2.0 - 1.0) * std::exp(-t * 400.0);
                    });

        // Snare on two and four: bright noise over a low tone.
        if (!intro && index % 2 == 1)
            mix.add(start, 0.3, 0.55, 0.05,
                    [previous = 0.0, &random](double t) mutable
                    {
                        const double noise = random.nextDouble() * 2.0 - 1.0;
                        const double bright = noise - previous;
                        previous = noise;
                        return 0.6 * bright * std::exp(-t * 16.0) +
                               0.5 * std::sin(twoPi * 185.0 * t) * std::exp(-t * 24.0);
                    });

        // Hats on the eighths, open on the last off-beat of the bar.
        for (int half = 0; half < 2; ++half)
        {
            const bool open = index % 4 == 3 && half == 1;
            mix.add(start + half * beat / 2.0, open ? 0.35 : 0.08, half == 1 ? 0.22 : 0.14, 0.35,
                    [a = 0.0, b = 0.0, open, &random](double t) mutable
                    {
                        const double noise = random.nextDouble() * 2.0 - 1.0;
                        const double high = noise - 2.0 * a + b; // second difference: only the top end
                        b = a;
                        a = noise;
                        return 0.5 * high * std::exp(-t * (open ? 11.0 : 70.0));
                    });
        }
    }
}

void addBass(Mix& mix)
{
    for (int barIndex = introBars; barIndex < numBars; ++barIndex)
        for (int eighth = 0; eighth < 8; ++eighth)
        {
            // Root on the eighths, an octave up on the last one of each half bar.
            const int note = progression[barIndex].root + (eighth % 4 == 3 ? 12 : 0);
            const double frequency = noteFrequency(note);
            const double length = beat / 2.0 * 0.85;

            mix.add(barIndex * bar + eighth * beat / 2.0, length + 0.03, 0.42, 0.0,
                    [filter = Smoother(380.0, mix.sampleRate), frequency, length](double t) mutable
                    { return filter(saw(frequency * t)) * envelope(t, 0.004, length, 0.03); });
        }
}

void addPad(Mix& mix)
{
    for (int barIndex = 0; barIndex < numBars; ++barIndex)
    {
        const bool last = barIndex == numBars - 1;
        const double length = bar + (last ? tail - 0.6 : 0.0);

        for (int note : progression[barIndex].notes)
            for (int side = -1; side <= 1; side += 2) // one slightly detuned saw on each side
            {
                const double frequency = noteFrequency(note) * std::pow(2.0, side * 7.0 / 1200.0);
                mix.add(barIndex * bar, length + 0.5, 0.055, side * 0.7,
                        [filter = Smoother(1400.0, mix.sampleRate), frequency, length](double t) mutable
                        { return filter(saw(frequency * t)) * envelope(t, 0.25, length, 0.5); });
            }
    }
}

// A plucked arpeggio over the chords of the second half.
void addArpeggio(Mix& mix)
{
    for (int barIndex = 2; barIndex < numBars; ++barIndex)
        for (int step = 0; step < 16; ++step)
        {
            const auto& chord = progression[barIndex];
            const int note = chord.notes[(step * 3) % 4] + 12;
            const double frequency = noteFrequency(note);

            mix.add(barIndex * bar + step * beat / 4.0, 0.4, 0.09, -0.45,
                    [frequency](double t)
                    {
                        const double phase = frequency * t;
                        const double triangle = 4.0 * std::abs(phase - std::floor(phase + 0.5)) - 1.0;
                        return triangle * std::exp(-t * 9.0);
                    });
        }
}
} // namespace

juce::AudioBuffer<float> synthesiseDemo(double sampleRate)
{
    Mix mix(sampleRate, numBars * bar + tail);
    juce::Random random(20240611);

    addDrums(mix, random);
    addBass(mix);
    addPad(mix);
    addArpeggio(mix);

    auto& buffer = mix.buffer;
    const int numSamples = buffer.getNumSamples();
    const int fade = (int)(tail * sampleRate);
    buffer.applyGainRamp(numSamples - fade, fade, 1.0f, 0.0f);

    // Peaks at -1 dBFS, as a mix handed to mastering might be.
    const float peak = buffer.getMagnitude(0, numSamples);

    if (peak > 0.0f)
        buffer.applyGain(juce::Decibels::decibelsToGain(-1.0f) / peak);

    return buffer;
}
} // namespace korvane::render::demo
