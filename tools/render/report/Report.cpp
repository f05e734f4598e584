/*
 * Turns the results of a render run into text for the terminal and into JSON for scripts. Per-file
 * results go through fileSection and toJson, albums through albumSection and albumObject, and
 * measure-only runs through analysisTable and analysisJson. The helpers in the anonymous
 * namespaces format numbers and build the loudness tables and JSON objects. findOvershoots feeds
 * both the warning lines and the JSON "overshoots" array, so the two always agree. Non-finite
 * figures, as silence gives, print "-inf" in text and become null in JSON.
 */
#include "report/Report.h"

#include "master/ParameterGrid.h"

#include <cmath>

namespace korvane::render::report
{
namespace
{
// "+1.5", "-0.3"; a change that rounds to nothing reads "+0.0", never "-0.0".
juce::String signedNumber(double value, int decimals)
{
    // Rounding first and then adding 0.0 turns a negative zero into a positive one, so that
    // juce::String cannot print "-0.0". For example, -0.04 at one decimal rounds to -0.0, and
    // adding 0.0 makes it +0.0, which reads "+0.0".
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale + 0.0;
    const auto text = juce::String(rounded, decimals);
    // Negative values already carry their minus sign from juce::String, so only values at or above
    // zero get a "+".
    return rounded >= 0.0 ? "+" + text : text;
}

juce::String figure(double value, const char* unit)
{
    // Any non-finite value reads "-inf", NaN included, and finite values get one decimal.
    return (std::isfinite(value) ? juce::String(value, 1) : juce::String("-inf")) + " " + unit;
}

juce::String change(double before, double after, const char* unit)
{
    // The change column stays blank when either side is not finite, rather than printing an
    // infinity or a NaN.
    if (!std::isfinite(before) || !std::isfinite(after))
        return {};

    return signedNumber(after - before, 1) + " " + unit;
}

juce::String onOff(bool on)
{
    return on ? "on" : "off";
}

juce::String channelsName(int numChannels)
{
    // Any channel count other than one reads "stereo".
    return numChannels == 1 ? "mono" : "stereo";
}

juce::String latencyText(int samples, double sampleRate)
{
    // Milliseconds are 1000 * samples / rate, so 64 samples at 48000 Hz read "64 samples (1.3 ms
    // at 48000 Hz)".
    return juce::String(samples) + " samples (" + juce::String(1000.0 * samples / sampleRate, 1) + " ms at " +
           juce::String(sampleRate) + " Hz)";
}

// JSON has no infinity: silence reads null.
juce::var number(double value)
{
    // A void var is written by juce::JSON as null.
    return std::isfinite(value) ? juce::var(value) : juce::var();
}

juce::var textArray(const juce::StringArray& lines)
{
    juce::Array<juce::var> array;

    for (const auto& line : lines)
        array.add(line);

    return array;
}

// PLR is not a stored field; it is computed by plrDb() from the other figures.
juce::var loudnessObject(const measure::Loudness& loudness)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("integrated_lufs", number(loudness.integratedLufs));
    object->setProperty("loudness_range_lu", number(loudness.rangeLu));
    object->setProperty("max_momentary_lufs", number(loudness.maxMomentaryLufs));
    object->setProperty("max_short_term_lufs", number(loudness.maxShortTermLufs));
    object->setProperty("sample_peak_dbfs", number(loudness.samplePeakDbfs));
    object->setProperty("true_peak_dbtp", number(loudness.truePeakDbtp));
    object->setProperty("true_peak_8x_dbtp", number(loudness.oversampledPeakDbtp));
    object->setProperty("plr_db", number(loudness.plrDb()));
    return object;
}

// Aggregate initialisation is positional, so this list must follow the member order of
// measure::Loudness. An infinite figure on either side gives an infinity or a NaN here, which
// number() later writes as null.
measure::Loudness difference(const measure::Loudness& before, const measure::Loudness& after)
{
    return {after.integratedLufs - before.integratedLufs,
            after.rangeLu - before.rangeLu,
            after.maxMomentaryLufs - before.maxMomentaryLufs,
            after.maxShortTermLufs - before.maxShortTermLufs,
            after.samplePeakDbfs - before.samplePeakDbfs,
            after.truePeakDbtp - before.truePeakDbtp,
            after.oversampledPeakDbtp - before.oversampledPeakDbtp};
}

// "9.414", "-1.3": as many decimals as the grid needs, no trailing zeros.
juce::String plainNumber(double value, int decimals)
{
    // With 9.4140 and three decimals this gives "9.414", and with 2.000 it gives "2". The check
    // for a dot keeps zero-decimal text such as "100" from losing its zeros.
    auto text =
        juce::String(std::round(value * std::pow(10.0, decimals)) / std::pow(10.0, decimals) + 0.0, decimals);

    if (text.containsChar('.'))
        text = text.trimCharactersAtEnd("0").trimCharactersAtEnd(".");

    return text;
}

juce::String targetText(const master::TargetResult& target)
{
    juce::String text;

    // The LUFS part appears only when a loudness was requested, giving for example "target -14.0
    // LUFS, ceiling -1.0 dBTP"; a preset name then wraps the whole text in parentheses.
    if (target.request.lufs)
        text << "target " << juce::String(*target.request.lufs, 1) << " LUFS, ";

    text << "ceiling " << juce::String(target.request.ceiling(), 1) << " dBTP";

    if (target.request.preset.isNotEmpty())
        text = target.request.preset + " (" + text + ")";

    return text;
}

// The figures before and after, and the change, one row each.
juce::String loudnessTable(const measure::Loudness& before, const measure::Loudness& after)
{
    juce::String text;
    // One line of the table: a label, the two figures, the unit of the figures and the unit of
    // their change (LU or dB).
    struct Row
    {
        const char* name;
        double before, after;
        const char* unit;
        const char* changeUnit;
    };

    const Row rows[] = {
        {"Integrated", before.integratedLufs, after.integratedLufs, "LUFS", "LU"},
        {"Loudness range", before.rangeLu, after.rangeLu, "LU", "LU"},
        {"Max momentary", before.maxMomentaryLufs, after.maxMomentaryLufs, "LUFS", "LU"},
        {"Max short-term", before.maxShortTermLufs, after.maxShortTermLufs, "LUFS", "LU"},
        {"Sample peak", before.samplePeakDbfs, after.samplePeakDbfs, "dBFS", "dB"},
        {"True peak (4x)", before.truePeakDbtp, after.truePeakDbtp, "dBTP", "dB"},
        {"True peak (8x)", before.oversampledPeakDbtp, after.oversampledPeakDbtp, "dBTP", "dB"},
        {"PLR", before.plrDb(), after.plrDb(), "dB", "dB"},
    };

    // The heading widths are 2 + 16 + 12 + 12 + 11, the same as each row below, so the columns
    // line up.
    text << "  " << juce::String().paddedRight(' ', 16) << juce::String("before").paddedLeft(' ', 12)
         << juce::String("after").paddedLeft(' ', 12) << juce::String("change").paddedLeft(' ', 11) << "\n";

    // Each row reuses figure() and change(), so a silent side shows "-inf" with a blank change.
    for (const auto& row : rows)
        text << "  " << juce::String(row.name).paddedRight(' ', 16)
             << figure(row.before, row.unit).paddedLeft(' ', 12)
             << figure(row.after, row.unit).paddedLeft(' ', 12)
             << change(row.before, row.after, row.changeUnit).paddedLeft(' ', 11) << "\n";

    return text;
}

// "MP3 at 320 kb/s"
juce::String lossyText(const files::LossySource& lossy)
{
    // A bitrate of zero or less leaves only the codec name.
    return lossy.codec +
           (lossy.bitrateKbps > 0 ? " at " + juce::String(lossy.bitrateKbps) + " kb/s" : juce::String());
}

// "lossy" is always present; "codec" and "bitrate_kbps" are added only for a lossy source.
juce::var sourceObject(const std::optional<files::LossySource>& lossy)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("lossy", lossy.has_value());

