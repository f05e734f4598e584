#pragma once

// Full-length songs of our own making, to measure and benchmark the renderer on realistic
// material: a short description (tempo, key, grooves, an arrangement of sections) and a
// synthesiser that plays it as a produced stereo mix, the same bits on every run.

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::render::demo
{
enum class Instrument
{
    kick,
    snare,
    hats,
    ride,
    crash, // on the first beat of a section and every eight bars in it
    bass,
    pad,      // holds each bar's chord
    keys,     // an electric piano's chords
    arpeggio, // a pluck through the chord's notes
    lead,     // a melody made up per section name: every chorus sings the same one
    guitars,  // distorted power chords, double-tracked left and right
};

// The steps of one or more bars, sixteen to the bar, read again from the start when they run
// out: '.' rest, 'o' soft, 'x' hit, 'X' accent, 'O' the open hat (or the bass an octave up),
// '-' holds the note before (bass, guitars, keys).
struct Groove
{
    std::string kick, snare, hats, ride, bass, guitars, keys, arpeggio;
};

// How loud an instrument plays in a section, in dB against the song's own balance.
struct Part
{
    Instrument instrument;
    float levelDb = 0.0f;
};

struct Section
{
    std::string name;
    int bars = 8;
    std::vector<int> chords; // one per bar, repeated: steps of the key's scale above the tonic (0 = I)
    std::vector<Part> parts; // the instruments that play
    float levelDb = 0.0f;    // on top of every part's level
    int groove = 0;          // index into Song::grooves
};

struct Song
{
    std::string name;
    double tempo = 120.0; // beats per minute, four to the bar
    int tonic = 45;       // MIDI note; only its pitch class counts (40, 52 and 4 are all E)
    bool minor = true;
    bool sevenths = false; // chords of four notes rather than three
    std::vector<Groove> grooves;
    std::vector<Section> sections; // in order; from the top again while the length asks for more
    double seconds = 240.0;        // the song's length (an hour at most); it fades out at the end
    float busCompression = 1.0f;   // the mix bus compressor's ratio: 1 leaves it out, 4 makes it dense
    float busDrive = 1.0f;         // the mix bus's saturation: 1 is gentle, 3 squashes the peaks hard
    float peakDbfs = -1.0f;        // the finished mix's sample peak
    juce::int64 seed = 1;          // for the noise, the players' timing and the melodies
};

// Stereo at `sampleRate`, the same bits for the same song every time. A song without sections,
// bars or tempo is silence of its length; without a length, or at a rate outside 1 kHz to
// 768 kHz, no samples at all.
juce::AudioBuffer<float> synthesiseSong(const Song& song, double sampleRate);

// The songs made for measurements: "dense" and "dynamic" (4 minutes each), then an album of four
// tracks of 3 to 4 minutes whose loudness and character differ.
std::vector<Song> songPresets();
std::vector<std::string> songNames();
std::optional<Song> findSong(const std::string& name);
} // namespace korvane::render::demo
