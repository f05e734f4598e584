// korvane-render's command line read into each stage's settings: arguments in, then the
// settings that come out or the exact refusal.

#include "CommandLine.h"
#include "host/InstalledBundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace korvane::render;

// Prints a value with three decimals, then strips trailing zeros and then a trailing dot, so rows
// read the way the user typed them. For example, -0.5 becomes "-0.500" and then "-0.5", and 8
// becomes "8.000", then "8.", then "8".
juce::String number(double value)
{
    return juce::String(value, 3).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}

// What a request asks for, in one line: whatever is left at its default is not named.
juce::String describe(const Request& request)
{
    // Indexed by the mode's integer value, so the names must follow the order of Request's mode
    // enumeration. The chosen name is always the first word of a description.
    const char* const modes[] = {"master", "analyse", "make-demo", "help", "version"};
    juce::StringArray parts{modes[(int)request.mode]};
    const auto& files = request.files;

    // Only file names are shown, never folders, so a row reads the same wherever the test runs.
    for (const auto& input : files.inputs)
        parts.add(input.getFileName());

    if (files.output)
        parts.add("-> " + files.output->getFileName());

    if (request.demo)
        parts.add("demo " + request.demo->getFileName());

    const auto& plugin = request.plugin;
    // Each optional number appears only when set. This fixed order decides where it sits in the
    // line, not the order of the arguments, so "--output=-0.1 --level +3" still prints level
    // first.
    const std::pair<const char*, std::optional<double>> values[] = {
        {"level", plugin.levelDb}, {"softness", plugin.softnessPercent}, {"output", plugin.outputDb}};

    for (const auto& [name, value] : values)
        if (value)
            parts.add(juce::String(name) + " " + number(*value));

    // Switches are named only when on. They come after the plug-in's numbers and before the
    // target, in this order.
    const std::pair<const char*, bool> switches[] = {{"asc", plugin.autoSoftness},
                                                     {"true-peak", plugin.truePeak},
                                                     {"monitor", plugin.monitor},
                                                     {"bypass", plugin.bypass}};

    for (const auto& [name, on] : switches)
        if (on)
            parts.add(name);

    const auto& target = request.target;

    // Values a preset filled in are printed too: "--preset streaming" alone yields "target -14
    // ceiling -1 preset streaming".
    if (target.lufs)
        parts.add("target " + number(*target.lufs));

    if (target.ceilingDbtp)
        parts.add("ceiling " + number(*target.ceilingDbtp));

    if (target.preset.isNotEmpty())
        parts.add("preset " + target.preset);

    // True-peak mode is named only when it is off, the opposite of the switch above.
    // "--no-true-peak" gives "true-peak mode off", while "--true-peak" sets plugin.truePeak and
    // prints "true-peak".
    if (!target.truePeakMode)
        parts.add("true-peak mode off");

    // Indexed by the BitDepth value, so the entries must follow that enumeration's order. The
    // asInput slot is never printed because of the check below.
    const char* const depths[] = {"", "16", "24", "32f"};

    if (files.bits != files::BitDepth::asInput)
        parts.add(juce::String("bits ") + depths[(int)files.bits]);

    if (!files.dither)
        parts.add("no dither");

    // Pointers let the three optional files share one table without copying them. An empty
    // optional adds nothing.
    const std::pair<const char*, const std::optional<juce::File>*> named[] = {
        {"plot", &files.plot}, {"state", &files.loadState}, {"save-state", &files.saveState}};

    for (const auto& [name, file] : named)
        if (*file)
            parts.add(juce::String(name) + " " + (*file)->getFileName());

    // These values are compared with what the rows show a run ends up with when the option is
    // absent: the installed bundle, a block of 512, and one job per CPU but at least one. Rows
    // therefore stay independent of the machine; on an 8-CPU machine "--jobs 8" would print
    // nothing.
    if (request.host.bundle != host::installedBundle())
        parts.add("plugin " + request.host.bundle.getFileName());

    if (request.host.blockSize != 512)
        parts.add("block " + juce::String(request.host.blockSize));

    if (request.batch.jobs != juce::jmax(1, juce::SystemStats::getNumCpus()))
        parts.add("jobs " + juce::String(request.batch.jobs));

    if (request.batch.keepGoing)
        parts.add("keep-going");

    if (request.album)
        parts.add("album");

    if (request.report.json)
        parts.add("json");

    if (request.report.quiet)
        parts.add("quiet");

    return parts.joinIntoString(" ");
}