    if (lossy)
    {
        object->setProperty("codec", lossy->codec);
        object->setProperty("bitrate_kbps", lossy->bitrateKbps);
    }

    return object;
}

// "reached" is true exactly when the shortfall text is empty, and "lufs" is null when only a
// ceiling was asked for. "codec_seconds" appears only when codecs were requested.
juce::var targetObject(const master::TargetResult& target)
{
    auto* object = new juce::DynamicObject();

    if (target.request.preset.isNotEmpty())
        object->setProperty("preset", target.request.preset);

    object->setProperty("lufs", target.request.lufs ? juce::var(*target.request.lufs) : juce::var());
    object->setProperty("ceiling_dbtp", target.request.ceiling());
    object->setProperty("reached", target.shortfall.isEmpty());

    if (target.shortfall.isNotEmpty())
        object->setProperty("shortfall", target.shortfall);

    object->setProperty("passes", (int)target.passes.size());
    object->setProperty("seconds", target.seconds);

    if (!target.request.codecs.empty())
        object->setProperty("codec_seconds", target.codecSeconds);

    juce::Array<juce::var> passes;

    // One "renders" entry per pass in pass order; "written" marks the pass whose index equals
    // target.written.
    for (size_t index = 0; index < target.passes.size(); ++index)
    {
        const auto& pass = target.passes[index];
        auto* entry = new juce::DynamicObject();
        // Any kind other than probe reads "final".
        entry->setProperty("kind", pass.kind == master::PassKind::probe ? "probe" : "final");
        entry->setProperty("written", index == target.written);
        // Levels are kept as grid steps and converted to decibels through master::grid for the
        // JSON.
        entry->setProperty("level_db", master::grid::levelFromStep(pass.settings.levelStep));
        entry->setProperty("output_db", master::grid::outputFromStep(pass.settings.outputStep));
        entry->setProperty("integrated_lufs", number(pass.loudness.integratedLufs));
        entry->setProperty("true_peak_dbtp", number(pass.loudness.truePeakDbtp));
        entry->setProperty("true_peak_8x_dbtp", number(pass.loudness.oversampledPeakDbtp));

        if (pass.afterCodecsDbtp)
            entry->setProperty("true_peak_after_codecs_dbtp", *pass.afterCodecsDbtp);

        entry->setProperty("seconds", pass.seconds);
        passes.add(entry);
    }

    object->setProperty("renders", passes);
    return object;
}

