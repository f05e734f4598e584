// korvane-render, run as users run it: a child process with the build's bundle, on files in a
// temporary folder.

#include "RenderToolFixture.h"

#include <algorithm>

namespace
{
// Saves a state, flips its enable flag to make a disabled state, then renders a stereo or mono
// impulse for each case and requires the file written to match the input exactly, in shape,
// samples and sample rate.
TEST_F(RenderTool, OutputLinesUpWithTheInputSampleForSample)
{
    // An impulse comes out where it went in, whatever the latency, the block size, the
    // channel count or the length, with the plug-in enabled, bypassed or disabled.
    const auto saved = run({"--save-state", "disabled.bin"});
    // A run given only --save-state must exit 0; its stderr is printed if not.
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    juce::MemoryBlock state;
    ASSERT_TRUE(file("disabled.bin").loadFileAsData(state));
    auto* begin = static_cast<char*>(state.getData());
    const std::string enabled = "dbEnable=\"1\"";
    // Searches the raw state bytes for the enable attribute as text; the assertion after it stops
    // the test if the state does not hold it with the value 1.
    auto* found = std::search(begin, begin + state.getSize(), enabled.begin(), enabled.end());
    ASSERT_NE(found, begin + state.getSize());
    // `dbEnable="1"` is 12 characters, so index 10 is the 1 between the quotes; it becomes 0 in
    // place and the file keeps its size.
    found[enabled.size() - 2] = '0';
    // Written back over the same file, which the last case passes with --state.
    ASSERT_TRUE(file("disabled.bin").replaceWithData(state.getData(), state.getSize()));

    // One render: the input's rate, channel count, length, the sample that carries the impulse,
    // and options added after the fixed ones.
    struct Case
    {
        double sampleRate;
        int numChannels, length, impulseAt;
        std::vector<std::string> options;
    };

    // The second case puts the impulse two samples before the end, so a tail delayed by the
    // latency must still be written out; the third puts it on sample 0; the last processes one
    // sample per block.
    const Case cases[] = {
        {44100.0, 2, 5000, 1000, {}},
        {48000.0, 1, 4001, 3999, {"--block", "37"}},
        {96000.0, 2, 9000, 0, {"--block", "1024"}},
        {44100.0, 2, 100, 10, {}}, // shorter than the latency and than one block
        {44100.0, 2, 5000, 1000, {"--bypass", "--block", "333"}},
        {44100.0, 1, 5000, 1000, {"--state", "disabled.bin", "--block", "1"}},
    };

    for (const auto& c : cases)
    {
        // Describes the case in any failure message, since the same assertions run once per case.
        std::string trace = std::to_string((int)c.sampleRate) + " Hz, " + std::to_string(c.numChannels) +
                            " channels, " + std::to_string(c.length) + " samples";

        for (const auto& option : c.options)
            trace += " " + option;

        SCOPED_TRACE(trace);

        juce::AudioBuffer<float> input(c.numChannels, c.length);
        input.clear();
        input.setSample(0, c.impulseAt, 0.5f);
        // For mono, channel 0 is also the last channel, so the same sample is set to 0.5 twice;
        // stereo gets -0.25 on the right so swapped or mixed channels would show.
        input.setSample(c.numChannels - 1, c.impulseAt, c.numChannels == 2 ? -0.25f : 0.5f);
        // Written as 32-bit float so 0.5 and -0.25 are stored exactly and can be compared bit for
        // bit.
        writeAudio(file("impulse.wav"), input, c.sampleRate, 32);

        // Level 0 dB and output 0 dB: the limiter passes a half-scale impulse unchanged.
        std::vector<std::string> arguments{"impulse.wav", "out.wav", "--level", "0", "--output", "0"};
        // Case options go after the fixed ones, so --bypass, --block and --state are added to
        // level 0 and output 0.
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;

        const auto output = readAudio(file("out.wav"));
        EXPECT_EQ(output.sampleRate, c.sampleRate);
        // sameSamples also compares lengths, so output padded or cut by the latency fails here.
        EXPECT_TRUE(sameSamples(output.samples, input));
    }
}

TEST_F(RenderTool, QuietAudioPassesBitForBitAtUnityGain)
{
    // Far below full scale the limiter does nothing: at level 0 and output 0 dB every sample
    // comes back exactly, in float and in integers (rounded, not truncated, to the grid).
    struct Case
    {
        int bits;
        const char* bitsOption;
        std::vector<std::string> options;
    };

    // 16-bit output turns dither off, since dither would move samples; 24 and 32f have none to
    // turn off.
    const Case cases[] = {{32, "32f", {}}, {24, "24", {}}, {16, "16", {"--no-dither"}}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bitsOption);
        // The same seed gives the same noise at every depth; a peak of 0.1 is about -20 dBFS.
        writeAudio(file("quiet.wav"), noise(2, 20000, 0.1f, 11), 44100.0, c.bits);

        std::vector<std::string> arguments{"quiet.wav", "out.wav", "--level", "0",
                                           "--output",  "0",       "--bits",  c.bitsOption};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;

        // Reads back the written input rather than the generated buffer, because at 16 and 24 bits
        // the file holds quantised values, and those are what must come out.
        const auto input = readAudio(file("quiet.wav"));
        const auto output = readAudio(file("out.wav"));
        EXPECT_EQ(output.bits, c.bits);
        EXPECT_TRUE(sameSamples(output.samples, input.samples));
    }
}