// The request read from the arguments, described, or the refusal with its exit code.
std::string parse(const std::vector<std::string>& arguments)
{
    // Only the arguments are converted, with no program name in front, because parseCommandLine is
    // given the arguments alone.
    juce::StringArray text;

    for (const auto& argument : arguments)
        text.add(juce::String::fromUTF8(argument.c_str()));

    try
    {
        // A parse that succeeds yields its description, and a ToolError yields its exit code and
        // message, so one string comparison checks either outcome. Any other exception escapes and
        // fails the test.
        return describe(parseCommandLine(text)).toStdString();
    }
    catch (const ToolError& error)
    {
        return "refused (" + std::to_string(error.exitCode) + "): " + error.what();
    }
}

// One case: the arguments, and either the expected description or the expected refusal text.
struct Row
{
    std::vector<std::string> arguments;
    std::string expected;
};

void expectRows(const std::vector<Row>& rows)
{
    for (const auto& row : rows)
    {
        // The arguments joined by spaces are attached to a failing comparison to tell which row
        // broke. EXPECT_EQ lets the remaining rows still run after a mismatch.
        std::string shown;

        for (const auto& argument : row.arguments)
            shown += argument + " ";

        EXPECT_EQ(parse(row.arguments), row.expected) << shown;
    }
}

// A folder that exists wherever the tests run, for --plot with several inputs.
const std::string existingFolder =
    juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString();

// The expected parts follow describe's fixed order, not the order of the arguments: in the row
// with "--plugin", "--bypass" comes last yet prints before "state a.bin".
TEST(CommandLine, ReadsEachStagesSettings)
{
    // describe keeps only a file's last name component, so the --plot row expects the temporary
    // folder's name rather than its full path.
    const auto folder = juce::File(existingFolder).getFileName().toStdString();

    // Among these rows, "+3" reads as 3, "--analyze" is taken as "--analyse", and "-" counts as a
    // file name rather than an option. A help or version flag wins even when a file or other
    // option comes with it.
    expectRows({
        {{"in.wav", "out.wav"}, "master in.wav -> out.wav"},
        {{"in.wav", "out.wav", "--level", "8", "--softness", "20", "--output", "-0.5", "--asc", "--true-peak",
          "--monitor"},
         "master in.wav -> out.wav level 8 softness 20 output -0.5 asc true-peak monitor"},
        // A value attached with "=", a negative one as the next argument, and the ends of the ranges.
        {{"in.wav", "out.wav", "--level=18", "--output", "-20", "--softness=0"},
         "master in.wav -> out.wav level 18 softness 0 output -20"},
        {{"in.wav", "out.wav", "--output=-0.1", "--level", "+3"},
         "master in.wav -> out.wav level 3 output -0.1"},
        {{"a.wav", "b.flac", "c.aiff", "mastered", "--bits", "16", "--no-dither", "--jobs", "3",
          "--keep-going", "--block=37", "--quiet"},
         "master a.wav b.flac c.aiff -> mastered bits 16 no dither block 37 jobs 3 keep-going quiet"},
        {{"in.wav", "out.wav", "--bits=32f", "--json", "--block", "65536", "--jobs", "64"},
         "master in.wav -> out.wav bits 32f block 65536 jobs 64 json"},
        {{"in.wav", "out.wav", "--plugin", "other.vst3", "--state", "a.bin", "--save-state", "b.bin",
          "--bypass"},
         "master in.wav -> out.wav bypass state a.bin save-state b.bin plugin other.vst3"},
        {{"in.wav", "out.wav", "--plot", "picture.png"}, "master in.wav -> out.wav plot picture.png"},
        {{"a.wav", "b.wav", "mastered", "--plot", existingFolder},
         "master a.wav b.wav -> mastered plot " + folder},
        // An album finds one setting for all its tracks, which one state holds.
        {{"a.wav", "b.wav", "mastered", "--album", "--preset", "streaming", "--save-state", "album.bin"},
         "master a.wav b.wav -> mastered target -14 ceiling -1 preset streaming save-state album.bin album"},
        {{"--analyse", "a.wav", "b.wav", "--album"}, "analyse a.wav b.wav album"},
        // Only the state is saved.
        {{"--level", "6", "--save-state", "a.bin"}, "master level 6 save-state a.bin"},
        {{"--analyse", "a.wav", "b.flac", "--json"}, "analyse a.wav b.flac json"},
        {{"--analyze", "a.wav"}, "analyse a.wav"},
        {{"--make-demo", "demo.wav", "--bits", "16"}, "make-demo demo demo.wav bits 16"},
        // Help and the version answer whatever else is asked.
        {{"--help"}, "help"},
        {{"-h", "--no-true-peak"}, "help"},
        {{"in.wav", "--version"}, "version"},
        // "-" is a file name.
        {{"-", "out.wav"}, "master - -> out.wav"},
    });
}