// "flags" carries the same command-line text that the text report prints under "Settings found".
juce::var settingsObject(const host::EffectiveSettings& s)
{
    auto* settings = new juce::DynamicObject();
    settings->setProperty("enabled", s.enabled);
    settings->setProperty("level_db", s.levelDb);
    settings->setProperty("softness_percent", s.softnessPercent);
    settings->setProperty("output_db", s.outputDb);
    settings->setProperty("asc", s.autoSoftness);
    settings->setProperty("true_peak", s.truePeak);
    settings->setProperty("monitor", s.monitor);
    settings->setProperty("bypass", s.bypass);
    settings->setProperty("flags", settingsAsFlags(s));
    return settings;
}

// One peak meter over one limit, as found by findOvershoots.
struct Overshoot
{
    const char* meter;
    double peak;
    const char* limitName;
    double limit;
};

// Every limit is checked against both the 4x and the 8x meter, so one file can yield up to four
// entries. Non-finite peaks, as silence gives, are never reported.
std::vector<Overshoot> findOvershoots(const FileReport& file)
{
    std::vector<Overshoot> found;
    const auto& settings = file.settings;

    // The trim bounds the output only when the plug-in applies it, and is worth a warning only
    // when the user chose it: with a loudness target the tool set it, under the ceiling.
    std::vector<std::pair<const char*, double>> limits;
    // A loudness target means the trim was found by the tool, so only the ceiling is checked then.
    const bool toolSetTheTrim = file.delivery && file.delivery->lufs;

    // The trim counts as a limit only while the plug-in is enabled and neither bypassed nor
    // monitoring.
    if (settings.enabled && !settings.bypass && !settings.monitor && !toolSetTheTrim)
        limits.push_back({"output trim", settings.outputDb});

    // The ceiling is checked whenever a delivery was requested, target or not.
    if (file.delivery)
        limits.push_back({"ceiling", file.delivery->ceiling()});

    // A hundredth of a decibel is below what the figures are printed with.
    for (const auto& [name, limit] : limits)
        for (const auto& [meter, peak] : {std::pair<const char*, double>{"4x", file.after.truePeakDbtp},
                                          {"8x", file.after.oversampledPeakDbtp}})
            if (std::isfinite(peak) && peak > limit + 0.005)
                found.push_back({meter, peak, name, limit});

    // Entries come in limit order (trim, then ceiling), and within each limit 4x comes before 8x.
    // With a ceiling of -1.0, an 8x peak of -0.99 is over, because it is above -0.995, while
    // -0.996 is not.
    return found;
}
} // namespace

// failure must hold an exception. Rethrowing it is the only way to read its message, and anything
// not derived from std::exception reads "failed".
juce::String failureText(const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception(failure);
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    catch (...)
    {
        return "failed";
    }
}