TEST_F(RenderTool, HotAudioStaysUnderTheOutputTrim)
{
    // A sine at -1 dBFS pushed up by 12 dB: no written sample exceeds the trim by more than
    // the output's rounding (half a step) and, on 16-bit output, its dither (one step).
    writeAudio(file("hot.wav"), sine(2, 44100.0, 2.0, 220.0, -1.0), 44100.0, 24);

    struct Case
    {
        const char* outputDb;
        const char* bits;
        double tolerance;
    };

    // Zero tolerance for 24-bit and float output; for 16-bit, 1.5 / 32768 is half a step of
    // rounding plus one step of dither.
    const Case cases[] = {{"-3", "24", 0.0}, {"-0.1", "16", 1.5 / 32768.0}, {"-6", "32f", 0.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.outputDb) + " dB, " + c.bits);
        const auto result =
            run({"hot.wav", "out.wav", "--level", "12", "--output", c.outputDb, "--bits", c.bits});
        ASSERT_EQ(result.exitCode, 0) << result.err;

        const auto output = readAudio(file("out.wav"));
        // For example -3 dB gives 10^(-0.15), about 0.708.
        const double trim = std::pow(10.0, std::stod(c.outputDb) / 20.0);
        // Largest magnitude over all channels and samples.
        const float peak = output.samples.getMagnitude(0, output.samples.getNumSamples());
        EXPECT_LE(peak, trim + c.tolerance + 1.0e-6);
        // Unlimited, a -1 dBFS sine raised 12 dB would reach +11 dBFS, so a peak just under the
        // trim shows limiting at work.
        EXPECT_GT(peak, trim - 0.05); // and it is limited, not merely attenuated
    }
}

