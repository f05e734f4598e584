// The named songs. Chords are steps of the key's scale above the tonic: in a major key 0 is I,
// 3 IV, 4 V, 5 vi; in a minor key 0 is i, 2 III, 3 iv, 5 VI, 6 VII.

#include "demo/Songs.h"

namespace korvane::render::demo
{
namespace
{
using I = Instrument;

// Loud from end to end: driving rock, double-tracked distorted guitars throughout, the bus
// saturated hard.
Song dense()
{
    Song song;
    song.name = "dense";
    song.tempo = 150.0;
    song.tonic = 40; // E minor
    song.minor = true;
    // At 150 beats a minute, a bar of sixteen sixteenth steps lasts 1.6 s, and the sections below
    // add up to 150 bars (8+16+8+16+16+8+16+16+8+24+14), which fill these 240 seconds exactly.
    song.seconds = 240.0;
    song.busCompression = 2.0f;
    song.busDrive = 1.8f;
    song.peakDbfs = -1.5f;
    song.seed = 1501;

    // Each groove holds eight patterns of sixteen characters, one per sixteenth step, so a pattern
    // covers one bar. '.' is an empty step, '-' appears only after a stroke or another '-', and an
    // empty string gives that pattern no steps at all. The sections' last numbers run 0 to 2,
    // matching the three grooves listed here.
    song.grooves = {
        // verse: palm-muted eighths
        {"X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", "", "x-x-x-x-x-x-x-x-",
         "x.x.x.x.x.x.x.x.", "", ""},
        // chorus: open chords on the ride
        {"X.x...x.X.x...x.", "....X.......X...", "", "X.x.X.x.X.x.X.x.", "x-x-x-x-x-x-x-x-",
         "X-------X-----x-", "", "x.x.x.x.x.x.x.x."},
        // bridge: half time
        {"X.........x.....", "........X.......", "x.x.x.x.x.x.x.xO", "", "X-------x-------",
         "X---------------", "", "xxxxxxxxxxxxxxxx"},
    };

    // Read with the key above: in E minor the chorus {0, 5, 2, 6} is i VI III VII, and the verse
    // {0, 0, 5, 6} holds i twice before VI and VII.
    const std::vector<int> verse{0, 0, 5, 6}, pre{3, 5, 3, 4}, chorus{0, 5, 2, 6}, bridge{5, 6, 0, 0};
    const std::vector<Part> drums{{I::kick}, {I::snare}, {I::hats}};
    // Shared by every chorus section, both the 16-bar ones and the 24-bar last one.
    const std::vector<Part> full{{I::kick}, {I::snare},   {I::ride}, {I::crash},
                                 {I::bass}, {I::guitars}, {I::pad},  {I::lead}};

    // The intro borrows the chorus chords and the choruses' groove number, 1, but leaves out pad
    // and lead.
    const Section intro{"intro", 8,
                        chorus,  {{I::kick}, {I::snare}, {I::ride}, {I::crash}, {I::bass}, {I::guitars}},
                        -1.0f,   1};
    // This section is listed twice in the song, so both verses keep the same 16 bars, parts and
    // values; only the guitars' part carries an offset.
    const Section verseSection{
        "verse", 16, verse, {{I::kick}, {I::snare}, {I::hats}, {I::bass}, {I::guitars, -2.0f}}, -3.0f, 0};
    const Section preSection{
        "pre", 8, pre, {{I::kick}, {I::snare}, {I::hats}, {I::bass}, {I::guitars}, {I::pad, -3.0f}},
        -2.0f, 0};
    const Section chorusSection{"chorus", 16, chorus, full, 0.0f, 1};

    // Each section gives a name, its length in bars, its chord steps, its parts (an instrument
    // with an optional float), a float of its own and a groove number.
    song.sections = {
        intro,
        verseSection,
        preSection,
        chorusSection,
        verseSection,
        preSection,
        chorusSection,
        {"bridge",
         16,
         bridge,
         {{I::kick}, {I::snare}, {I::hats}, {I::bass}, {I::guitars}, {I::pad}, {I::arpeggio}},
         -2.0f,
         2},
        {"solo",
         8,
         chorus,
         {{I::kick}, {I::snare}, {I::ride}, {I::crash}, {I::bass}, {I::guitars, -2.0f}, {I::lead, 2.0f}},
         0.0f,
         1},
        {"chorus", 24, chorus, full, 0.0f, 1},
        {"outro",
         14,
         chorus,
         {{I::kick}, {I::snare}, {I::ride}, {I::crash}, {I::bass}, {I::guitars}, {I::pad}},
         0.0f,
         1},
    };

    return song;
}

// Quiet verses on an electric piano, full choruses, a near-silent bridge: a wide loudness range
// on a gently saturated bus.
Song dynamic()
{
    Song song;
    song.name = "dynamic";
    song.tempo = 92.0;
    song.tonic = 38; // D major
    song.minor = false;
    song.sevenths = true;
    // Here a bar lasts 240 / 92 ≈ 2.61 s, and the 92 bars of sections (4+16+4+12+12+4+12+8+4+12+4)
    // fill the 240 seconds.
    song.seconds = 240.0;
    song.busDrive = 0.5f;
    song.peakDbfs = -3.0f;
    song.seed = 9202;

    // There are two grooves: the intro, verses, pre, bridge and outro use 0, while the choruses
    // and the build use 1.
    song.grooves = {
        {"X.........X.....", "....o.......o...", "o.o.o.o.o.o.o.o.", "", "x-------x---x---", "",
         "x-------x-------", "x..x..x.x..x..x."},
        {"X.....x...X.....", "....X.......X...", "x.x.x.O.x.x.x.O.", "", "x-----x-x-----x-",
         "X-------X-------", "x-------x---x---", "x.x.x.x.x.x.x.x."},
    };

    // In D major the verse {0, 4, 5, 3} is I V vi IV, and the chorus {3, 0, 4, 5} turns it into IV
    // I V vi.
    const std::vector<int> verse{0, 4, 5, 3}, pre{1, 3, 4, 4}, chorus{3, 0, 4, 5}, bridge{5, 3, 0, 4};
    const Section verseSection{
        "verse", 16,
        verse,   {{I::keys}, {I::bass, -3.0f}, {I::hats, -4.0f}, {I::kick, -6.0f}, {I::pad, -8.0f}},
        -8.0f,   0};
    const Section preSection{
        "pre", 4, pre, {{I::keys}, {I::bass}, {I::hats}, {I::kick}, {I::snare}, {I::pad}}, -5.0f, 0};
    const Section chorusSection{"chorus",
                                12,
                                chorus,
                                {{I::kick},
                                 {I::snare},
                                 {I::hats},
                                 {I::crash},
                                 {I::bass, -3.0f},
                                 {I::pad, -5.0f},
                                 {I::keys, -5.0f},
                                 {I::lead, -2.0f},
                                 {I::guitars, -8.0f},
                                 {I::arpeggio, -5.0f}},
                                0.0f,
                                1};

    // This copy has only its length cut to 12 bars, so the second verse keeps the first one's
    // parts, chords and values while verseSection itself stays at 16 bars.
    auto secondVerse = verseSection;
    secondVerse.bars = 12;

    // Sections used once are written inline; the named ones repeat, and chorusSection appears
    // three times.
    song.sections = {
        {"intro", 4, verse, {{I::keys}}, -10.0f, 0},
        verseSection,
        preSection,
        chorusSection,
        secondVerse,
        preSection,
        chorusSection,
        {"bridge", 8, bridge, {{I::pad}, {I::keys}, {I::arpeggio}}, -12.0f, 0},
        {"build",
         4,
         pre,
         {{I::kick}, {I::snare, -3.0f}, {I::hats}, {I::bass}, {I::pad}, {I::guitars, -8.0f}},
         -5.0f,
         1},
        chorusSection,
        {"outro", 4, verse, {{I::keys}, {I::pad}}, -10.0f, 0},
    };

    return song;
}

// The album: a quiet ballad, a mid-tempo song, a loud single and a long closer that builds.
Song ballad()
{
    Song song;
    song.name = "ballad";
    song.tempo = 68.0;
    song.tonic = 45; // A major
    song.minor = false;
    song.sevenths = true;
    song.seconds = 210.0;
    song.busDrive = 0.3f;
    song.peakDbfs = -3.0f;
    song.seed = 6801;

    // There is a single groove, so every section below gives groove number 0.
    song.grooves = {
        {"X.........X.....", "........o.......", "..o...o...o...o.", "", "x-------x-------", "",
         "x-------x-------", "x.x.x.x.x.x.x.x."},
    };

    const std::vector<int> verse{0, 5, 3, 4}, chorus{3, 4, 0, 5}, bridge{5, 3, 0, 4};
    const Section verseSection{"verse", 8, verse, {{I::keys}, {I::bass, -5.0f}, {I::pad, -8.0f}}, -9.0f, 0};
    const Section chorusSection{"chorus",
                                8,
                                chorus,
                                {{I::keys, -3.0f},
                                 {I::bass, -5.0f},
                                 {I::pad, -6.0f},
                                 {I::lead, -5.0f},
                                 {I::kick, -3.0f},
                                 {I::snare, -2.0f},
                                 {I::hats, -6.0f}},
                                0.0f,
                                0};
    // The first verse runs 12 bars; the second, which uses verseSection directly, runs 8.
    auto firstVerse = verseSection;
    firstVerse.bars = 12;
    // Only this copy gains the crash, so the last chorus alone has it and the two earlier choruses
    // keep chorusSection's seven parts.
    auto lastChorus = chorusSection;
    lastChorus.parts.push_back({I::crash, -6.0f});

    song.sections = {
        {"intro", 4, verse, {{I::keys}}, -9.0f, 0},
        firstVerse,
        chorusSection,
        verseSection,
        chorusSection,
        {"bridge", 8, bridge, {{I::pad}, {I::arpeggio}, {I::keys, -6.0f}}, -8.0f, 0},
        lastChorus,
        {"outro", 4, verse, {{I::keys}}, -11.0f, 0},
    };

    return song;
}

Song midtempo()
{
    Song song;
    song.name = "midtempo";
    song.tempo = 104.0;
    song.tonic = 43; // G major
    song.minor = false;
    song.seconds = 220.0;
    song.busCompression = 2.0f;
    song.busDrive = 1.2f;
    song.peakDbfs = -1.0f;
    song.seed = 10403;

    song.grooves = {
        {"X.....x.X.......", "....X.......X...", "x.x.x.x.x.x.x.x.", "", "x---x-x-x---x-x-", "",
         "x-----x-x-----x-", ""},
        {"X.....x.X.x.....", "....X.......X...", "x.x.x.x.x.x.x.O.", "", "x-x-x-x-x-x-x-x-",
         "X-------X---x---", "x-------x-------", "x.x.x.x.x.x.x.x."},
    };

    // In G major the intro {0, 3, 5, 4} is I IV vi V; the outro reuses it, so the song starts and
    // ends on the same progression.
    const std::vector<int> intro{0, 3, 5, 4}, verse{0, 4, 5, 3}, chorus{3, 0, 4, 5}, bridge{5, 3, 5, 4};
    const Section verseSection{
        "verse", 16, verse, {{I::kick}, {I::snare}, {I::hats}, {I::bass}, {I::keys}, {I::pad, -4.0f}},
        -4.0f,   0};
    // This is the fullest section here, with ten parts, and it is listed three times.
    const Section chorusSection{"chorus",
                                16,
                                chorus,
                                {{I::kick},
                                 {I::snare},
                                 {I::hats},
                                 {I::crash},
                                 {I::bass},
                                 {I::guitars, -4.0f},
                                 {I::pad},
                                 {I::keys, -2.0f},
                                 {I::lead},
                                 {I::arpeggio, -2.0f}},
                                0.0f,
                                1};

    // The intro is the only non-chorus section on groove 1; the verse, bridge and outro use 0.
    song.sections = {
        {"intro", 4, intro, {{I::keys}, {I::arpeggio}, {I::kick, -4.0f}, {I::hats}}, -6.0f, 1},
        verseSection,
        chorusSection,
        verseSection,
        chorusSection,
        {"bridge", 8, bridge, {{I::pad}, {I::keys}, {I::bass}, {I::arpeggio}, {I::kick, -6.0f}}, -5.0f, 0},
        chorusSection,
        {"outro", 4, intro, {{I::keys}, {I::pad}, {I::arpeggio}}, -6.0f, 0},
    };

    return song;
}

Song single()
{
    Song song;
    song.name = "single";
    song.tempo = 124.0;
    song.tonic = 41; // F minor
    song.minor = true;
    song.seconds = 200.0;
    song.busCompression = 3.0f;
    // These are the highest drive and compression of all the presets, 3.5 and 3.
    song.busDrive = 3.5f;
    song.peakDbfs = -1.0f;
    song.seed = 12404;

    // The third groove fills only two of its eight patterns, and only breakSection uses it.
    song.grooves = {
        {"X...X...X...X...", "....X.......X...", "..x...x...x...x.", "", "..x-..x-..x-..x-", "", "",
         "x.xxx.xxx.xxx.xx"},
        {"X...X...X...X...", "....X.......X...", "x.O.x.O.x.O.x.O.", "", "..x-..x-..x-..O-",
         "X-------X-------", "", "xxxxxxxxxxxxxxxx"},
        {"", "", "", "", "x---------------", "", "", "x.xxx.xxx.xxx.xx"},
    };

    // In F minor the verse {0, 5, 2, 6} is i VI III VII, and the chorus {3, 5, 0, 6} is iv VI i
    // VII.
    const std::vector<int> verse{0, 5, 2, 6}, chorus{3, 5, 0, 6};
    const Section verseSection{
        "verse",
        16,
        verse,
        {{I::kick}, {I::snare}, {I::hats}, {I::bass}, {I::arpeggio}, {I::pad, -4.0f}, {I::lead, -2.0f}},
        -2.0f,
        0};
    const Section chorusSection{"chorus",
                                16,
                                chorus,
                                {{I::kick},
                                 {I::snare},
                                 {I::hats},
                                 {I::crash},
                                 {I::bass},
                                 {I::guitars},
                                 {I::pad},
                                 {I::lead},
                                 {I::arpeggio}},
                                0.0f,
                                1};
    // The break keeps the chorus chords but lists no drums, leaving pad, arpeggio, bass and lead
    // over groove 2.
    const Section breakSection{"break", 8, chorus, {{I::pad}, {I::arpeggio}, {I::bass}, {I::lead}}, -6.0f, 2};

    // There is no outro: the list ends on the third chorus.
    song.sections = {
        {"intro", 8, verse, {{I::kick}, {I::hats}, {I::bass}, {I::arpeggio}}, -3.0f, 0},
        verseSection,
        chorusSection,
        breakSection,
        verseSection,
        chorusSection,
        breakSection,
        chorusSection,
    };

    return song;
}

Song closer()
{
    Song song;
    song.name = "closer";
    song.tempo = 80.0;
    song.tonic = 35; // B minor
    song.minor = true;
    // At 80 beats a minute a bar lasts 3 s, and the six sections total 80 bars (8+16+16+16+16+8),
    // exactly 240 s.
    song.seconds = 240.0;
    song.busDrive = 0.6f;
    song.peakDbfs = -3.0f;
    song.seed = 8005;

    song.grooves = {
        {"X.......X.......", "", "x.x.x.x.x.x.x.x.", "", "x-------x-------", "", "x-------x-------",
         "x.x.x.x.x.x.x.x."},
        {"X.....x.X.......", "....X.......X...", "", "X.x.X.x.X.x.X.x.", "x-x-x-x-x-x-x-x-",
         "X-------X-------", "x-------x-------", "xxxxxxxxxxxxxxxx"},
    };

    // One progression serves all six sections: in B minor it is i VI III VII.
    const std::vector<int> chords{0, 5, 2, 6};

    // Parts are added section by section, up to ten at the peak, while the sections' own floats go
    // -10, -9, -7, -4, 0 and back to -10 for the dusk.
    song.sections = {
        {"dawn", 8, chords, {{I::pad}}, -10.0f, 0},
        {"rise", 16, chords, {{I::pad}, {I::keys}, {I::arpeggio, -3.0f}}, -9.0f, 0},
        {"swell",
         16,
         chords,
         {{I::pad}, {I::keys}, {I::arpeggio}, {I::kick, -3.0f}, {I::hats, -4.0f}, {I::bass}},
         -7.0f,
         0},
        {"storm",
         16,
         chords,
         {{I::kick}, {I::snare}, {I::ride}, {I::bass}, {I::guitars}, {I::pad}, {I::keys}, {I::arpeggio}},
         -4.0f,
         1},
        {"peak",
         16,
         chords,
         {{I::kick},
          {I::snare},
          {I::ride},
          {I::crash},
          {I::bass},
          {I::guitars},
          {I::pad},
          {I::keys},
          {I::arpeggio},
          {I::lead}},
         0.0f,
         1},
        {"dusk", 8, chords, {{I::pad}, {I::keys}}, -10.0f, 0},
    };

    return song;
}
} // namespace

// Builds all six songs anew on every call, always in this fixed order.
std::vector<Song> songPresets()
{
    return {dense(), dynamic(), ballad(), midtempo(), single(), closer()};
}

std::vector<std::string> songNames()
{
    std::vector<std::string> names;

    // Names come back in songPresets() order; the whole list of songs is built just to read them.
    for (const auto& song : songPresets())
        names.push_back(song.name);

    return names;
}

std::optional<Song> findSong(const std::string& name)
{
    // The comparison is exact, case included. The six names all differ, so at most one matches,
    // and the match comes back as a copy from the temporary list.
    for (auto& song : songPresets())
        if (song.name == name)
            return song;

    // An unknown or empty name falls through to here.
    return std::nullopt;
}
} // namespace korvane::render::demo