// Level uses three decimals, softness one and output two, with trailing zeros dropped. For
// example, level -3.25, no softness, output -0.1 and true peak on give "--level -3.25 --output
// -0.1 --true-peak".
juce::String settingsAsFlags(const host::EffectiveSettings& settings)
{
    auto flags = "--level " + plainNumber(settings.levelDb, 3);

    // A softness of zero (or below) leaves the flag out entirely.
    if (settings.softnessPercent > 0.0)
        flags << " --softness " << plainNumber(settings.softnessPercent, 1);

    flags << " --output " << plainNumber(settings.outputDb, 2);

    if (settings.autoSoftness)
        flags << " --asc";

    if (settings.truePeak)
        flags << " --true-peak";

    if (settings.monitor)
        flags << " --monitor";

    if (settings.bypass)
        flags << " --bypass";

    return flags;
}

// Reports how far the higher of the two meters sits under the ceiling; on a tie the 8x meter is
// named. With a ceiling of -1.0, 4x at -1.2 and 8x at -1.1, it names 8x with a margin of 0.1.
std::optional<CeilingMargin> ceilingMargin(const FileReport& file)
{
    if (!file.delivery)
        return std::nullopt;

    const double ceiling = file.delivery->ceiling();
    const bool eightTimes = file.after.oversampledPeakDbtp >= file.after.truePeakDbtp;
    const double peak = eightTimes ? file.after.oversampledPeakDbtp : file.after.truePeakDbtp;

    // This uses the same 0.005 tolerance as findOvershoots, so the ceiling yields either this
    // margin or a warning, never both. Within the tolerance the margin can be slightly negative.
    if (peak > ceiling + 0.005)
        return std::nullopt; // told as an overshoot

    return CeilingMargin{eightTimes ? "8x" : "4x", peak, ceiling, ceiling - peak};
}

// A 4x peak of -0.8 against a ceiling of -1.0 reads "True peak (4x) -0.80 dBTP is 0.20 dB over the
// ceiling of -1.00 dB".
juce::StringArray overshoots(const FileReport& file)
{
    juce::StringArray lines;

    for (const auto& over : findOvershoots(file))
        lines.add("True peak (" + juce::String(over.meter) + ") " + juce::String(over.peak, 2) + " dBTP is " +
                  juce::String(over.peak - over.limit, 2) + " dB over the " + over.limitName + " of " +
                  juce::String(over.limit, 2) + " dB");

    return lines;
}

// The latency shown in the header comes from the first file, when there is one; fileSection
// repeats latency only for files that differ from it.
juce::String identityLine(const juce::PluginDescription& plugin, const FileReport* firstFile)
{
    auto line = plugin.name + " " + plugin.version + " by " + plugin.manufacturerName;

    if (firstFile != nullptr)
        line << ", latency " << latencyText(firstFile->latencySamples, firstFile->sampleRate);

    return line;
}

juce::String settingsLine(const host::EffectiveSettings& settings)
{
    // Level is signed with one decimal, softness is rounded to a whole percent and output is
    // printed unsigned.
    auto line = "Settings: level " + signedNumber(settings.levelDb, 1) + " dB, softness " +
                juce::String(juce::roundToInt(settings.softnessPercent)) + " %, output " +
                juce::String(settings.outputDb, 1) + " dB, ASC " + onOff(settings.autoSoftness) +
                ", true peak " + onOff(settings.truePeak) + ", monitor " + onOff(settings.monitor);

    if (!settings.enabled)
        line << ", Enable off (the plug-in passes audio through)";

    if (settings.bypass)
        line << ", bypassed by the host";

    return line;
}

