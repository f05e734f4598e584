/*
 * Turns a Song description into a stereo buffer. arrange() lays the sections out bar by bar until
 * the song's length is filled, then play() walks those bars, works out each part's gain and hands
 * every note to songs::Band, which mixes them and masters the result. Timing runs on a
 * sixteen-step grid, and each step lasts 15 / tempo seconds. Nothing in the result depends on the
 * clock or on global state. Randomness comes only from the song's seed: the hash of a section's
 * name seeds its melody, and the Player's `feel` generator supplies the timing nudges, drawn in
 * the order the notes are played.
 */
#include "demo/Songs.h"
#include "demo/SongBand.h"

#include <algorithm>
#include <cmath>

namespace korvane::render::demo
{
using namespace songs;

namespace
{
constexpr int stepsPerBar = 16;
// Tempos are clamped to this range before the step length is worked out, so 1000 bpm plays as 400
// and 5 bpm as 20.
constexpr double minimumTempo = 20.0, maximumTempo = 400.0;
// synthesiseSong() caps the song's length at one hour, which bounds the buffer and the number of
// bars.
constexpr double maximumSeconds = 3600.0;

// The song's own balance: each instrument's gain before its parts' and sections' levels.
double balance(Instrument instrument)
{
    switch (instrument)
    {
    case Instrument::kick:
        return 0.85;
    case Instrument::snare:
        return 0.55;
    case Instrument::hats:
        return 0.11;
    case Instrument::ride:
        return 0.09;
    case Instrument::crash:
        return 0.16;
    case Instrument::bass:
        return 0.32;
    case Instrument::pad:
        return 0.05;
    case Instrument::keys:
        return 0.09;
    case Instrument::arpeggio:
        return 0.07;
    case Instrument::lead:
        return 0.07;
    case Instrument::guitars:
        return 0.22;
    }

    // Only reached if `instrument` holds a value outside the enumeration; such a part then plays
    // at zero gain.
    return 0.0;
}

// A pattern is read as one long loop over the section's bars. With 16 symbols, bar 1, step 3 reads
// index 19 % 16 = 3. With 32 symbols, the pattern alternates over two bars. An empty pattern
// always rests.
char stepAt(const std::string& pattern, int barInSection, int step)
{
    return pattern.empty() ? '.' : pattern[(size_t)(barInSection * stepsPerBar + step) % pattern.size()];
}

// Only the struck symbols have a velocity; '.', '-' and anything unknown give 0, so the caller
// skips them.
double velocityOf(char symbol)
{
    switch (symbol)
    {
    case 'o':
        return 0.45;
    case 'x':
        return 0.75;
    case 'O':
        return 0.85;
    case 'X':
        return 1.0;
    default:
        return 0.0;
    }
}

// How many steps a note struck at `step` lasts: itself and the holds after it, to the bar's end.
int heldSteps(const std::string& pattern, int barInSection, int step)
{
    // A note never holds across the bar line. With "x--." at steps 0 to 3, the note at step 0
    // lasts 3 steps.
    int length = 1;

    while (step + length < stepsPerBar && stepAt(pattern, barInSection, step + length) == '-')
        ++length;

    return length;
}

// A stable hash, so that a section's melody depends on its name and the song's seed only.
juce::int64 hashOf(const std::string& text, juce::int64 seed)
{
    // Each byte is mixed in by xor and then a multiply, in unsigned arithmetic so that overflow
    // wraps. The same name and seed give the same number on every platform.
    auto hash = (juce::uint64)seed ^ 14695981039346656037ull;

    for (const char c : text)
        hash = (hash ^ (unsigned char)c) * 1099511628211ull;

    // Shifting right by one clears the top bit, so the signed result is never negative.
    return (juce::int64)(hash >> 1);
}

struct MelodyNote
{
    // `step` and `length` count sixteenths within the two-bar phrase (0 to 31). `tone` is an index
    // into the chord's notes sorted upwards, where values past the chord's size climb by octaves.
    int step, length, tone; // over two bars; `tone` counts the chord's notes upwards
};

// A two-bar phrase: mostly steps between neighbouring chord notes, some leaps, some rests.
std::vector<MelodyNote> makeMelody(juce::Random random)
{
    constexpr int lengths[] = {2, 2, 3, 4, 4, 6, 8};
    std::vector<MelodyNote> notes;
    // The `Random` is taken by value, so every call made with the same seed yields the same
    // phrase.
    int tone = 2 + random.nextInt(3);

    for (int step = 0; step < 2 * stepsPerBar;)
    {
        // The last note is cut to fit the phrase: at step 30 a drawn length of 8 becomes 2, so the
        // steps always total exactly 32.
        const int length = juce::jmin(lengths[random.nextInt(7)], 2 * stepsPerBar - step);

        // The first slot always sounds; every later one rests about one time in five, and a rest
        // still uses up its length.
        if (notes.empty() || random.nextFloat() > 0.2f)
        {
            // The tone moves between -2 and +2 and stays within 0 to 6.
            tone = juce::jlimit(0, 6, tone + random.nextInt(5) - 2);
            notes.push_back({step, length, tone});
        }

        step += length;
    }

    return notes;
}

// Moves a note by octaves into [low, low + 12).
int placed(int note, int low)
{
    // The double modulo also handles notes below `low`. placed(45, 28) gives 28 + 5 = 33, and
    // placed(4, 28) gives 28 + 0 = 28.
    return low + ((note - low) % 12 + 12) % 12;
}

// One bar of the song as it plays.
struct Bar
{
    // Points into the Song's `sections` vector, so that vector must not change while the bars are
    // in use.
    const Section* section;
    int inSection;
    // In seconds from the song's start: the bar's index times the bar's length.
    double start;
    bool endsSection;       // the last bar before another section: the drums fill
    std::vector<int> chord; // the chord's notes from the root up, in the lowest octaves
};

class Player
{
public:
    // At 120 bpm, `step` is 0.125 s and `bar` is 2 s. `feel` is seeded from the song's seed, so
    // the timing nudges repeat from run to run.
    Player(const Song& toPlay, double sampleRate)
        : song(toPlay), step(15.0 / juce::jlimit(minimumTempo, maximumTempo, song.tempo)),
          bar(stepsPerBar * step), band(sampleRate, song.seconds, step, song.seed), feel(song.seed * 31 + 7)
    {
    }

