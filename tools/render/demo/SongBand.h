#pragma once

// The band that plays a song: each instrument played by time, note and gain, then mixed down
// through the guitar amplifier, an echo, a room and the mix bus.
//
// Like a producer's sampler, the band renders each distinct sound once and mixes copies of it:
// a drum kit of a few variants of every drum, and every note as it was first played (a bass
// note of the same pitch, length and touch sounds the same each time). Four minutes of a full
// arrangement then take a fraction of a second.

#include "demo/SongVoices.h"

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace korvane::render::demo::songs
{
class Band
{
public:
    // `step` is a sixteenth note in seconds (the echo's time follows it).
    Band(double sampleRate, double seconds, double step, juce::int64 seed);

    void kick(double start, double gain);
    void snare(double start, double gain);
    void hat(double start, double gain, bool open);
    void ride(double start, double gain);
    void crash(double start, double gain);

    void bassNote(double start, double length, int note, double velocity, double gain);
    void pad(double start, double length, const std::vector<int>& chord, double gain);
    void keysChord(double start, double length, const std::vector<int>& chord, double gain);
    void arpeggioNote(double start, int note, double gain);
    void leadNote(double start, double length, int note, double gain);

    // A power chord on `root`; `velocity` drives the amplifier harder, setGuitarLevel() sets how
    // loud the amplifier plays from `start` on.
    void guitarChord(double start, double length, int root, double velocity);
    void setGuitarLevel(double start, double gain);

    struct Bus
    {
        double compression = 1.0; // the compressor's ratio (1: none)
        double drive = 1.0;       // where the peak lands on the saturator's curve
        double peakDbfs = -1.0;
        double fadeSeconds = 4.0;
    };

    // Everything played, mixed: compressed and saturated on the bus, brought to the bus's peak
    // and faded out.
    juce::AudioBuffer<float> mixdown(const Bus& bus);

private:
    enum class Sound
    {
        kick,
        snare,
        closedHat,
        openHat,
        ride,
        crash,
        bass,
        pad,
        keys,
        arpeggio,
        lead,
        guitar
    };

    // What makes a rendered sound: it is rendered once for each distinct key.
    struct Key
    {
        Sound sound;
        std::array<int, 4> notes{};
        int samples = 0;
        double velocity = 1.0;
        int variant = 0; // a drum's variant, a stereo pair's side

        bool operator<(const Key& other) const;
    };

    struct HatStroke
    {
        double start, gain;
        bool open;
    };

    template <typename Voice> const std::vector<float>& sound(const Key& key, Voice&& voice);

    int samplesOf(double seconds) const { return (int)std::lround(seconds * rate); }
    int nextVariant(Sound drum, int variants);
    double white() { return noise.nextFloat() * 2.0 - 1.0; }
    float* echoSend();

    void finishHats();
    void finishGuitars();
    void finishEcho();

    const double rate, step;
    Mix dry;
    std::optional<Mix> guitars; // before the amplifier
    std::vector<float> room, echo;
    std::map<Key, std::vector<float>> rendered;
    std::map<Sound, int> strokes; // how many times each drum was struck, to take turns with its variants
    std::vector<HatStroke> hats;
    std::vector<std::pair<int, double>> guitarLevels; // from sample, gain
    juce::Random noise, phases;
};
} // namespace korvane::render::demo::songs