// headerLatency is the latency already printed in the header; the duration in seconds is frames
// divided by the sample rate.
juce::String fileSection(const FileReport& file, int headerLatency)
{
    juce::String text;
    text << file.input.getFileName() << " -> " << file.output.getFileName() << ": "
         << juce::String((double)file.numFrames / file.sampleRate, 1) << " s, "
         << juce::String(file.sampleRate) << " Hz " << channelsName(file.numChannels)
         << (file.lossy ? " (decoded from " + lossyText(*file.lossy) + ")" : juce::String()) << ", "
         << file.format.describe() << (file.format.dither ? " dithered" : "") << ", "
         << juce::roundToInt(file.speed) << "x real time";

    // A latency is shown here only when it differs from the header's, for example after a
    // sample-rate change.
    if (file.latencySamples != headerLatency)
        text << ", latency " << latencyText(file.latencySamples, file.sampleRate);

    text << "\n";

    // The target part reads "met in 2 renders, 8.1 s" or "NOT met (reason), 2 renders, 8.1 s"; the
    // settings found are printed only when a target search ran.
    if (const auto& target = file.target)
    {
        text << "  " << targetText(*target) << ": "
             << (target->shortfall.isEmpty() ? "met in " : "NOT met (" + target->shortfall + "), ")
             << (int)target->passes.size() << (target->passes.size() == 1 ? " render, " : " renders, ")
             << juce::String(target->seconds, 1) << " s\n";
        text << "  Settings found: " << settingsAsFlags(file.settings) << "\n";
    }

    text << loudnessTable(file.before, file.after);

    const auto& reduction = file.gainReduction;
    // limitingShare is read as a fraction, so 0.237 prints "24 %".
    text << "  Gain reduction: max " << juce::String(reduction.maxDb, 1) << " dB, average "
         << juce::String(reduction.averageWhileLimitingDb, 1) << " dB while limiting, limiting "
         << juce::roundToInt(reduction.limitingShare * 100.0) << " % of the time\n";

    if (!file.codecs.empty())
    {
        text << "  After the codecs:\n";

        // Codec lines get a ceiling to compare against only when a delivery was requested.
        for (const auto& codec : file.codecs)
            text << "    "
                 << codecLine(codec,
                              file.delivery ? std::optional<double>(file.delivery->ceiling()) : std::nullopt)
                 << "\n";
    }

    // The printed margin is clamped at zero so that a peak within the tolerance never reads as a
    // negative margin; the JSON keeps the raw value.
    if (const auto margin = ceilingMargin(file))
        text << "  Ceiling " << juce::String(margin->ceiling, 1) << " dBTP holds on both meters: true peak ("
             << margin->meter << ") " << juce::String(margin->peak, 2) << " dBTP, "
             << juce::String(juce::jmax(0.0, margin->margin), 2) << " dB under\n";

    for (const auto& line : overshoots(file))
        text << "  Warning: " << line << "\n";

    // The plot path is listed only when a picture was written for this file.
    if (file.plot)
        text << "  Plot: " << file.plot->getFullPathName() << "\n";

    return text;
}

namespace
{
// Each track's loudness against the album's, in order, and the loudest and quietest.
struct TrackAgainstAlbum
{
    // relativeLu is the track's integrated loudness minus the album's integrated loudness after
    // processing.
    juce::File file;
    double integratedLufs, relativeLu, truePeakDbtp;
};

// album.tracks and album.trackFigures are parallel, and trackFigures must have an entry for every
// track. A track at -13.2 LUFS in an album at -14.0 gives +0.8 LU.
std::vector<TrackAgainstAlbum> tracksAgainst(const AlbumReport& album)
{
    std::vector<TrackAgainstAlbum> tracks;

    for (int i = 0; i < album.tracks.size(); ++i)
    {
        const auto& figures = album.trackFigures[(size_t)i];
        tracks.push_back({album.tracks[i], figures.integratedLufs,
                          figures.integratedLufs - album.after.integratedLufs, figures.strictTruePeakDbtp()});
    }

    return tracks;
}

// Tracks whose integrated loudness is not finite are skipped, and ties keep the first track in
// order. The result is null when no track has a finite figure, and it points into tracks, so it is
// valid only while that vector lives.
const TrackAgainstAlbum* extreme(const std::vector<TrackAgainstAlbum>& tracks, bool loudest)
{
    const TrackAgainstAlbum* found = nullptr;

    for (const auto& track : tracks)
        if (std::isfinite(track.integratedLufs) &&
            (found == nullptr || (loudest ? track.integratedLufs > found->integratedLufs
                                          : track.integratedLufs < found->integratedLufs)))
            found = &track;

    return found;
}

juce::var trackObject(const TrackAgainstAlbum& track)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("file", track.file.getFullPathName());
    object->setProperty("integrated_lufs", number(track.integratedLufs));
    object->setProperty("relative_lu", number(track.relativeLu));
    object->setProperty("true_peak_dbtp", number(track.truePeakDbtp));
    return object;
}
} // namespace