    juce::AudioBuffer<float> play()
    {
        // Bars are played in order. Because the nudges draw from `feel` in play order, reordering
        // this loop or its parts changes the timing.
        for (const auto& current : arrange())
        {
            double guitarLevel = 0.0;

            for (const auto& part : current.section->parts)
            {
                // A part's dB level and its section's dB level add together, then scale the
                // instrument's balance. A kick at -6 dB in a 0 dB section gets about 0.85 × 0.5 =
                // 0.43.
                const double gain = balance(part.instrument) *
                                    juce::Decibels::decibelsToGain(part.levelDb + current.section->levelDb);

                if (part.instrument == Instrument::guitars)
                    guitarLevel = gain;

                playPart(part.instrument, current, gain);
            }

            // Called once per bar. It passes 0 when the section has no guitars, so the level set
            // by an earlier section does not carry over into this one.
            band.setGuitarLevel(current.start, guitarLevel);
        }

        // The fourth value is a tenth of the length, capped at 4 s: 240 s gives 4, and 20 s gives
        // 2.
        return band.mixdown(
            {song.busCompression, song.busDrive, song.peakDbfs, juce::jmin(4.0, song.seconds * 0.1)});
    }

private:
    std::vector<Bar> arrange() const
    {
        std::vector<Bar> bars;
        int arrangementBars = 0;

        for (const auto& section : song.sections)
            arrangementBars += juce::jmax(0, section.bars);

        // Without this check, the loop below could cycle through sections that all have zero or
        // negative bars and never add one.
        if (arrangementBars == 0)
            return bars;

        // Bars are added until they cover `song.seconds`, wrapping back to the first section as
        // often as needed. The last bar may run past the end.
        for (size_t index = 0; bars.size() * bar < song.seconds; index = (index + 1) % song.sections.size())
        {
            const auto& section = song.sections[index];
            const auto& next = song.sections[(index + 1) % song.sections.size()];

            for (int inSection = 0; inSection < section.bars && bars.size() * bar < song.seconds; ++inSection)
            {
                // Chords repeat within a section: with three chords in an eight-bar section, bar 4
                // uses chords[1]. A section with no chords stays on the tonic.
                const int degree =
                    section.chords.empty() ? 0 : section.chords[(size_t)inSection % section.chords.size()];
                // The fill goes in the last bar of a section only when the next section in the
                // order has a different name. A single section that loops onto itself therefore
                // never fills.
                bars.push_back({&section, inSection, (double)bars.size() * bar,
                                inSection == section.bars - 1 && next.name != section.name, chordOf(degree)});
            }
        }

        return bars;
    }

