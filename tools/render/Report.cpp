/*
 * Turns a run's results into the lines the user reads and into a JSON document for scripts. Small
 * local helpers format signed changes, figures with units, on/off words and latency, and
 * identityLine, settingsLine and fileSection each build their own text from them without shared
 * state. toJson builds a tree of DynamicObjects from a RunReport. A non-finite loudness figure, as
 * from silence, prints as "-inf" in text and becomes null in JSON, and any change that involves
 * one is left blank.
 */
#include "Report.h"

#include <cmath>

namespace korvane::render
{
namespace
{
// "+1.5", "-0.3"; a change that rounds to nothing reads "+0.0", never "-0.0".
juce::String signedNumber(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    // Adding 0.0 turns a negative zero into a positive one: -0.04 at one decimal rounds to -0.0,
    // plus 0.0 gives 0.0, which reads "+0.0".
    const double rounded = std::round(value * scale) / scale + 0.0;
    const auto text = juce::String(rounded, decimals);
    // Zero and positive values get an explicit plus; negative ones already carry their minus in
    // the text.
    return rounded >= 0.0 ? "+" + text : text;
}

juce::String figure(double value, const char* unit)
{
    // One decimal; any non-finite value, not only minus infinity, prints as "-inf".
    return (std::isfinite(value) ? juce::String(value, 1) : juce::String("-inf")) + " " + unit;
}

juce::String change(double before, double after, const char* unit)
{
    // With a silent side there is no meaningful difference, so the change column stays blank.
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
    // Any count other than 1 reads "stereo".
    return numChannels == 1 ? "mono" : "stereo";
}

juce::String latencyText(int samples, double sampleRate)
{
    // 480 samples at 48000 Hz read "480 samples (10.0 ms at 48000 Hz)".
    return juce::String(samples) + " samples (" + juce::String(1000.0 * samples / sampleRate, 1) + " ms at " +
           juce::String(sampleRate) + " Hz)";
}

// JSON has no infinity: silence reads null.
juce::var number(double value)
{
    return std::isfinite(value) ? juce::var(value) : juce::var();
}

juce::var loudnessObject(const Loudness& loudness)
{
    // The returned var holds the reference-counted object, so it owns what new made here.
    auto* object = new juce::DynamicObject();
    object->setProperty("integrated_lufs", number(loudness.integratedLufs));
    object->setProperty("loudness_range_lu", number(loudness.rangeLu));
    object->setProperty("sample_peak_dbfs", number(loudness.samplePeakDbfs));
    object->setProperty("true_peak_dbtp", number(loudness.truePeakDbtp));
    return object;
}

// Aggregate order must match Loudness's members. Infinity minus infinity gives NaN and a finite
// value minus infinity gives infinity; number() writes either as null.
Loudness difference(const Loudness& before, const Loudness& after)
{
    return {after.integratedLufs - before.integratedLufs, after.rangeLu - before.rangeLu,
            after.samplePeakDbfs - before.samplePeakDbfs, after.truePeakDbtp - before.truePeakDbtp};
}
} // namespace

juce::String identityLine(const juce::PluginDescription& plugin, const FileReport* firstFile)
{
    auto line = plugin.name + " " + plugin.version + " by " + plugin.manufacturerName;

    // Without a first file, as when nothing was rendered, the line names the plug-in alone.
    if (firstFile != nullptr)
        line << ", latency " << latencyText(firstFile->latencySamples, firstFile->sampleRate);

    return line;
}

juce::String settingsLine(const EffectiveSettings& settings)
{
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

juce::String fileSection(const FileReport& file, int headerLatency)
{
    juce::String text;
    text << file.input.getFileName() << " -> " << file.output.getFileName() << ": "
         << juce::String((double)file.numFrames / file.sampleRate, 1) << " s, "
         << juce::String(file.sampleRate) << " Hz " << channelsName(file.numChannels) << ", "
         << file.format.describe() << (file.format.dither ? " dithered" : "") << ", "
         << juce::roundToInt(file.speed) << "x real time";

    // Latency is repeated per file only when it differs from the one already told in the identity
    // line.
    if (file.latencySamples != headerLatency)
        text << ", latency " << latencyText(file.latencySamples, file.sampleRate);

    text << "\n";

    struct Row
    {
        const char* name;
        double before, after;
        const char* unit;
        const char* changeUnit;
    };

    // Integrated and range change in LU, the peaks in dB, though their figures carry LUFS, dBFS
    // and dBTP.
    const Row rows[] = {
        {"Integrated", file.before.integratedLufs, file.after.integratedLufs, "LUFS", "LU"},
        {"Loudness range", file.before.rangeLu, file.after.rangeLu, "LU", "LU"},
        {"Sample peak", file.before.samplePeakDbfs, file.after.samplePeakDbfs, "dBFS", "dB"},
        {"True peak", file.before.truePeakDbtp, file.after.truePeakDbtp, "dBTP", "dB"},
    };

    // The header uses the same widths as the rows (16 left-aligned, then 12, 12 and 11
    // right-aligned), so each label sits over its column.
    text << "  " << juce::String().paddedRight(' ', 16) << juce::String("before").paddedLeft(' ', 12)
         << juce::String("after").paddedLeft(' ', 12) << juce::String("change").paddedLeft(' ', 11) << "\n";

    for (const auto& row : rows)
        text << "  " << juce::String(row.name).paddedRight(' ', 16)
             << figure(row.before, row.unit).paddedLeft(' ', 12)
             << figure(row.after, row.unit).paddedLeft(' ', 12)
             << change(row.before, row.after, row.changeUnit).paddedLeft(' ', 11) << "\n";

    return text;
}

// The settings are written with full precision, unlike settingsLine, which rounds them for
// reading.
juce::String toJson(const RunReport& report)
{
    auto* plugin = new juce::DynamicObject();
    plugin->setProperty("name", report.plugin.name);
    plugin->setProperty("vendor", report.plugin.manufacturerName);
    plugin->setProperty("version", report.plugin.version);
    plugin->setProperty("path", report.plugin.fileOrIdentifier);

    const auto& s = report.settings;
    auto* settings = new juce::DynamicObject();
    settings->setProperty("enabled", s.enabled);
    settings->setProperty("level_db", s.levelDb);
    settings->setProperty("softness_percent", s.softnessPercent);
    settings->setProperty("output_db", s.outputDb);
    settings->setProperty("asc", s.autoSoftness);
    settings->setProperty("true_peak", s.truePeak);
    settings->setProperty("monitor", s.monitor);
    settings->setProperty("bypass", s.bypass);

    juce::Array<juce::var> files;

    for (const auto& file : report.files)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty("input", file.input.getFullPathName());
        object->setProperty("output", file.output.getFullPathName());
        object->setProperty("sample_rate", file.sampleRate);
        object->setProperty("channels", file.numChannels);
        object->setProperty("frames", file.numFrames);
        object->setProperty("format", file.format.describe());
        object->setProperty("dither", file.format.dither);
        object->setProperty("latency_samples", file.latencySamples);
        // Same figure as latencyText, unrounded.
        object->setProperty("latency_ms", 1000.0 * file.latencySamples / file.sampleRate);
        object->setProperty("speed", file.speed);
        object->setProperty("before", loudnessObject(file.before));
        object->setProperty("after", loudnessObject(file.after));
        // The change object is the after minus before of each figure, null where either side was
        // silent.
        object->setProperty("change", loudnessObject(difference(file.before, file.after)));
        files.add(object);
    }

    auto* root = new juce::DynamicObject();
    root->setProperty("plugin", plugin);
    root->setProperty("settings", settings);
    root->setProperty("files", files);

    // The key is present only when a state file was saved.
    if (report.savedState)
        root->setProperty("saved_state", report.savedState->getFullPathName());

    return juce::JSON::toString(root);
}
} // namespace korvane::render