// Two dithered renders must be identical, an undithered one must differ, every dithered sample
// must lie within one step of it, and more than a quarter of the samples must have moved.
TEST_F(RenderTool, SixteenBitOutputIsDitheredTheSameWayEveryTime)
{
    // A 24-bit source, so 16-bit output has to be requantised.
    writeAudio(file("in.wav"), noise(2, 20000, 0.1f, 5), 44100.0, 24);

    ASSERT_EQ(run({"in.wav", "a.wav", "--bits", "16"}).exitCode, 0);
    ASSERT_EQ(run({"in.wav", "b.wav", "--bits", "16"}).exitCode, 0);
    ASSERT_EQ(run({"in.wav", "plain.wav", "--bits", "16", "--no-dither"}).exitCode, 0);

    const auto a = readAudio(file("a.wav")), b = readAudio(file("b.wav")),
               plain = readAudio(file("plain.wav"));
    EXPECT_TRUE(sameSamples(a.samples, b.samples));
    EXPECT_FALSE(sameSamples(a.samples, plain.samples));

    // The dither moves each sample by at most one step from the rounded value.
    int changed = 0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < a.samples.getNumSamples(); ++i)
        {
            const float difference =
                std::abs(a.samples.getSample(channel, i) - plain.samples.getSample(channel, i));
            // One 16-bit step is 1/32768, about 3.05e-5; the 1e-9 absorbs float error, and the
            // failing index is printed.
            ASSERT_LE(difference, 1.0f / 32768.0f + 1.0e-9f) << i;
            changed += difference > 0.0f ? 1 : 0;
        }

    // With 20000 frames the count runs over 40000 values in two channels, and it must exceed 20000
    // / 4 = 5000.
    EXPECT_GT(changed, a.samples.getNumSamples() / 4);
}

TEST_F(RenderTool, ReportsBs1770FiguresOfInputAndOutput)
{
    // A 997 Hz sine at -20 dBFS in both channels reads -20 LUFS by BS.1770's calibration.
    writeAudio(file("tone.wav"), sine(2, 48000.0, 10.0, 997.0, -20.0), 48000.0, 24);
    // No --output is given, so the -0.1 dB checked below is the output the tool reports choosing.
    const auto report = runJson({"tone.wav", "out.wav", "--level", "8", "--softness", "20", "--true-peak"});

    EXPECT_EQ(report["plugin"]["name"], juce::var("Korvane"));
    EXPECT_EQ(report["plugin"]["vendor"], juce::var("VRELK-AUDIO"));
    EXPECT_EQ(report["plugin"]["version"], juce::var("3.8.1"));
    EXPECT_NEAR((double)report["settings"]["level_db"], 8.0, 0.01);
    EXPECT_NEAR((double)report["settings"]["softness_percent"], 20.0, 0.01);
    EXPECT_NEAR((double)report["settings"]["output_db"], -0.1, 0.01);
    EXPECT_EQ(report["settings"]["true_peak"], juce::var(true));

    const auto files = report["files"];
    ASSERT_EQ(files.size(), 1);
    const auto& entry = files[0];
    // 1440 samples at 48000 Hz is exactly 30 ms, which is why latency_ms is compared for equality.
    EXPECT_EQ((int)entry["latency_samples"], 1440);
    EXPECT_EQ((double)entry["latency_ms"], 30.0);
    // 10 s at 48000 Hz is 480000 frames.
    EXPECT_EQ((int)entry["frames"], 480000);

    const auto before = entry["before"];
    EXPECT_NEAR((double)before["integrated_lufs"], -20.0, 0.1);
    EXPECT_NEAR((double)before["sample_peak_dbfs"], -20.0, 0.1);
    EXPECT_NEAR((double)before["true_peak_dbtp"], -20.0, 0.1);
    // A steady tone has no loudness range.
    EXPECT_NEAR((double)before["loudness_range_lu"], 0.0, 0.1);

    // The output's figures are those of the file written, measured afresh.
    const auto measured = measure(readAudio(file("out.wav")));
    const auto after = entry["after"];
    EXPECT_NEAR((double)after["integrated_lufs"], measured.integratedLufs, 1.0e-6);
    EXPECT_NEAR((double)after["loudness_range_lu"], measured.rangeLu, 1.0e-6);
    EXPECT_NEAR((double)after["sample_peak_dbfs"], measured.samplePeakDbfs, 1.0e-6);
    EXPECT_NEAR((double)after["true_peak_dbtp"], measured.truePeakDbtp, 1.0e-6);
    // A sine this quiet is not limited: it comes out louder by exactly the level and the trim
    // the plug-in ran with.
    EXPECT_NEAR(measured.integratedLufs - (double)before["integrated_lufs"],
                (double)report["settings"]["level_db"] + (double)report["settings"]["output_db"], 0.01);
    // The reported change must be the after figure minus the before figure.
    EXPECT_NEAR((double)entry["change"]["integrated_lufs"],
                measured.integratedLufs - (double)before["integrated_lufs"], 1.0e-6);
}