// As the rows show, streaming gives -14 LUFS with a ceiling of -1, podcast gives -16 and -1,
// broadcast gives -23 and -1, and club gives -8 and -0.3. An explicit --target-lufs or --ceiling
// replaces the preset's value whether it comes before or after --preset.
TEST(CommandLine, MergesTheTargetWithItsPreset)
{
    expectRows({
        {{"in.wav", "out.wav", "--preset", "streaming"},
         "master in.wav -> out.wav target -14 ceiling -1 preset streaming"},
        {{"in.wav", "out.wav", "--preset", "podcast"},
         "master in.wav -> out.wav target -16 ceiling -1 preset podcast"},
        {{"in.wav", "out.wav", "--preset", "broadcast"},
         "master in.wav -> out.wav target -23 ceiling -1 preset broadcast"},
        // The user's own values win over the preset's.
        {{"in.wav", "out.wav", "--preset=club", "--ceiling", "-1"},
         "master in.wav -> out.wav target -8 ceiling -1 preset club"},
        {{"in.wav", "out.wav", "--target-lufs", "-18", "--preset", "podcast"},
         "master in.wav -> out.wav target -18 ceiling -1 preset podcast"},
        // A loudness alone leaves the ceiling to its default; a ceiling alone keeps the level.
        {{"in.wav", "out.wav", "--target-lufs=-70"}, "master in.wav -> out.wav target -70"},
        {{"in.wav", "out.wav", "--ceiling", "-3", "--level", "6", "--output", "-1"},
         "master in.wav -> out.wav level 6 output -1 ceiling -3"},
        {{"in.wav", "out.wav", "--ceiling", "0", "--no-true-peak"},
         "master in.wav -> out.wav ceiling 0 true-peak mode off"},
        {{"in.wav", "out.wav", "--target-lufs", "-14", "--true-peak", "--softness", "40", "--asc"},
         "master in.wav -> out.wav softness 40 asc true-peak target -14"},
        {{"in.wav", "out.wav", "--preset", "club", "--save-state", "found.bin"},
         "master in.wav -> out.wav target -8 ceiling -0.3 preset club save-state found.bin"},
    });
}