    std::vector<int> chordOf(int degree) const
    {
        // Chords are stacked in thirds of the scale. In minor with degree 5, the notes take scale
        // steps 5, 7 and 9, which become scale[5], 12 + scale[0] and 12 + scale[2].
        constexpr int major[7] = {0, 2, 4, 5, 7, 9, 11}, minor[7] = {0, 2, 3, 5, 7, 8, 10};
        std::vector<int> notes;

        // Every instrument moves the notes into its own register, so only the tonic's pitch class
        // and the chord's place in the scale count.
        const int tonic = ((song.tonic % 12) + 12) % 12;
        // Degrees wrap into the scale, so -1 acts as 6 and 9 acts as 2.
        degree = ((degree % 7) + 7) % 7;

        for (int third = 0; third < (song.sevenths ? 4 : 3); ++third)
        {
            const int scaleStep = degree + 2 * third;
            const int octave = scaleStep / 7;
            notes.push_back(tonic + 12 * octave + (song.minor ? minor : major)[scaleStep - 7 * octave]);
        }

        return notes;
    }

    const Groove& grooveOf(const Bar& current) const
    {
        // A groove index outside `song.grooves` gives empty patterns, and every patterned
        // instrument then rests for that section.
        static const Groove none;
        const int index = current.section->groove;
        return index >= 0 && index < (int)song.grooves.size() ? song.grooves[(size_t)index] : none;
    }

    // A few milliseconds either way, as a player keeps time.
    double nudge(double start, double spread = 0.003)
    {
        // The offset is uniform within ±spread and never moves a note before time 0.
        return juce::jmax(0.0, start + spread * (feel.nextDouble() * 2.0 - 1.0));
    }

    void playPart(Instrument instrument, const Bar& current, double gain)
    {
        switch (instrument)
        {
        case Instrument::crash:
            // Crashes fall on bars 0, 8, 16 and so on, counted from each section's start.
            if (current.inSection % 8 == 0)
                band.crash(current.start, gain);
            return;
        case Instrument::pad:
            // The pad and the lead ignore the patterns: they play once per bar, whatever the
            // groove holds.
            return pad(current, gain);
        case Instrument::lead:
            return lead(current, gain);
        default:
            break;
        }

        const auto& pattern = patternOf(instrument, grooveOf(current));
        int arpeggioCount = 0;

        for (int index = 0; index < stepsPerBar; ++index)
        {
            char symbol = stepAt(pattern, current.inSection, index);

            // The last bar of a section ends on a fill: the snare rolls in, the hats stop for it.
            if (current.endsSection && index >= 8)
            {
                // The fill replaces the snare's last eight steps: soft at 8, hits at 10, 12 and
                // 13, and accents at 14 and 15. The hats are silent from step 12.
                if (instrument == Instrument::snare)
                    symbol = "o.x.xxXX"[index - 8];
                else if (instrument == Instrument::hats && index >= 12)
                    symbol = '.';
            }

            const double velocity = velocityOf(symbol);

            if (velocity == 0.0)
                continue;

            const double start = current.start + index * step;
            // The length comes from the pattern itself, so a fill does not change how long a note
            // lasts.
            const double length = heldSteps(pattern, current.inSection, index) * step;
            const auto& chord = current.chord;

            switch (instrument)
            {
            case Instrument::kick:
                band.kick(nudge(start, 0.001), gain * velocity);
                break;
            case Instrument::snare:
                band.snare(nudge(start), gain * velocity);
                break;
            case Instrument::hats:
                band.hat(nudge(start), gain * velocity, symbol == 'O');
                break;
            case Instrument::ride:
                band.ride(nudge(start), gain * velocity);
                break;
            case Instrument::bass:
                // The bass plays the chord's root in the range 28 to 39, and 'O' moves it up an
                // octave.
                band.bassNote(nudge(start, 0.002), length, placed(chord[0], 28) + (symbol == 'O' ? 12 : 0),
                              velocity, gain);
                break;
            case Instrument::keys:
                band.keysChord(nudge(start, 0.002), length, keysVoicing(chord), gain * velocity);
                break;
            case Instrument::arpeggio:
                band.arpeggioNote(nudge(start, 0.002),
                                  placed(chord[(size_t)(arpeggioCount++ * 3) % chord.size()], 67),
                                  gain * velocity);
                break;
            case Instrument::guitars:
                // Guitars play only the root, in the range 40 to 51; `velocity` goes in separately
                // from `gain`, which Band receives through setGuitarLevel.
                band.guitarChord(nudge(start, 0.004), length, placed(chord[0], 40), velocity);
                break;
            default:
                break;
            }
        }
    }