TEST_F(RenderTool, TextReportStartsWithThePluginAndItsSettings)
{
    // One second of mono 16-bit audio, checked in the fourth line of the report.
    writeAudio(file("tone.wav"), sine(1, 44100.0, 1.0, 997.0, -20.0), 44100.0, 16);
    const auto result =
        run({"tone.wav", "out.wav", "--level", "8", "--softness", "20", "--true-peak", "--output", "-0.1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const auto lines = juce::StringArray::fromLines(juce::String(result.out));
    ASSERT_GE(lines.size(), 8);
    // 1323 samples at 44100 Hz is 30 ms.
    EXPECT_EQ(lines[0], "Korvane 3.8.1 by VRELK-AUDIO, latency 1323 samples (30.0 ms at 44100 Hz)");
    EXPECT_EQ(lines[1],
              "Settings: level +8.0 dB, softness 20 %, output -0.1 dB, ASC off, true peak on, monitor off");
    EXPECT_TRUE(lines[3].startsWith("tone.wav -> out.wav: 1.0 s, 44100 Hz mono, 16-bit WAV dithered"))
        << lines[3];
    // The child's stderr is a pipe, not a terminal, so it must stay empty.
    EXPECT_TRUE(result.err.empty()) << result.err; // no progress bar without a terminal
}

TEST_F(RenderTool, SavedStateIsThePluginsRawBlockAndLoadsBack)
{
    // Options and --save-state with no audio files: only the state is written.
    ASSERT_EQ(run({"--level", "8", "--softness", "20", "--output", "-0.5", "--true-peak", "--asc",
                   "--save-state", "a.bin"})
                  .exitCode,
              0);

    juce::MemoryBlock block;
    ASSERT_TRUE(file("a.bin").loadFileAsData(block));
    const auto* bytes = static_cast<const char*>(block.getData());
    // At least 9 bytes: a 4-byte tag, a 4-byte length and a final zero byte.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(std::string(bytes, 4), "VC2!");
    // The little-endian length at offset 4 counts the XML without the tag, the length and the
    // final zero; a 200-byte file would hold 191.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
    // The XML starts at offset 8 and stops before the final zero byte.
    const auto xml = juce::String::fromUTF8(bytes + 8, (int)block.getSize() - 9);
    EXPECT_TRUE(xml.startsWith("<?xml")) << xml;
    // The level is matched as exact text, not parsed as a number.
    EXPECT_TRUE(xml.contains("dbMain=\"0.4440000355243683\"")) << xml;
    EXPECT_TRUE(xml.contains("dbTP=\"1\"") && xml.contains("dbASC=\"1\"") && xml.contains("dbMonitor=\"0\""))
        << xml;

    // Loading it and saving again gives the same bytes.
    ASSERT_EQ(run({"--state", "a.bin", "--save-state", "b.bin"}).exitCode, 0);
    // The two files are compared through their loaded contents.
    EXPECT_EQ(file("b.bin").loadFileAsString(), file("a.bin").loadFileAsString());

    // Rendering with the state sounds exactly like rendering with the options; options given
    // with a state override it.
    writeAudio(file("in.wav"), noise(2, 30000, 0.9f, 3), 44100.0, 32);
    // Noise with a 0.9 peak, so the limiter acts and the settings make an audible difference.
    ASSERT_EQ(run({"in.wav", "options.wav", "--level", "8", "--softness", "20", "--output", "-0.5",
                   "--true-peak", "--asc"})
                  .exitCode,
              0);
    ASSERT_EQ(run({"in.wav", "state.wav", "--state", "a.bin"}).exitCode, 0);
    EXPECT_TRUE(sameSamples(readAudio(file("state.wav")).samples, readAudio(file("options.wav")).samples));

    // Only --output overrides the state; level and ASC still come from it.
    const auto report = runJson({"in.wav", "override.wav", "--state", "a.bin", "--output", "-3"});
    EXPECT_NEAR((double)report["settings"]["output_db"], -3.0, 0.01);
    // The level comes from the state, so it is compared with 7.992 as the state yields it, not
    // with the 8 typed when saving.
    EXPECT_NEAR((double)report["settings"]["level_db"], 7.992, 0.001);
    EXPECT_EQ(report["settings"]["asc"], juce::var(true));
}

TEST_F(RenderTool, SeveralInputsKeepTheirFormatAndDepthInTheOutputFolder)
{
    writeAudio(file("one.flac"), noise(1, 10000, 0.3f, 1), 48000.0, 16);
    writeAudio(file("two.aiff"), noise(2, 10000, 0.3f, 2), 44100.0, 24);
    writeAudio(file("three.wav"), noise(2, 10000, 0.3f, 3), 44100.0, 32);
    // The output folder must exist before the run.
    ASSERT_TRUE(file("mastered").createDirectory());

    // The last argument names the folder; each output takes its input's file name.
    const auto result = run({"one.flac", "two.aiff", "three.wav", "mastered", "--level", "6"});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    struct Expected
    {
        const char* name;
        int channels, bits;
        bool isFloat;
        double sampleRate;
    };

    // Each output keeps its input's format, channel count, depth, float flag and rate.
    const Expected expected[] = {{"one.flac", 1, 16, false, 48000.0},
                                 {"two.aiff", 2, 24, false, 44100.0},
                                 {"three.wav", 2, 32, true, 44100.0}};

    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.name);
        const auto output = readAudio(file("mastered").getChildFile(e.name));
        EXPECT_EQ(output.samples.getNumChannels(), e.channels);
        // Lengths match the 10000-frame inputs despite the latency.
        EXPECT_EQ(output.samples.getNumSamples(), 10000);
        EXPECT_EQ(output.bits, e.bits);
        EXPECT_EQ(output.isFloat, e.isFloat);
        EXPECT_EQ(output.sampleRate, e.sampleRate);
    }
}