juce::String albumSection(const AlbumReport& album)
{
    const auto tracks = tracksAgainst(album);
    juce::String text;
    // The header line, extended with the album target's outcome in the same form that fileSection
    // uses.
    text << "Album: " << album.tracks.size() << " tracks";

    if (const auto& target = album.target)
        text << ", " << targetText(*target) << ": "
             << (target->shortfall.isEmpty() ? "met in " : "NOT met (" + target->shortfall + "), ")
             << (int)target->passes.size() << (target->passes.size() == 1 ? " render, " : " renders, ")
             << juce::String(target->seconds, 1) << " s";

    text << "\n";

    if (album.settings)
        text << "  Settings for every track: " << settingsAsFlags(*album.settings) << "\n";

    // With one setting for every track there is a before-and-after table; otherwise only the
    // figures after processing are shown.
    if (album.settings)
        text << loudnessTable(album.before, album.after);
    else
        text << "  Integrated " << figure(album.after.integratedLufs, "LUFS") << ", loudness range "
             << figure(album.after.rangeLu, "LU") << ", true peak "
             << figure(album.after.strictTruePeakDbtp(), "dBTP") << "\n";

    text << "  Tracks against the album:\n";
    // Names are padded to the longest file name, with a minimum of four columns.
    int nameWidth = 4;

    for (const auto& track : tracks)
        nameWidth = juce::jmax(nameWidth, track.file.getFileName().length());

    // Tracks are numbered from 1, right-aligned in three columns, and a non-finite relative
    // loudness reads "-inf LU".
    for (size_t i = 0; i < tracks.size(); ++i)
        text << "  " << juce::String((int)i + 1).paddedLeft(' ', 3) << "  "
             << tracks[i].file.getFileName().paddedRight(' ', nameWidth)
             << figure(tracks[i].integratedLufs, "LUFS").paddedLeft(' ', 12)
             << (std::isfinite(tracks[i].relativeLu) ? signedNumber(tracks[i].relativeLu, 1) + " LU"
                                                     : juce::String("-inf LU"))
                    .paddedLeft(' ', 10)
             << "   true peak " << figure(tracks[i].truePeakDbtp, "dBTP") << "\n";

    const auto* loudest = extreme(tracks, true);
    const auto* quietest = extreme(tracks, false);

    // Both searches skip the same tracks, so either both are null or neither is.
    if (loudest != nullptr && quietest != nullptr)
        text << "  Loudest: " << loudest->file.getFileName() << " ("
             << figure(loudest->integratedLufs, "LUFS") << "), quietest: " << quietest->file.getFileName()
             << " (" << figure(quietest->integratedLufs, "LUFS") << ")\n";

    return text;
}

// Follows the same split as albumSection: with shared settings it writes before, after, change and
// settings, and otherwise a single "loudness" object.
juce::var albumObject(const AlbumReport& album)
{
    const auto tracks = tracksAgainst(album);
    auto* object = new juce::DynamicObject();
    juce::Array<juce::var> entries;

    for (const auto& track : tracks)
        entries.add(trackObject(track));

    object->setProperty("tracks", entries);

    if (album.settings)
    {
        object->setProperty("before", loudnessObject(album.before));
        object->setProperty("after", loudnessObject(album.after));
        object->setProperty("change", loudnessObject(difference(album.before, album.after)));
        object->setProperty("settings", settingsObject(*album.settings));
    }
    else
    {
        object->setProperty("loudness", loudnessObject(album.after));
    }

    if (const auto* loudest = extreme(tracks, true))
        object->setProperty("loudest", trackObject(*loudest));

    if (const auto* quietest = extreme(tracks, false))
        object->setProperty("quietest", trackObject(*quietest));

    if (album.target)
        object->setProperty("target", targetObject(*album.target));

    return object;
}

// The margin is taken against the decoded audio's strict true peak; a negative margin prints its
// size with "OVER". For example, a ceiling of -1.0 and a peak of -0.7 read "0.30 dB OVER the
// ceiling".
juce::String codecLine(const master::CodecResult& codec, std::optional<double> ceiling)
{
    const auto& decoded = codec.decoded;
    juce::String line;
    line << codecs::nameOf(codec.choice.codec) << " " << codec.choice.kbps << " kb/s (" << codec.encoder
         << "): true peak " << juce::String(decoded.truePeakDbtp, 2) << " / "
         << juce::String(decoded.oversampledPeakDbtp, 2) << " dBTP (4x / 8x), "
         << juce::String(decoded.integratedLufs, 1) << " LUFS, " << juce::String(codec.samplesOverFullScale)
         << (codec.samplesOverFullScale == 1 ? " sample" : " samples") << " over full scale";

    if (ceiling)
    {
        const double margin = *ceiling - decoded.strictTruePeakDbtp();
        line << ", " << juce::String(std::abs(margin), 2) << " dB " << (margin >= 0.0 ? "under" : "OVER")
             << " the ceiling";
    }

    return line;
}