    static const std::string& patternOf(Instrument instrument, const Groove& groove)
    {
        static const std::string none;

        switch (instrument)
        {
        case Instrument::kick:
            return groove.kick;
        case Instrument::snare:
            return groove.snare;
        case Instrument::hats:
            return groove.hats;
        case Instrument::ride:
            return groove.ride;
        case Instrument::bass:
            return groove.bass;
        case Instrument::guitars:
            return groove.guitars;
        case Instrument::keys:
            return groove.keys;
        case Instrument::arpeggio:
            return groove.arpeggio;
        default:
            return none;
        }
    }

    // The chord around middle C; a triad gets its root an octave below as well.
    static std::vector<int> keysVoicing(const std::vector<int>& chord)
    {
        std::vector<int> notes;

        // A triad gets four notes: its root in 48 to 59, then each chord note in 57 to 68. A
        // seventh chord keeps just its four notes.
        if (chord.size() < 4)
            notes.push_back(placed(chord[0], 48));

        for (const int note : chord)
            notes.push_back(placed(note, 57));

        return notes;
    }

    void pad(const Bar& current, double gain)
    {
        std::vector<int> notes;

        // The pad's notes each land in 55 to 66, so their order can differ from the chord's.
        for (const int note : current.chord)
            notes.push_back(placed(note, 55));

        band.pad(current.start, bar, notes, gain);
    }

    void lead(const Bar& current, double gain)
    {
        // The phrase is regenerated each bar from the section's name and the seed. Every section
        // with that name therefore sings the same melody.
        const auto melody = makeMelody(juce::Random(hashOf(current.section->name, song.seed)));
        // Odd bars play the second half of the two-bar phrase.
        const int half = current.inSection % 2;
        // Bars 4, 5, 12, 13 and so on of a section raise every tone by one chord note.
        const int lift = (current.inSection / 2) % 4 == 2 ? 1 : 0; // the third phrase of four goes higher
        std::vector<int> tones;

        for (const int note : current.chord)
            tones.push_back(placed(note, 57));

        // Sorting is needed because placing the notes into one octave can reorder them. `tone`
        // must count upwards from the lowest note.
        std::sort(tones.begin(), tones.end());

        for (const auto& note : melody)
        {
            const int within = note.step - half * stepsPerBar;

            if (within < 0 || within >= stepsPerBar)
                continue;

            const int tone = note.tone + lift;
            // Tones above the chord go up by octaves. With a triad, tone 7 gives tones[1] + 24.
            const int pitch = tones[(size_t)tone % tones.size()] + 12 * (tone / (int)tones.size());
            // A note that starts near the bar's end still plays its full length into the next bar.
            // The factor 0.92 leaves a short gap before the next note.
            band.leadNote(nudge(current.start + within * step), note.length * step * 0.92, pitch, gain);
        }
    }

    const Song& song;
    const double step, bar;
    songs::Band band;
    juce::Random feel;
};
} // namespace

juce::AudioBuffer<float> synthesiseSong(const Song& song, double sampleRate)
{
    // Written as negated comparisons, these tests also reject NaN rates and lengths.
    if (!(sampleRate >= 1000.0 && sampleRate <= 768000.0) || !(song.seconds > 0.0) ||
        !std::isfinite(song.seconds))
        return juce::AudioBuffer<float>(2, 0);

    // `Player` keeps a reference to this copy, which lives until play() returns.
    Song playable = song;
    playable.seconds = juce::jmin(song.seconds, maximumSeconds);

    if (song.sections.empty() || !(song.tempo > 0.0))
    {
        // A song without sections or with a tempo of zero or less gives silence of its full
        // length.
        juce::AudioBuffer<float> silence(2, (int)std::ceil(playable.seconds * sampleRate));
        silence.clear();
        return silence;
    }

    // Decays, filters and the reverb's tail would otherwise crawl through denormal numbers in
    // every quiet stretch; flushing them is also what keeps the bits the same wherever it runs.
    const juce::ScopedNoDenormals noDenormals;
    return Player(playable, sampleRate).play();
}
} // namespace korvane::render::demo
