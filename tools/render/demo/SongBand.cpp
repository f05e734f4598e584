#include "demo/SongBand.h"

#include <algorithm>
#include <tuple>

namespace korvane::render::demo::songs
{
namespace
{
constexpr double fadeSeconds = 0.005; // the end of every rendered sound, so that none stops with a click

// Kit pieces ring this long at most.
constexpr double kickSeconds = 0.4, snareSeconds = 0.4, closedHatSeconds = 0.1, openHatSeconds = 0.5,
                 rideSeconds = 1.2, crashSeconds = 3.0;
} // namespace

bool Band::Key::operator<(const Key& other) const
{
    return std::tie(sound, notes, samples, velocity, variant) <
           std::tie(other.sound, other.notes, other.samples, other.velocity, other.variant);
}

Band::Band(double sampleRate, double seconds, double sixteenth, juce::int64 seed)
    : rate(sampleRate), step(sixteenth), dry(sampleRate, seconds),
      room((size_t)dry.buffer.getNumSamples(), 0.0f), noise(seed), phases(seed * 7919 + 17)
{
}

template <typename Voice> const std::vector<float>& Band::sound(const Key& key, Voice&& voice)
{
    auto found = rendered.find(key);

    if (found == rendered.end())
    {
        auto samples = render(key.samples, rate, std::forward<Voice>(voice));
        const int fade = juce::jmin((int)samples.size(), samplesOf(fadeSeconds));

        for (int i = 0; i < fade; ++i)
            samples[samples.size() - 1 - (size_t)i] *= (float)i / (float)fade;

        found = rendered.emplace(key, std::move(samples)).first;
    }

    return found->second;
}

int Band::nextVariant(Sound drum, int variants)
{
    return strokes[drum]++ % variants;
}

float* Band::echoSend()
{
    if (echo.empty())
        echo.assign((size_t)dry.buffer.getNumSamples(), 0.0f);

    return echo.data();
}

//==============================================================================
// Drums: each a few variants that take turns, as a drummer never strikes twice the same.

// A falling sine, pushed a little into saturation for punch, with a bright click.
void Band::kick(double start, double gain)
{
    const int variant = nextVariant(Sound::kick, 4);
    const double tune = 1.0 + 0.006 * (variant - 1.5);
    const auto& samples = sound(
        {Sound::kick, {}, samplesOf(kickSeconds), 1.0, variant},
        [this, phase = 0.0, sweep = Decay(32.0, rate), body = Decay(10.0, rate), click = Decay(450.0, rate),
         bright = Difference(), top = LowPass(15000.0, rate), tune](double) mutable
        {
            phase += tune * (45.0 + 135.0 * sweep()) / rate;
            return softClip(1.6 * sine(phase) * body()) + 0.5 * top(bright(white())) * click();
        });
    dry.addRendered(samples.data(), (int)samples.size(), start, gain, 0.0);
}

// Two tones under a burst of noise, part of it into the room.
void Band::snare(double start, double gain)
{
    const int variant = nextVariant(Sound::snare, 4);
    const auto& samples =
        sound({Sound::snare, {}, samplesOf(snareSeconds), 1.0, variant},
              [this, low = 0.0, high = 0.0, tone = Decay(30.0, rate), rattle = Decay(14.0, rate),
               bright = Difference(), top = LowPass(12000.0, rate)](double) mutable
              {
                  low += 185.0 / rate;
                  high += 330.0 / rate;
                  const double burst = white();
                  return (0.55 * sine(low) + 0.3 * sine(high)) * tone() +
                         top(0.6 * bright(burst) + 0.3 * burst) * rattle();
              });
    dry.addRendered(samples.data(), (int)samples.size(), start, gain, 0.05, room.data(), 0.35);
}

// Hats wait for the mixdown, where each knows when the next one stops it ringing.
void Band::hat(double start, double gain, bool open)
{
    hats.push_back({start, gain, open});
}

void Band::finishHats()
{
    std::stable_sort(hats.begin(), hats.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<float> choked;

    for (size_t index = 0; index < hats.size(); ++index)
    {
        const auto& stroke = hats[index];
        const bool open = stroke.open;
        const Sound kind = open ? Sound::openHat : Sound::closedHat;
        const int variant = nextVariant(kind, open ? 2 : 4);

        // Noise and metal above 6 kHz.
        const auto& samples =
            sound({kind, {}, samplesOf(open ? openHatSeconds : closedHatSeconds), 1.0, variant},
                  [this, metal = Metal(1.0 + 0.01 * variant, rate), decay = Decay(open ? 9.0 : 60.0, rate),
                   low = LowCut(6000.0, rate), lower = LowCut(6000.0, rate), top = LowPass(14000.0, rate)](
                      double) mutable { return 0.6 * top(lower(low(white() + 0.4 * metal()))) * decay(); });

        int length = (int)samples.size();

        if (index + 1 < hats.size())
            length = juce::jlimit(0, length, samplesOf(hats[index + 1].start) - samplesOf(stroke.start));

        choked.assign(samples.begin(), samples.begin() + length);
        const int fade = juce::jmin(length, samplesOf(fadeSeconds));

        for (int i = 0; i < fade; ++i)
            choked[(size_t)(length - 1 - i)] *= (float)i / (float)fade;

        dry.addRendered(choked.data(), length, stroke.start, stroke.gain, 0.3);
    }
}

// A wash of noise and metal with a bell at the stroke.
void Band::ride(double start, double gain)
{
    const int variant = nextVariant(Sound::ride, 4);
    const auto& samples =
        sound({Sound::ride, {}, samplesOf(rideSeconds), 1.0, variant},
              [this, metal = Metal(1.7, rate), wash = Decay(3.0, rate), bell = Decay(14.0, rate),
               high = LowCut(4000.0, rate), top = LowPass(13000.0, rate)](double) mutable
              {
                  const double clang = metal();
                  return 0.7 * top(high(0.7 * white() + clang)) * wash() + 0.25 * clang * bell();
              });
    dry.addRendered(samples.data(), (int)samples.size(), start, gain, -0.35);
}

// Two sides of noise and metal a little apart in pitch, ringing for seconds.
void Band::crash(double start, double gain)
{
    const int variant = nextVariant(Sound::crash, 2);

    for (int side = -1; side <= 1; side += 2)
    {
        const auto& samples =
            sound({Sound::crash, {}, samplesOf(crashSeconds), 1.0, 2 * variant + (side > 0)},
                  [this, metal = Metal(side < 0 ? 2.05 : 2.35, rate), decay = Decay(1.6, rate),
                   high = LowCut(3000.0, rate), top = LowPass(13000.0, rate)](double) mutable
                  { return 0.9 * top(high(white() + 0.4 * metal())) * decay(); });
        dry.addRendered(samples.data(), (int)samples.size(), start + (side > 0 ? 0.004 : 0.0), gain,
                        0.6 * side, room.data(), 0.15);
    }
}

//==============================================================================
// Bass, chords and melody.

// A saw through two low-passes, with a sine an octave below its top, lightly driven.
void Band::bassNote(double start, double length, int note, double velocity, double gain)
{
    const double frequency = noteFrequency(note);
    const double cutoff = 350.0 + 900.0 * velocity; // harder notes are brighter
    const auto& samples =
        sound({Sound::bass, {note}, samplesOf(length + 0.05), velocity},
              [this, saw = Saw(frequency, rate), first = Smoother(cutoff, rate),
               second = Smoother(cutoff, rate), sub = 0.0, frequency, length](double t) mutable
              {
                  sub += frequency / rate;
                  const double tone = second(first(saw())) + 0.6 * sine(sub);
                  return softClip(1.5 * tone) * envelope(t, 0.004, length, 0.04);
              });
    dry.addRendered(samples.data(), (int)samples.size(), start, gain * velocity, 0.0);
}

// The chord on detuned saws, a set on each side, slowly in and out.
void Band::pad(double start, double length, const std::vector<int>& chord, double gain)
{
    const size_t count = juce::jmin((size_t)4, chord.size());
    std::array<int, 4> notes{};
    std::copy(chord.begin(), chord.begin() + (long)count, notes.begin());

    for (int side = -1; side <= 1; side += 2)
    {
        std::array<Saw, 4> saws{};

        for (size_t tone = 0; tone < count; ++tone)
        {
            const double cents = side * (4.0 + 3.0 * (double)tone);
            saws[tone] =
                Saw(noteFrequency(notes[tone]) * std::pow(2.0, cents / 1200.0), rate, phases.nextDouble());
        }

        const auto& samples = sound({Sound::pad, notes, samplesOf(length + 0.6), 1.0, side},
                                    [saws, count, filter = Smoother(2800.0, rate), length](double t) mutable
                                    {
                                        double sum = 0.0;

                                        for (size_t i = 0; i < count; ++i)
                                            sum += saws[i]();

                                        return filter(sum) * envelope(t, 0.3, length, 0.6);
                                    });
        dry.addRendered(samples.data(), (int)samples.size(), start, gain, 0.7 * side, room.data(), 0.4);
    }
}

// An electric piano: each note a sine whose brightness (frequency modulation) dies away first,
// with a short tine above it; the notes a few milliseconds apart, spread across the stereo.
void Band::keysChord(double start, double length, const std::vector<int>& chord, double gain)
{
    for (size_t i = 0; i < chord.size(); ++i)
    {
        const double frequency = noteFrequency(chord[i]);
        const double spread = chord.size() > 1 ? (double)i / (double)(chord.size() - 1) - 0.5 : 0.0;
        const auto& samples = sound(
            {Sound::keys, {chord[i]}, samplesOf(length + 0.3)},
            [carrier = 0.0, increment = frequency / rate, modulator = Resonator(frequency, rate),
             tine = Resonator(juce::jmin(7.0 * frequency, 0.4 * rate), rate), brightness = Decay(4.0, rate),
             body = Decay(1.0, rate), ring = Decay(30.0, rate), length](double t) mutable
            {
                carrier += increment;
                const double index = 0.05 + 0.3 * brightness();
                return (sine(carrier + index * modulator()) * body() + 0.12 * tine() * ring()) *
                       envelope(t, 0.002, length, 0.25);
            });
        dry.addRendered(samples.data(), (int)samples.size(), start + 0.008 * (double)i, gain, spread,
                        room.data(), 0.3);
    }
}

// A plucked saw whose low-pass closes as it dies, into the echo.
void Band::arpeggioNote(double start, int note, double gain)
{
    const double frequency = noteFrequency(note);
    const auto& samples = sound({Sound::arpeggio, {note}, samplesOf(0.5)},
                                [this, saw = Saw(frequency, rate), cutoff = Decay(8.0, rate, 7000.0),
                                 state = 0.0, decay = Decay(7.0, rate)](double) mutable
                                {
                                    state +=
                                        juce::jmin(1.0, twoPi * (cutoff() + 400.0) / rate) * (saw() - state);
                                    return state * decay();
                                });
    dry.addRendered(samples.data(), (int)samples.size(), start, gain, -0.4, echoSend(), 0.35);
}

// Two detuned saws with a delayed vibrato, low-passed and driven: a bright synth lead, into the
// echo.
void Band::leadNote(double start, double length, int note, double gain)
{
    const double frequency = noteFrequency(note);
    const auto& samples =
        sound({Sound::lead, {note}, samplesOf(length + 0.12)},
              [this, one = Saw(frequency, rate), two = Saw(frequency * 1.004, rate, 0.5), vibrato = 0.0,
               first = Smoother(3800.0, rate), second = Smoother(3800.0, rate), base = frequency / rate,
               length](double t) mutable
              {
                  vibrato += 5.5 / rate;
                  const double bend = 1.0 + 0.004 * sine(vibrato) * juce::jmin(1.0, t * 2.0);
                  one.increment = base * bend;
                  two.increment = base * 1.004 * bend;
                  return softClip(1.8 * second(first(one() + two()))) * envelope(t, 0.01, length, 0.1);
              });
    dry.addRendered(samples.data(), (int)samples.size(), start, gain, 0.1, echoSend(), 0.3);
}

//==============================================================================
// Guitars: power chords on saws, double-tracked, into an amplifier that distorts them.

void Band::guitarChord(double start, double length, int root, double velocity)
{
    const bool muted = length < 2.5 * step;

    if (!guitars)
        guitars.emplace(rate, dry.buffer.getNumSamples() / rate);

    for (int side = -1; side <= 1; side += 2)
    {
        // The root twice, a little apart in tune; the fifth and the octave once.
        constexpr int intervals[4] = {0, 0, 7, 12};
        const double cents[4] = {5.0 + 2.0 * side, -5.0 - 2.0 * side, 3.0 * side, -3.0 * side};
        std::array<Saw, 4> saws{};

        for (size_t i = 0; i < saws.size(); ++i)
            saws[i] = Saw(noteFrequency(root + intervals[i]) * std::pow(2.0, cents[i] / 1200.0), rate,
                          phases.nextDouble());

        const auto& samples = sound({Sound::guitar, {root}, samplesOf(length + 0.08), velocity, side},
                                    [saws, tone = Smoother(muted ? 900.0 : 5000.0, rate),
                                     decay = Decay(muted ? 12.0 : 0.5, rate), length](double t) mutable
                                    {
                                        double sum = 0.0;

                                        for (auto& saw : saws)
                                            sum += saw();

                                        return tone(sum) * decay() * envelope(t, 0.003, length, 0.06);
                                    });
        guitars->addRendered(samples.data(), (int)samples.size(), start + (side > 0 ? 0.007 : 0.0), velocity,
                             0.85 * side);
    }
}

void Band::setGuitarLevel(double start, double gain)
{
    guitarLevels.emplace_back(samplesOf(start), gain);
}

// The amplifier and its cabinet, then the level, eased from change to change.
void Band::finishGuitars()
{
    if (!guitars || guitarLevels.empty())
        return;

    auto& buffer = guitars->buffer;
    const int numSamples = buffer.getNumSamples();
    const double offset = softClip(0.3); // a little asymmetry, for the even harmonics of a valve stage

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* samples = buffer.getWritePointer(channel);
        LowCut tight(150.0, rate), lowEnd(90.0, rate);
        Smoother cabinet(5500.0, rate), cone(6500.0, rate), level(30.0, rate);
        size_t next = 0;
        double target = 0.0;

        for (int i = 0; i < numSamples; ++i)
        {
            for (; next < guitarLevels.size() && guitarLevels[next].first <= i; ++next)
                target = guitarLevels[next].second;

            const double driven = softClip(9.0 * tight(samples[i]) + 0.3) - offset;
            samples[i] = (float)(lowEnd(cone(cabinet(driven))) * level(target));
        }

        dry.buffer.addFrom(channel, 0, buffer, channel, 0, numSamples);
    }
}

// A dotted-eighth echo that bounces from side to side, and a little of it into the room.
void Band::finishEcho()
{
    if (echo.empty())
        return;

    const auto delay = (size_t)juce::jmax(1, samplesOf(3.0 * step));
    std::vector<float> leftLine(delay, 0.0f), rightLine(delay, 0.0f);
    auto* leftOut = dry.buffer.getWritePointer(0);
    auto* rightOut = dry.buffer.getWritePointer(1);
    constexpr float feedback = 0.35f;

    for (size_t i = 0, position = 0; i < echo.size(); ++i)
    {
        const float fromLeft = leftLine[position], fromRight = rightLine[position];
        leftLine[position] = echo[i] + feedback * fromRight;
        rightLine[position] = feedback * fromLeft;
        leftOut[i] += fromLeft;
        rightOut[i] += fromRight;
        room[i] += 0.25f * (fromLeft + fromRight);

        if (++position == delay)
            position = 0;
    }
}

//==============================================================================
namespace
{
// A compressor on the whole mix, linked across the sides: levels over a threshold 10 dB under
// the loudest moment of the song come down by `ratio`. It reads the level once every block of
// 64 samples and eases its gain across the block, which is all the precision glue needs.
void compress(juce::AudioBuffer<float>& buffer, double ratio, double sampleRate)
{
    constexpr int blockSize = 64;
    const int numSamples = buffer.getNumSamples();
    const int numBlocks = (numSamples + blockSize - 1) / blockSize;

    if (ratio <= 1.0 || numBlocks == 0)
        return;

    auto* left = buffer.getWritePointer(0);
    auto* right = buffer.getWritePointer(1);
    const double blockSeconds = blockSize / sampleRate;
    const double attack = 1.0 - std::exp(-blockSeconds / 0.01),
                 release = 1.0 - std::exp(-blockSeconds / 0.15);
    std::vector<double> levelDb((size_t)numBlocks);
    double meanSquare = 0.0;

    for (int block = 0; block < numBlocks; ++block)
    {
        const int first = block * blockSize, count = juce::jmin(blockSize, numSamples - first);
        double sum = 0.0;

        for (int i = first; i < first + count; ++i)
            sum += 0.5 * ((double)left[i] * left[i] + (double)right[i] * right[i]);

        const double level = sum / count;
        meanSquare += (level > meanSquare ? attack : release) * (level - meanSquare);
        levelDb[(size_t)block] = 10.0 * std::log10(meanSquare + 1.0e-12);
    }

    const double threshold = *std::max_element(levelDb.begin(), levelDb.end()) - 10.0;
    double gain = 1.0;

    for (int block = 0; block < numBlocks; ++block)
    {
        const double over = juce::jmax(0.0, levelDb[(size_t)block] - threshold);
        const double target = juce::Decibels::decibelsToGain(-over * (1.0 - 1.0 / ratio));
        const int first = block * blockSize, count = juce::jmin(blockSize, numSamples - first);

        for (int i = 0; i < count; ++i)
        {
            const auto eased = (float)(gain + (target - gain) * (i + 1) / count);
            left[first + i] *= eased;
            right[first + i] *= eased;
        }

        gain = target;
    }
}
} // namespace

juce::AudioBuffer<float> Band::mixdown(const Bus& bus)
{
    finishHats();
    finishGuitars();
    finishEcho();
    Reverb(rate, 0.83, 0.3).process(room.data(), dry.buffer, 0.55);

    auto& buffer = dry.buffer;
    const int numSamples = buffer.getNumSamples();
    compress(buffer, bus.compression, rate);
    const float rawPeak = buffer.getMagnitude(0, numSamples);

    if (rawPeak <= 0.0f)
        return std::move(buffer);

    // The saturator, so that the peak lands at `drive` on its curve, and the converter's roll-off
    // above what it adds.
    const double drive = bus.drive / rawPeak;

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* samples = buffer.getWritePointer(channel);
        LowPass converter(19000.0, rate);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = (float)converter(softClip(drive * samples[i]));
    }

    buffer.applyGain(juce::Decibels::decibelsToGain((float)bus.peakDbfs) /
                     buffer.getMagnitude(0, numSamples));

    const int fade = juce::jmin(numSamples, (int)(bus.fadeSeconds * rate));
    buffer.applyGainRamp(numSamples - fade, fade, 1.0f, 0.0f);
    return std::move(buffer);
}
} // namespace korvane::render::demo::songs