TEST_F(RenderTool, MakesTheSameMusicLikeDemoEveryTime)
{
    // Made without the bundle.
    ASSERT_EQ(run({"--make-demo", "demo.wav"}, false).exitCode, 0);
    ASSERT_EQ(run({"--make-demo", "again.wav"}, false).exitCode, 0);
    // Two runs must give identical files.
    EXPECT_EQ(file("demo.wav").loadFileAsString(), file("again.wav").loadFileAsString());

    const auto demo = readAudio(file("demo.wav"));
    ASSERT_EQ(demo.samples.getNumChannels(), 2);
    const double seconds = demo.samples.getNumSamples() / demo.sampleRate;
    EXPECT_GE(seconds, 10.0);
    EXPECT_LE(seconds, 15.0);

    const auto figures = measure(demo);
    EXPECT_GE(figures.integratedLufs, -18.0);
    EXPECT_LE(figures.integratedLufs, -14.0);
    // The demo peaks at -1 dBFS within 0.05 dB.
    EXPECT_NEAR(figures.samplePeakDbfs, -1.0, 0.05);
    // The channels differ: it is stereo, not two copies of one channel.
    bool channelsDiffer = false;

    // Stops at the first sample where the two channels differ.
    for (int i = 0; i < demo.samples.getNumSamples() && !channelsDiffer; ++i)
        channelsDiffer = demo.samples.getSample(0, i) != demo.samples.getSample(1, i);

    EXPECT_TRUE(channelsDiffer);
}