// Every refusal here exits with 2. Each row pins the whole message, so any change of wording means
// changing its row.
TEST(CommandLine, RefusesWhatItCannotDoWithTheExactReason)
{
    // Every usage refusal ends with this suffix.
    const std::string see = " (see --help)";

    // The ranges these rows pin are: level 0 to 18, output -20 to 0, softness 0 to 100, target -70
    // to 0, ceiling -60 to 0, block 1 to 65536 (whole numbers only), and jobs 1 to 64. A following
    // option such as --json is not taken as a value, whereas a negative number is.
    expectRows({
        // Options and their values.
        {{"in.wav", "out.wav", "--louder"}, "refused (2): unknown option --louder" + see},
        {{"in.wav", "out.wav", "-x"}, "refused (2): unknown option -x" + see},
        {{"in.wav", "out.wav", "--level"}, "refused (2): --level needs a value" + see},
        {{"in.wav", "out.wav", "--output", "--json"}, "refused (2): --output needs a value" + see},
        {{"in.wav", "out.wav", "--asc=1"}, "refused (2): --asc takes no value" + see},
        {{"in.wav", "out.wav", "--level", "8dB"}, "refused (2): --level needs a number, not \"8dB\"" + see},
        {{"in.wav", "out.wav", "--level="}, "refused (2): --level needs a number, not \"\"" + see},
        {{"in.wav", "out.wav", "--softness", "nan"},
         "refused (2): --softness needs a number, not \"nan\"" + see},
        {{"in.wav", "out.wav", "--level", "18.5"}, "refused (2): --level 18.5 is out of range 0 to 18" + see},
        {{"in.wav", "out.wav", "--level", "-1"}, "refused (2): --level -1 is out of range 0 to 18" + see},
        {{"in.wav", "out.wav", "--output=0.5"}, "refused (2): --output 0.5 is out of range -20 to 0" + see},
        {{"in.wav", "out.wav", "--output", "-20.01"},
         "refused (2): --output -20.01 is out of range -20 to 0" + see},
        {{"in.wav", "out.wav", "--softness", "-1"},
         "refused (2): --softness -1 is out of range 0 to 100" + see},
        {{"in.wav", "out.wav", "--target-lufs", "-71"},
         "refused (2): --target-lufs -71 is out of range -70 to 0" + see},
        {{"in.wav", "out.wav", "--ceiling", "0.1"},
         "refused (2): --ceiling 0.1 is out of range -60 to 0" + see},
        {{"in.wav", "out.wav", "--block", "0"}, "refused (2): --block 0 is out of range 1 to 65536" + see},
        {{"in.wav", "out.wav", "--block", "2.5"},
         "refused (2): --block needs a whole number, not \"2.5\"" + see},
        {{"in.wav", "out.wav", "--jobs", "0"}, "refused (2): --jobs 0 is out of range 1 to 64" + see},
        {{"in.wav", "out.wav", "--jobs=65"}, "refused (2): --jobs 65 is out of range 1 to 64" + see},
        {{"in.wav", "out.wav", "--bits", "32"}, "refused (2): --bits takes 16, 24 or 32f, not \"32\"" + see},
        {{"in.wav", "out.wav", "--state="}, "refused (2): empty file name" + see},
        {{"", "out.wav"}, "refused (2): empty file name" + see},

        // The target against the other options.
        {{"in.wav", "out.wav", "--preset", "cinema"},
         "refused (2): --preset takes streaming, podcast, broadcast or club, not \"cinema\"" + see},
        {{"in.wav", "out.wav", "--true-peak", "--no-true-peak", "--ceiling", "-1"},
         "refused (2): --true-peak and --no-true-peak contradict each other" + see},
        {{"in.wav", "out.wav", "--no-true-peak"},
         "refused (2): --no-true-peak goes with --target-lufs, --ceiling or --preset" + see},
        {{"in.wav", "out.wav", "--target-lufs", "-14", "--level", "3"},
         "refused (2): a loudness target chooses --level and --output itself" + see},
        {{"in.wav", "out.wav", "--preset", "streaming", "--output", "-1"},
         "refused (2): a loudness target chooses --level and --output itself" + see},
        {{"in.wav", "out.wav", "--preset", "streaming", "--monitor"},
         "refused (2): a loudness target cannot be met with --monitor" + see},
        {{"in.wav", "out.wav", "--ceiling", "-1", "--bypass"},
         "refused (2): --ceiling cannot be met with --bypass" + see},

        // What the files allow.
        {{"--analyse"}, "refused (2): --analyse needs at least one file" + see},
        {{"--analyse", "a.wav", "--preset", "podcast"},
         "refused (2): --analyse measures files and writes nothing" + see},
        {{"--analyse", "a.wav", "--plot", "a.png"},
         "refused (2): --analyse measures files and writes nothing" + see},
        {{"--make-demo", "demo.wav", "in.wav"},
         "refused (2): --make-demo writes one file and renders nothing" + see},
        {{}, "refused (2): no input file given" + see},
        {{"--level", "3"}, "refused (2): no input file given" + see},
        {{"--ceiling", "-1", "--save-state", "a.bin"},
         "refused (2): a target or a plot needs an input file" + see},
        {{"--plot", "a.png", "--save-state", "a.bin"},
         "refused (2): a target or a plot needs an input file" + see},
        {{"in.wav"}, "refused (2): no output given for in.wav" + see},
        {{"a.wav", "b.wav", "mastered", "--preset", "club", "--save-state", "found.bin"},
         "refused (2): --save-state with a target or a ceiling takes one input file, or an --album" + see},
        {{"in.wav", "out.wav", "--album"}, "refused (2): --album takes two or more input files" + see},
        {{"--analyse", "a.wav", "--album"}, "refused (2): --album takes two or more input files" + see},
        {{"a.wav", "b.wav", "mastered", "--album", "--keep-going"},
         "refused (2): --keep-going cannot leave tracks out of an --album" + see},
        {{"a.wav", "b.wav", "mastered", "--plot", "absent-folder"},
         "refused (2): with several inputs --plot takes an existing folder" + see},
        {{"in.wav", "out.wav", "--plot", "picture.jpg"}, "refused (2): --plot writes a .png file" + see},
    });
}

// argumentsAsText reads raw argc/argv, leaves out the program name, and refuses an argument whose
// bytes are not UTF-8, showing the bad byte as a \x escape in the message.
TEST(CommandLine, RefusesAnArgumentThatIsNotUtf8AndShowsItsBytes)
{
    // A lone 0xe9 byte starts a multi-byte UTF-8 sequence but is followed by '.', so the argument
    // is not valid UTF-8.
    const char* const arguments[] = {"korvane-render", "caf\xe9.wav", "out.wav"};

    try
    {
        // The count includes the program name in arguments[0].
        argumentsAsText(3, arguments);
        // Reached only if no exception was thrown.
        FAIL() << "accepted";
    }
    catch (const ToolError& error)
    {
        EXPECT_EQ(error.exitCode, usageError);
        // The message has the same " (see --help)" suffix as the parse refusals.
        EXPECT_STREQ(error.what(),
                     "the argument \"caf\\xe9.wav\" is not UTF-8 text; name files in UTF-8 (see --help)");
    }

    // The same name in its two-byte UTF-8 form is accepted. The result holds just that one
    // argument, so argv[0] is dropped.
    const char* const utf8[] = {"korvane-render", "caf\xc3\xa9.wav"};
    EXPECT_EQ(argumentsAsText(2, utf8), juce::StringArray{juce::String::fromUTF8("caf\xc3\xa9.wav")});
}
} // namespace
