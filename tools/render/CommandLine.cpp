/*
 * Turns the process arguments into a Request. argumentsAsText first makes sure every argument is
 * UTF-8. parseCommandLine then reads all options in one pass, settles the target against them, and
 * picks the mode from what remains: help and version, analyse, demo, a state save alone, or a
 * render. Every rejection goes through refuse, which throws a ToolError with usageError and a
 * pointer to --help, so parsing stops at the first problem. usageText and versionText build the
 * help and version texts.
 */
#include "CommandLine.h"
#include "Parameters.h"
#include "host/InstalledBundle.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace korvane::render
{
namespace
{
// [[noreturn]] lets callers such as bitDepthFromArgument end on it without a return.
[[noreturn]] void refuse(const juce::String& message)
{
    throw ToolError(message + " (see --help)", usageError);
}

juce::File fileFromArgument(const juce::String& text)
{
    if (text.isEmpty())
        refuse("empty file name");

    // A relative name is resolved against the current working directory at parse time.
    return juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

// The whole text must be one finite number: "8", "+8", "-0.1", "12.5". Nothing may follow it.
double numberFromArgument(const juce::String& option, const juce::String& text, double minimum,
                          double maximum)
{
    // Surrounding spaces are trimmed first, then strtod must consume the rest. " 8 " gives 8,
    // "12.5dB" stops at the d and is refused, and "inf" or "nan" parse but fail the finiteness
    // test.
    const auto utf8 = text.trim().toStdString();
    char* end = nullptr;
    const double value = utf8.empty() ? 0.0 : std::strtod(utf8.c_str(), &end);

    if (utf8.empty() || end == nullptr || *end != '\0' || !std::isfinite(value))
        refuse(option + " needs a number, not \"" + text + "\"");

    // Both bounds are inclusive, so --ceiling 0 and --ceiling -60 are accepted.
    if (value < minimum || value > maximum)
        refuse(option + " " + text + " is out of range " + juce::String(minimum) + " to " +
               juce::String(maximum));

    return value;
}

files::BitDepth bitDepthFromArgument(const juce::String& text)
{
    // Only these three exact spellings are accepted; "32" or "24bit" is refused.
    if (text == "16")
        return files::BitDepth::int16;

    if (text == "24")
        return files::BitDepth::int24;

    if (text == "32f")
        return files::BitDepth::float32;

    refuse("--bits takes 16, 24 or 32f, not \"" + text + "\"");
}

// A setting in the units the editor shows, within the parameter's range.
double shownFromArgument(const juce::String& option, const juce::String& text,
                         const korvane::parameters::Parameter& parameter)
{
    // The range is the parameter's shown ends, atZero and atOne, so the option takes the same
    // numbers the editor displays.
    return numberFromArgument(option, text, parameter.shown.atZero, parameter.shown.atOne);
}

// "0 to 18 dB (default 0)": a parameter's range and default in the units the editor shows, to the
// editor's one decimal.
juce::String rangeAndDefault(const korvane::parameters::Parameter& parameter)
{
    auto number = [](double value)
    {
        // Shows one decimal and drops a trailing ".0": 18.0 shows as "18", and -0.1 as "-0.1".
        const auto text = juce::String(value, 1);
        return text.endsWith(".0") ? text.dropLastCharacters(2) : text;
    };
    const auto& shown = parameter.shown;

    return number(shown.atZero) + " to " + number(shown.atOne) + " " + shown.unit + " (default " +
           number(shown.fromValue(parameter.defaultValue)) + ")";
}

int wholeNumberFromArgument(const juce::String& option, const juce::String& text, int minimum, int maximum)
{
    // The range is checked before wholeness, and any form strtod reads passes if whole: "--block
    // 1e3" gives 1000, while "--block 8.5" is refused.
    const double value = numberFromArgument(option, text, minimum, maximum);

    if (value != std::floor(value))
        refuse(option + " needs a whole number, not \"" + text + "\"");

    return (int)value;
}

// Targets and their preset, checked against the other options once all are read.
void settleTarget(Request& request, const juce::String& presetName, bool noTruePeak)
{
    auto& target = request.target;
    const auto& plugin = request.plugin;

    if (presetName.isNotEmpty())
    {
        const auto* preset = master::findPreset(presetName);

        if (preset == nullptr)
            refuse("--preset takes streaming, podcast, broadcast or club, not \"" + presetName + "\"");

        // The user's own values win over the preset's.
        target.lufs = target.lufs.value_or(preset->lufs);
        target.ceilingDbtp = target.ceilingDbtp.value_or(preset->ceilingDbtp);
        target.preset = presetName;
    }

    // --true-peak asks for the mode on and --no-true-peak for it off, so giving both is refused.
    if (noTruePeak && plugin.truePeak)
        refuse("--true-peak and --no-true-peak contradict each other");

    // Set even when no target is set, so true-peak mode stays on unless --no-true-peak was given.
    target.truePeakMode = !noTruePeak;

    // When the target is not set there is nothing more to check here, but --no-true-peak on its
    // own is refused.
    if (!target.isSet())
    {
        if (noTruePeak)
            refuse("--no-true-peak goes with --target-lufs, --ceiling or --preset");

        return;
    }

    // Names the loudness target when there is one, else the ceiling, for the message below.
    const auto what = target.lufs ? juce::String("a loudness target") : juce::String("--ceiling");

    // Only a loudness target forbids --level and --output; a ceiling alone accepts them.
    if (target.lufs && (plugin.levelDb || plugin.outputDb))
        refuse("a loudness target chooses --level and --output itself");

    // Monitor mode and the host's bypass are refused with any target, including a ceiling alone.
    if (plugin.monitor || plugin.bypass)
        refuse(what + " cannot be met with " + (plugin.monitor ? "--monitor" : "--bypass"));
}
// An album is every track or nothing.
void checkAlbum(const Request& request)
{
    if (!request.album)
        return;

    if (request.files.inputs.size() < 2)
        refuse("--album takes two or more input files");

    if (request.batch.keepGoing)
        refuse("--keep-going cannot leave tracks out of an --album");
}
} // namespace

juce::StringArray argumentsAsText(int argc, const char* const* argv)
{
    juce::StringArray arguments;

    // Starts at 1, skipping the program name in argv[0].
    for (int i = 1; i < argc; ++i)
    {
        const auto length = (int)std::strlen(argv[i]);

        if (!juce::CharPointer_UTF8::isValidString(argv[i], length))
        {
            // Shown with the foreign bytes escaped, so that the user sees which name it is.
            juce::String shown;

            for (int j = 0; j < length; ++j)
            {
                const auto byte = (unsigned char)argv[i][j];
                // Printable ASCII stays as it is, and every other byte becomes \x and two hex
                // digits, so a byte of 7 shows as \x07.
                shown += byte >= 0x20 && byte < 0x7f
                             ? juce::String::charToString((juce::juce_wchar)byte)
                             : "\\x" + juce::String::toHexString(byte).paddedLeft('0', 2);
            }

            refuse("the argument \"" + shown + "\" is not UTF-8 text; name files in UTF-8");
        }

        // The byte length is given, so the conversion reads exactly the strlen bytes.
        arguments.add(juce::String::fromUTF8(argv[i], length));
    }

    return arguments;
}

Request parseCommandLine(const juce::StringArray& arguments)
{
    Request request;
    // The default bundle is looked up before the options are read, and --plugin replaces it.
    request.host.bundle = host::installedBundle();
    juce::StringArray positional;
    juce::String presetName;
    bool noTruePeak = false, analyse = false, help = false, version = false;
    // The default job count is the number of CPUs, at least 1.
    request.batch.jobs = juce::jmax(1, juce::SystemStats::getNumCpus());

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Anything not starting with "-", and a lone "-", is a file. An argument such as "-x" is
        // read as an option and refused as unknown.
        if (!argument.startsWith("-") || argument == "-")
        {
            positional.add(argument);
            continue;
        }

        // "--name value" and "--name=value" both work.
        auto name = argument.upToFirstOccurrenceOf("=", false, false);
        std::optional<juce::String> attached;

        if (argument.containsChar('='))
            attached = argument.fromFirstOccurrenceOf("=", false, false);

        // Without an attached value, this takes the next argument and advances i past it, so the
        // loop does not read that argument again as a file or an option.
        auto value = [&]() -> juce::String
        {
            if (attached)
                return *attached;

            // A following option is no value; a negative number is ("--output -0.1").
            if (i + 1 >= arguments.size() || arguments[i + 1].startsWith("--"))
                refuse(name + " needs a value");

            return arguments[++i];
        };

        // Flags refuse an attached value, so "--asc=1" is an error rather than being ignored.
        auto flag = [&]
        {
            if (attached)
                refuse(name + " takes no value");

            return true;
        };

        auto& plugin = request.plugin;
        auto& files = request.files;

        // Options apply in the order given, so a repeated option keeps its last value. --no-dither
        // sets dither to false through !flag(), and --album sets both request.album and
        // files.album.
        if (name == "--level")
            plugin.levelDb = shownFromArgument(name, value(), korvane::parameters::level);
        else if (name == "--softness")
            plugin.softnessPercent = shownFromArgument(name, value(), korvane::parameters::softness);
        else if (name == "--output")
            plugin.outputDb = shownFromArgument(name, value(), korvane::parameters::output);
        else if (name == "--asc")
            plugin.autoSoftness = flag();
        else if (name == "--true-peak")
            plugin.truePeak = flag();
        else if (name == "--monitor")
            plugin.monitor = flag();
        else if (name == "--bypass")
            plugin.bypass = flag();
        else if (name == "--state")
            files.loadState = fileFromArgument(value());
        else if (name == "--save-state")
            files.saveState = fileFromArgument(value());
        else if (name == "--plugin")
            request.host.bundle = fileFromArgument(value());
        else if (name == "--block")
            request.host.blockSize = wholeNumberFromArgument(name, value(), 1, 65536);
        else if (name == "--bits")
            files.bits = bitDepthFromArgument(value());
        else if (name == "--no-dither")
            files.dither = !flag();
        else if (name == "--quiet")
            request.report.quiet = flag();
        else if (name == "--json")
            request.report.json = flag();
        else if (name == "--target-lufs")
            request.target.lufs = numberFromArgument(name, value(), -70.0, 0.0);
        else if (name == "--ceiling")
            request.target.ceilingDbtp = numberFromArgument(name, value(), -60.0, 0.0);
        else if (name == "--preset")
            presetName = value();
        else if (name == "--no-true-peak")
            noTruePeak = flag();
        else if (name == "--analyse" || name == "--analyze")
            analyse = flag();
        else if (name == "--plot")
            files.plot = fileFromArgument(value());
        else if (name == "--jobs")
            request.batch.jobs = wholeNumberFromArgument(name, value(), 1, 64);
        else if (name == "--keep-going")
            request.batch.keepGoing = flag();
        else if (name == "--codecs")
            request.target.codecs = codecs::parseCodecList(value());
        else if (name == "--album")
            request.album = request.files.album = flag();
        else if (name == "--version")
            version = flag();
        else if (name == "--help" || name == "-h")
            help = flag();
        else if (name == "--make-demo")
            request.demo = fileFromArgument(value());
        else
            refuse("unknown option " + name);
    }

    // Help and version return before any cross-checks, so they work alongside options that would
    // otherwise conflict; help wins when both are given.
    if (help || version)
    {
        request.mode = help ? Request::Mode::help : Request::Mode::version;
        return request;
    }

    // Target conflicts are checked before the mode is chosen, so they are reported in every mode
    // that follows.
    settleTarget(request, presetName, noTruePeak);
    auto& files = request.files;

    if (analyse)
    {
        if (positional.isEmpty())
            refuse("--analyse needs at least one file");

        // A set target, --plot, --save-state or --make-demo would write something, so each is
        // refused with --analyse.
        if (request.target.isSet() || files.plot || files.saveState || request.demo)
            refuse("--analyse measures files and writes nothing");

        // With --analyse, every positional argument is an input and none is an output.
        for (const auto& path : positional)
            files.inputs.add(fileFromArgument(path));

        // Runs only after the inputs are added, since it counts them.
        checkAlbum(request);

        request.mode = Request::Mode::analyse;
        return request;
    }

    if (request.demo)
    {
        // --make-demo takes its file as its own value, so any positional argument is an error.
        if (!positional.isEmpty())
            refuse("--make-demo writes one file and renders nothing");

        request.mode = Request::Mode::makeDemo;
        return request;
    }

    // Without files the only work left is writing a state, so the mode is left unchanged, and a
    // target or a plot, which need audio, is refused.
    if (positional.isEmpty())
    {
        if (!files.saveState)
            refuse("no input file given");

        if (request.target.isSet() || files.plot)
            refuse("a target or a plot needs an input file");

        return request; // only saves the state
    }

    // A single positional argument is an input with nowhere to write it.
    if (positional.size() == 1)
        refuse("no output given for " + positional[0]);

    // The last positional argument is the output, a file or a folder, and all before it are
    // inputs: "a.wav b.wav out" renders two inputs into out.
    for (int i = 0; i < positional.size() - 1; ++i)
        files.inputs.add(fileFromArgument(positional[i]));

    files.output = fileFromArgument(positional[positional.size() - 1]);

    checkAlbum(request);

    // Each file finds settings of its own, unless they are an album: one state cannot hold them all.
    if (request.target.isSet() && files.saveState && files.inputs.size() > 1 && !request.album)
        refuse("--save-state with a target or a ceiling takes one input file, or an --album");

    // isDirectory also requires the folder to exist now, at parse time.
    if (files.plot && files.inputs.size() > 1 && !files.plot->isDirectory())
        refuse("with several inputs --plot takes an existing folder");

    // A single input's plot is one file and must be named .png.
    if (files.plot && files.inputs.size() == 1 && !files.plot->hasFileExtension("png"))
        refuse("--plot writes a .png file");

    return request;
}

// The {level}, {softness} and {output} placeholders are replaced with each parameter's range and
// default, so the help follows the parameter definitions.
juce::String usageText()
{
    return juce::String(R"(Usage: korvane-render IN OUT [options]
       korvane-render IN... FOLDER [options]
       korvane-render --analyse FILE... [--json]
       korvane-render --make-demo FILE
       korvane-render --save-state FILE [options]

Renders audio files offline through the Korvane VST3 plug-in, as a host would, and reports
loudness (BS.1770: integrated LUFS, loudness range, maximum momentary and short-term loudness,
sample peak, true peak read four times oversampled by libebur128 and eight times by libsoxr,
PLR) before and after, and the gain reduction the render applied. The output lines up with the
input sample for sample and has the same length.

Delivery targets (the tool finds the plug-in settings; true-peak mode goes on):
  --preset NAME       streaming (-14 LUFS, -1 dBTP), podcast (-16, -1), broadcast (-23, -1)
                      or club (-8, -0.3); --target-lufs and --ceiling override its values
  --target-lufs LUFS  integrated loudness to reach within 0.1 LU, -70 to 0 (no default);
                      chooses --level and --output
  --ceiling DBTP      true-peak ceiling, -60 to 0 (default -1 with a loudness target); alone,
                      it keeps the level and lowers the output only as far as needed
  --no-true-peak      leave the plug-in's true-peak mode off while meeting a target
  --album             the inputs are the tracks of one album, in order: one set of settings
                      for all of them, the target met by the album as a whole (its
                      loudness measured over every track, as the services measure it)
                      and every track under the ceiling; the report adds the album's
                      figures (default: each input on its own)
  --codecs LIST       also check each master through the streaming services' lossy codecs
                      and back: aac, mp3, opus or vorbis, each optionally with :KBPS
                      (defaults aac 256, mp3 320, opus 160, vorbis 320), or none; with a
                      ceiling the master is one whose decoded streams stay under it too,
                      without one the check only reports (default: none)
  The ceiling holds on both true-peak readings of the file as written. Each attempt renders
  in memory; only the render that meets the target (or the nearest one) is written. A
  target that cannot be met (more than +18 dB of level, or more than 20 dB of output trim,
  would be needed) writes the nearest result, says so and ends with exit status 3.

Plug-in settings (as the editor shows them; unset ones keep the plug-in's defaults):
  --level DB          input gain, {level}
  --softness PERCENT  release softness, {softness}
  --output DB         output trim, {output}
  --asc               Auto Softness Control on (default off)
  --true-peak         true-peak limiting on (default off, on with a target)
  --monitor           monitor mode on (default off)
  --bypass            the host's bypass (default off)
  --state FILE        load a saved Korvane state block first; the options above override it
  --save-state FILE   write the resulting state block (with a target: the settings found)

Files:
  IN                  WAV (also RF64 and BW64), W64, AIFF, AIFF-C, FLAC or CAF, mono or
                      stereo, with 8- to 32-bit integer samples, 32- or 64-bit float, or
                      the codecs libsndfile decodes (A-law, mu-law, ADPCM, ALAC); what the
                      file holds is read, whatever its header says, and a disagreement is told
  OUT                 .wav, .aif/.aiff or .flac; several inputs go into an existing FOLDER
                      under their own names
  --bits 16|24|32f    output bit depth (default: the input's, where the format allows)
  --no-dither         no TPDF dither on 16-bit output (default: dithered)

Reports:
  --analyse FILE...   measure files without rendering or writing anything (also --analyze);
                      several files give one table
  --plot FILE.png     draw the render (waveform before and after, gain reduction, short-term
                      loudness against the target), 1600 x 900; with several inputs give an
                      existing folder and each file gets NAME.png (default: no plot)
  --json              print the report as JSON, each file's warnings in it too
                      (default: text)
  --quiet             no progress line (default: shown on a terminal)

Running:
  --plugin PATH       the bundle to load (default: the first Korvane.vst3 in ~/.vst3,
                      /usr/local/lib/vst3, /usr/lib/vst3)
  --block N           block size in samples, 1 to 65536 (default 512)
  --jobs N            files rendered at once, 1 to 64, one plug-in instance each
                      (default: the number of cores)
  --keep-going        with several inputs, work on the readable ones when some cannot be
                      read, and go on past a file that fails; ends with a summary line and
                      exit status 1 (default: stop before any work, naming every input that
                      cannot be read)
  --make-demo FILE    write a short synthetic stereo mix to try the plug-in on
  --version           the tool's version
  --help              this text

Exit status: 0 done, 1 failed (or, with --keep-going, some inputs failed), 2 bad command
line, 3 files written but a target or ceiling not met in at least one of them.
)")
        .replace("{level}", rangeAndDefault(korvane::parameters::level))
        .replace("{softness}", rangeAndDefault(korvane::parameters::softness))
        .replace("{output}", rangeAndDefault(korvane::parameters::output));
}

juce::String versionText()
{
    return juce::String("korvane-render ") + KORVANE_VERSION + "\n";
}
} // namespace korvane::render