TEST_F(RenderTool, RefusesBadRequestsInOneLineWithoutWritingAnything)
{
    writeAudio(file("in.wav"), noise(2, 4000, 0.3f, 4), 44100.0, 24);
    writeAudio(file("three.wav"), noise(3, 4000, 0.3f, 5), 44100.0, 24);
    file("garbage.wav").replaceWithText("this is not audio");
    file("notes.txt").replaceWithText("nor is this");
    // create() also makes the parent folders; the bundle's library is plain text.
    file("fake.vst3/Contents/x86_64-linux/fake.so").create();
    file("fake.vst3/Contents/x86_64-linux/fake.so").replaceWithText("not a library");
    ASSERT_TRUE(file("sub").createDirectory());

    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        // Cases naming their own --plugin run without the fixture's bundle, so a second --plugin
        // is not added after theirs.
        bool withBundle = true;
    };

    const Case cases[] = {
        {"missing input", {"absent.wav", "out.wav"}},
        {"unreadable input", {"garbage.wav", "out.wav"}},
        {"unsupported input format", {"notes.txt", "out.wav"}},
        {"unsupported output format", {"in.wav", "out.mp3"}},
        {"more than two channels", {"three.wav", "out.wav"}},
        {"output is the input", {"in.wav", "in.wav"}},
        {"output is the input by another path", {"in.wav", "sub/../in.wav"}},
        {"FLAC cannot be float", {"in.wav", "out.flac", "--bits", "32f"}},
        {"missing output folder", {"in.wav", "absent/out.wav"}},
        {"several inputs need a folder", {"in.wav", "three.wav", "out.wav"}},
        {"no bundle there", {"in.wav", "out.wav", "--plugin", "absent.vst3"}, false},
        {"bundle does not load", {"in.wav", "out.wav", "--plugin", "fake.vst3"}, false},
        {"state file missing", {"in.wav", "out.wav", "--state", "absent.bin"}},
        {"state file is no state", {"in.wav", "out.wav", "--state", "notes.txt"}},
        {"level above range", {"in.wav", "out.wav", "--level", "18.5"}},
        {"softness below range", {"in.wav", "out.wav", "--softness", "-1"}},
        {"output above range", {"in.wav", "out.wav", "--output", "0.5"}},
        {"block of zero", {"in.wav", "out.wav", "--block", "0"}},
        {"level with a unit", {"in.wav", "out.wav", "--level", "8dB"}},
        {"level without a value", {"in.wav", "out.wav", "--level"}},
        {"fractional block", {"in.wav", "out.wav", "--block", "2.5"}},
        {"unknown bit depth", {"in.wav", "out.wav", "--bits", "32"}},
        {"value on a switch", {"in.wav", "out.wav", "--asc=1"}},
        {"unknown option", {"in.wav", "out.wav", "--louder"}},
        {"no output", {"in.wav"}},
    };

    // Every file and folder under the test folder, recursively, as relative paths.
    const auto listing = [this]
    {
        juce::StringArray names;

        // Hidden files too: that is where a temporary output would be.
        for (const auto& entry :
             juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFilesAndDirectories))
            names.add(entry.getFile().getRelativePathFrom(folder));

        // Sorted so the comparison does not depend on the iterator's order.
        names.sort(false);
        return names;
    };

    // Taken once, after the inputs above exist; each refused run must leave the folder exactly
    // like this.
    const auto before = listing();

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto result = run(c.arguments, c.withBundle);

        EXPECT_NE(result.exitCode, 0);
        // Exactly one newline means exactly one line of error.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // rfind at position 0 yields 0 only when stderr starts with the prefix.
        EXPECT_EQ(result.err.rfind("korvane-render: ", 0), 0u) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_EQ(listing(), before); // no output, no temporary file
    }
}
} // namespace