// figures must have one entry per file, and lossy must not have more entries than files. The name
// column is at least five wide so that "Album" fits.
juce::String analysisTable(const juce::Array<juce::File>& files,
                           const std::vector<measure::Loudness>& figures, const LossySources& lossy,
                           const AlbumReport* album)
{
    int nameWidth = 5;

    for (const auto& file : files)
        nameWidth = juce::jmax(nameWidth, file.getFileName().length());

    const char* headings[] = {"LUFS", "LRA", "Max M", "Max S", "Peak", "TP 4x", "TP 8x", "PLR"};
    juce::String text = juce::String("File").paddedRight(' ', nameWidth);

    for (const auto* heading : headings)
        text << juce::String(heading).paddedLeft(' ', 8);

    text << "\n" << juce::String().paddedRight(' ', nameWidth);

    for (const auto* unit : {"", "LU", "LUFS", "LUFS", "dBFS", "dBTP", "dBTP", "dB"})
        text << juce::String(unit).paddedLeft(' ', 8);

    text << "\n";

    // The lambda appends to text by reference; each row has eight columns of eight characters, and
    // "-inf" stands for any non-finite value.
    const auto row = [&](const juce::String& name, const measure::Loudness& f)
    {
        text << name.paddedRight(' ', nameWidth);

        for (double value : {f.integratedLufs, f.rangeLu, f.maxMomentaryLufs, f.maxShortTermLufs,
                             f.samplePeakDbfs, f.truePeakDbtp, f.oversampledPeakDbtp, f.plrDb()})
            text << (std::isfinite(value) ? juce::String(value, 1) : juce::String("-inf")).paddedLeft(' ', 8);

        text << "\n";
    };

    for (int i = 0; i < files.size(); ++i)
        row(files[i].getFileName(), figures[(size_t)i]);

    // The notes about lossy sources follow all the rows, one line for each decoded file.
    for (size_t i = 0; i < lossy.size(); ++i)
        if (lossy[i])
            text << "  " << files[(int)i].getFileName() << ": lossy, decoded from " << lossyText(*lossy[i])
                 << "\n";

    // The album's figures become a last row, and a blank line then separates the album section.
    if (album != nullptr)
    {
        row("Album", album->after);
        text << "\n" << albumSection(*album);
    }

    return text;
}

// figures and warnings must have one entry per file. lossy may be shorter, in which case the
// missing entries count as not lossy.
juce::String analysisJson(const juce::Array<juce::File>& files, const std::vector<measure::Loudness>& figures,
                          const std::vector<juce::StringArray>& warnings, const LossySources& lossy,
                          const AlbumReport* album)
{
    juce::Array<juce::var> entries;

    for (int i = 0; i < files.size(); ++i)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("file", files[i].getFullPathName());
        entry->setProperty("loudness", loudnessObject(figures[(size_t)i]));
        entry->setProperty("warnings", textArray(warnings[(size_t)i]));
        entry->setProperty("source",
                           sourceObject((size_t)i < lossy.size() ? lossy[(size_t)i] : std::nullopt));
        entries.add(entry);
    }

    auto* root = new juce::DynamicObject();
    root->setProperty("files", entries);

    if (album != nullptr)
        root->setProperty("album", albumObject(*album));

    return juce::JSON::toString(root);
}

// The run's settings go at the root, and each file also carries its own settings object.
juce::String toJson(const RunReport& report)
{
    auto* plugin = new juce::DynamicObject();
    plugin->setProperty("name", report.plugin.name);
    plugin->setProperty("vendor", report.plugin.manufacturerName);
    plugin->setProperty("version", report.plugin.version);
    plugin->setProperty("path", report.plugin.fileOrIdentifier);

    const auto settings = settingsObject(report.settings);

    juce::Array<juce::var> files;

    for (const auto& file : report.files)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty("input", file.input.getFullPathName());
        object->setProperty("output", file.output.getFullPathName());
        object->setProperty("sample_rate", file.sampleRate);
        object->setProperty("channels", file.numChannels);
        object->setProperty("frames", file.numFrames);
        object->setProperty("source", sourceObject(file.lossy));
        object->setProperty("format", file.format.describe());
        object->setProperty("dither", file.format.dither);
        object->setProperty("latency_samples", file.latencySamples);
        // Uses the same formula as latencyText, but without rounding.
        object->setProperty("latency_ms", 1000.0 * file.latencySamples / file.sampleRate);
        object->setProperty("speed", file.speed);
        object->setProperty("before", loudnessObject(file.before));
        object->setProperty("after", loudnessObject(file.after));
        object->setProperty("change", loudnessObject(difference(file.before, file.after)));
        object->setProperty("settings", settingsObject(file.settings));

        auto* reduction = new juce::DynamicObject();
        reduction->setProperty("max_db", file.gainReduction.maxDb);
        reduction->setProperty("average_while_limiting_db", file.gainReduction.averageWhileLimitingDb);
        reduction->setProperty("limiting_share", file.gainReduction.limitingShare);
        object->setProperty("gain_reduction", reduction);

        juce::Array<juce::var> over;

        // Uses the same findOvershoots as the warning lines, so the text and the JSON list the
        // same overshoots.
        for (const auto& found : findOvershoots(file))
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty("meter", found.meter);
            entry->setProperty("true_peak_dbtp", found.peak);
            entry->setProperty("limit", found.limitName);
            entry->setProperty("limit_db", found.limit);
            entry->setProperty("over_db", found.peak - found.limit);
            over.add(entry);
        }

        object->setProperty("overshoots", over);

        if (!file.codecs.empty())
        {
            juce::Array<juce::var> checked;

            for (const auto& codec : file.codecs)
            {
                auto* entry = new juce::DynamicObject();
                entry->setProperty("codec", codecs::nameOf(codec.choice.codec));
                entry->setProperty("encoder", codec.encoder);
                entry->setProperty("bitrate_kbps", codec.choice.kbps);
                // Decoded figures pass through number() so that silence becomes null rather than
                // infinite JSON.
                entry->setProperty("true_peak_dbtp", number(codec.decoded.truePeakDbtp));
                entry->setProperty("true_peak_8x_dbtp", number(codec.decoded.oversampledPeakDbtp));
                entry->setProperty("samples_over_full_scale", codec.samplesOverFullScale);
                entry->setProperty("integrated_lufs", number(codec.decoded.integratedLufs));
                checked.add(entry);
            }

            object->setProperty("codecs", checked);
        }

        // "ceiling_holds" is absent both when no delivery was requested and when the ceiling was
        // overshot.
        if (const auto margin = ceilingMargin(file))
        {
            auto* holds = new juce::DynamicObject();
            holds->setProperty("meter", margin->meter);
            holds->setProperty("true_peak_dbtp", margin->peak);
            holds->setProperty("ceiling_dbtp", margin->ceiling);
            holds->setProperty("margin_db", margin->margin);
            object->setProperty("ceiling_holds", holds);
        }
        object->setProperty("warnings", textArray(file.warnings));

        if (file.target)
            object->setProperty("target", targetObject(*file.target));

        if (file.plot)
            object->setProperty("plot", file.plot->getFullPathName());

        files.add(object);
    }

    auto* root = new juce::DynamicObject();
    root->setProperty("plugin", plugin);
    root->setProperty("settings", settings);
    root->setProperty("files", files);

    // One mark for scripts: did every file (or the album) meet its target?
    bool anyTarget = false, allMet = true;

    // Files without a target do not count. "targets_met" is written only when some file or the
    // album had a target, and it is true only if every one of them was met.
    for (const auto& file : report.files)
        if (file.target)
        {
            anyTarget = true;
            allMet = allMet && file.target->shortfall.isEmpty();
        }

    if (report.album)
    {
        root->setProperty("album", albumObject(*report.album));

        if (report.album->target)
        {
            anyTarget = true;
            allMet = allMet && report.album->target->shortfall.isEmpty();
        }
    }

    if (anyTarget)
        root->setProperty("targets_met", allMet);

    // "failed" appears only when at least one input failed.
    if (!report.failures.empty())
    {
        juce::Array<juce::var> failed;

        for (const auto& failure : report.failures)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty("input", failure.input.getFullPathName());
            entry->setProperty("reason", failure.reason);
            failed.add(entry);
        }

        root->setProperty("failed", failed);
    }

    // The path is written only when a plug-in state was saved.
    if (report.savedState)
        root->setProperty("saved_state", report.savedState->getFullPathName());

    return juce::JSON::toString(root);
}
} // namespace korvane::render::report
