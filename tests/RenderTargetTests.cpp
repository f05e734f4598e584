// korvane-render's delivery targets, analysis, plots and tags, checked on the files it writes
// with meters of the test's own.

#include "RenderToolFixture.h"

#include "Parameters.h"
#include "report/PlotLayout.h"

#include <juce_graphics/juce_graphics.h>

namespace
{
constexpr double rate = 44100.0;

namespace parameters = korvane::parameters;

// A setting, in the units the tool reports, that the plug-in can hold: a whole number of its
// parameter's steps.
bool onGrid(const parameters::Parameter& parameter, double shown)
{
    const double steps = parameter.shown.toValue(shown) / parameter.step;
    return std::abs(steps - std::round(steps)) < 1.0e-3;
}

// A report's figures are those of the audio they stand for (the input, or the file written),
// measured afresh.
void expectReportedFiguresOf(const juce::var& figures, const Audio& audio)
{
    const auto measured = measure(audio);
    EXPECT_NEAR((double)figures["integrated_lufs"], measured.integratedLufs, 0.01);
    EXPECT_NEAR((double)figures["sample_peak_dbfs"], measured.samplePeakDbfs, 0.01);
    EXPECT_NEAR((double)figures["true_peak_dbtp"], measured.truePeakDbtp, 0.01);
    EXPECT_NEAR((double)figures["true_peak_8x_dbtp"], oversampledPeakDbtp(audio), 0.01);
}

struct RenderTargets : RenderTool
{
    void SetUp() override
    {
        RenderTool::SetUp();
        writeAudio(file("mix.wav"), drumMix(), rate, 24);
    }

    // Runs the tool, expecting the given exit code, and reads its JSON report.
    juce::var report(std::vector<std::string> arguments, int expectedExit = 0)
    {
        arguments.push_back("--json");
        last = run(arguments);
        EXPECT_EQ(last.exitCode, expectedExit) << last.err;
        return juce::JSON::parse(juce::String(last.out));
    }

    ToolRun last;
};

TEST_F(RenderTargets, TargetsAreMetOnBothTruePeakMetersOfTheWrittenFile)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        double lufs, ceiling;
    };

    const Case cases[] = {
        {"preset", {"--preset", "streaming"}, -14.0, -1.0},
        {"loud pair that needs limiting", {"--target-lufs", "-8.5", "--ceiling", "-0.5"}, -8.5, -0.5},
        {"below the input's loudness", {"--target-lufs", "-30"}, -30.0, -1.0},
        {"preset with the user's ceiling",
         {"--preset", "club", "--ceiling", "-1", "--bits", "16"},
         -8.0,
         -1.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments{"mix.wav", "out.wav", "--save-state", "found.bin"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto json = report(arguments);
        const auto entry = json["files"][0];

        EXPECT_EQ(json["targets_met"], juce::var(true));
        EXPECT_EQ(entry["target"]["reached"], juce::var(true));
        EXPECT_LE((int)entry["target"]["passes"], 5);
        EXPECT_EQ(entry["settings"]["true_peak"], juce::var(true));

        // Settings the plug-in can hold, named in its own flags.
        const auto settings = entry["settings"];
        EXPECT_TRUE(onGrid(parameters::level, settings["level_db"])) << (double)settings["level_db"];
        EXPECT_TRUE(onGrid(parameters::output, settings["output_db"])) << (double)settings["output_db"];
        EXPECT_TRUE(settings["flags"].toString().startsWith("--level ")) << settings["flags"].toString();

        // The file as written, on meters of the test's own, and as the report tells it.
        const auto written = readAudio(file("out.wav"));
        const auto figures = measure(written);
        EXPECT_NEAR(figures.integratedLufs, c.lufs, 0.1);
        EXPECT_LE(figures.truePeakDbtp, c.ceiling);
        EXPECT_LE(oversampledPeakDbtp(written), c.ceiling + 0.005);
        EXPECT_LE((double)entry["after"]["true_peak_8x_dbtp"], c.ceiling);
        expectReportedFiguresOf(entry["after"], written);
        expectReportedFiguresOf(entry["before"], readAudio(file("mix.wav")));

        // A quiet target is reached by the trim alone.
        if (c.lufs < -20.0)
        {
            EXPECT_EQ((double)settings["level_db"], 0.0);
            EXPECT_LT((double)settings["output_db"], -10.0);
        }

        // The saved state renders the same file in a host, or here.
        std::vector<std::string> again{"mix.wav", "again.wav", "--state", "found.bin"};

        if (c.arguments.back() == "16")
            again.insert(again.end(), {"--bits", "16"});

        ASSERT_EQ(run(again).exitCode, 0);
        EXPECT_TRUE(sameSamples(readAudio(file("again.wav")).samples, written.samples));
    }
}

TEST_F(RenderTargets, CeilingAloneLowersTheOutputOnlyAsFarAsNeeded)
{
    // Pushed 6 dB into the limiter, the true peak would pass -3 dBTP at the default trim; a
    // quiet mix stays at the default trim under a ceiling it is already below.
    auto quiet = drumMix(4.0);
    quiet.applyGain(0.1f);
    writeAudio(file("quiet.wav"), quiet, rate, 24);

    const auto hot = report({"mix.wav", "hot.wav", "--ceiling", "-3", "--level", "6"});
    const auto hotEntry = hot["files"][0];
    const double levelStepDb = parameters::level.shown.fromValue(parameters::level.step);
    EXPECT_NEAR((double)hotEntry["settings"]["level_db"], 6.0, levelStepDb);
    const auto hotFile = readAudio(file("hot.wav"));
    expectReportedFiguresOf(hotEntry["after"], hotFile);
    EXPECT_LE(measure(hotFile).truePeakDbtp, -3.0);
    EXPECT_LE(oversampledPeakDbtp(hotFile), -3.0 + 0.005);
    EXPECT_GE((double)hotEntry["after"]["true_peak_8x_dbtp"], -3.0 - 0.1); // not lowered further

    const auto calm = report({"quiet.wav", "calm.wav", "--ceiling", "-1"});
    const double defaultTrim = parameters::output.shown.fromValue(parameters::output.defaultValue);
    EXPECT_NEAR((double)calm["files"][0]["settings"]["output_db"], defaultTrim, 0.001);
    EXPECT_EQ((int)calm["files"][0]["target"]["passes"], 1);
}

// A probe that renders only the stretches where the limiter may work, and takes the input times
// the gains elsewhere, reads what the plug-in's continuous render at its settings reads.
TEST_F(RenderTargets, ProbesReadWhatAContinuousRenderAtTheirSettingsReads)
{
    // A quiet bed with a loud hit every two seconds: at the streaming preset the hits are limited
    // hard and the bed not at all.
    juce::AudioBuffer<float> sparse(2, (int)(12.0 * rate));
    juce::Random random(7);

    for (int i = 0; i < sparse.getNumSamples(); ++i)
    {
        const double t = i / rate, sinceHit = std::fmod(t, 2.0);
        const double hit = 0.9 * std::exp(-sinceHit * 30.0) * (random.nextDouble() * 2.0 - 1.0);
        const double bed = 0.05 * std::sin(juce::MathConstants<double>::twoPi * 220.0 * t);
        sparse.setSample(0, i, (float)(hit + bed));
        sparse.setSample(1, i, (float)(0.8 * hit - bed));
    }

    writeAudio(file("sparse.wav"), sparse, rate, 24);
    const auto json = report({"sparse.wav", "out.wav", "--preset", "streaming"});
    int probes = 0;

    for (const auto& pass : *json["files"][0]["target"]["renders"].getArray())
    {
        if (pass["kind"].toString() != "probe")
            continue;

        ++probes;
        const auto level = juce::String((double)pass["level_db"], 3).toStdString();
        const auto output = juce::String((double)pass["output_db"], 2).toStdString();
        SCOPED_TRACE("level " + level + ", output " + output);
        const auto continuous =
            report({"sparse.wav", "continuous.wav", "--level", level, "--output", output, "--true-peak"});
        const auto after = continuous["files"][0]["after"];
        EXPECT_NEAR((double)pass["integrated_lufs"], (double)after["integrated_lufs"], 0.01);
        EXPECT_NEAR((double)pass["true_peak_8x_dbtp"], (double)after["true_peak_8x_dbtp"], 0.01);
    }

    EXPECT_GE(probes, 1);
}

// The gain reduction reported for a master is read against what the plug-in puts out without
// limiting, also where true-peak mode comes from a saved state rather than from the target.
TEST_F(RenderTargets, AMastersGainReductionIsThatOfItsSettingsRenderedAsGiven)
{
    ASSERT_EQ(run({"mix.wav", "first.wav", "--true-peak", "--save-state", "true-peak.bin"}).exitCode, 0);
    const auto mastered = report(
        {"mix.wav", "master.wav", "--state", "true-peak.bin", "--target-lufs", "-12", "--no-true-peak"});
    const auto settings = mastered["files"][0]["settings"];
    ASSERT_EQ(settings["true_peak"], juce::var(true));

    const auto asGiven = report({"mix.wav", "again.wav", "--state", "true-peak.bin", "--level",
                                 juce::String((double)settings["level_db"], 3).toStdString(), "--output",
                                 juce::String((double)settings["output_db"], 2).toStdString()});
    const auto reduction = mastered["files"][0]["gain_reduction"],
               expected = asGiven["files"][0]["gain_reduction"];

    for (const auto* figure : {"max_db", "average_while_limiting_db", "limiting_share"})
        EXPECT_NEAR((double)reduction[figure], (double)expected[figure], 1.0e-9) << figure;
}

TEST_F(RenderTargets, UnreachableTargetsWriteTheNearestResultAndSaySo)
{
    writeAudio(file("faint.wav"), sine(2, rate, 4.0, 440.0, -50.0), rate, 24);

    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        const char* shortfall;
    };

    const Case cases[] = {
        {"more than +18 dB of level", {"faint.wav", "out.wav", "--preset", "club"}, "+18 dB"},
        {"more than 20 dB of trim", {"mix.wav", "out.wav", "--target-lufs", "-60"}, "20 dB"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        file("out.wav").deleteFile();
        const auto json = report(c.arguments, 3);

        EXPECT_EQ(std::count(last.err.begin(), last.err.end(), '\n'), 1) << last.err;
        EXPECT_NE(last.err.find("target not met"), std::string::npos) << last.err;
        EXPECT_EQ(json["targets_met"], juce::var(false));
        EXPECT_EQ(json["files"][0]["target"]["reached"], juce::var(false));
        EXPECT_TRUE(json["files"][0]["target"]["shortfall"].toString().contains(c.shortfall));

        ASSERT_TRUE(file("out.wav").existsAsFile());
        const auto nearest = readAudio(file("out.wav"));
        expectReportedFiguresOf(json["files"][0]["after"], nearest);
        EXPECT_LE(measure(nearest).truePeakDbtp, -0.3); // the ceiling still holds
    }
}

TEST_F(RenderTargets, AnalysisMeasuresManyFilesInOneTableAndWritesNothing)
{
    writeAudio(file("other.flac"), sine(1, 48000.0, 3.0, 997.0, -20.0), 48000.0, 16);

    const auto listing = [this]
    {
        juce::StringArray names;

        for (const auto& entry :
             juce::RangedDirectoryIterator(root, true, "*", juce::File::findFilesAndDirectories))
            if (!entry.getFile().getFileName().startsWith("std"))
                names.add(entry.getFile().getRelativePathFrom(root));

        names.sort(false);
        return names;
    };

    const auto before = listing();
    const auto table = run({"--analyse", "mix.wav", "other.flac"}, false);
    ASSERT_EQ(table.exitCode, 0) << table.err;
    const auto lines = juce::StringArray::fromLines(juce::String(table.out).trimEnd());
    ASSERT_EQ(lines.size(), 4) << table.out; // headings, units, one row per file
    EXPECT_TRUE(lines[2].startsWith("mix.wav"));
    EXPECT_TRUE(lines[3].startsWith("other.flac"));

    const auto json = run({"--analyze", "mix.wav", "other.flac", "--json"}, false);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto parsed = juce::JSON::parse(juce::String(json.out));
    ASSERT_EQ(parsed["files"].size(), 2);
    EXPECT_NEAR((double)parsed["files"][0]["loudness"]["integrated_lufs"],
                measure(readAudio(file("mix.wav"))).integratedLufs, 1.0e-6);
    EXPECT_NEAR((double)parsed["files"][1]["loudness"]["integrated_lufs"], -23.0, 0.1); // mono -20 dBFS sine

    EXPECT_EQ(listing(), before);
}

TEST_F(RenderTargets, PlotDrawsGainReductionOnlyWhereTheLimiterWorks)
{
    // Quiet noise with a loud burst from 2.5 s to 3.5 s; at +12 dB only the burst is limited.
    // True-peak mode, whose filters alone must not read as reduction.
    auto audio = noise(2, (int)(6.0 * rate), 0.01f, 8);
    const int burstStart = (int)(2.5 * rate), burstEnd = (int)(3.5 * rate);
    auto burst = noise(2, burstEnd - burstStart, 0.9f, 9);

    for (int channel = 0; channel < 2; ++channel)
        audio.copyFrom(channel, burstStart, burst, channel, 0, burst.getNumSamples());

    writeAudio(file("burst.wav"), audio, rate, 24);
    ASSERT_EQ(run({"burst.wav", "out.wav", "--level", "12", "--true-peak", "--plot", "burst.png"}).exitCode,
              0);

    const auto image = juce::ImageFileFormat::loadFrom(file("burst.png"));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 1600);
    EXPECT_EQ(image.getHeight(), 900);

    namespace plot = korvane::render::report::plot;
    const auto reduction = juce::Colour(plot::reductionColour);
    const auto x = [](double seconds) { return plot::left + seconds / 6.0 * (plot::right - plot::left); };
    int columnsWithReduction = 0;

    for (int column = plot::left; column < plot::right; ++column)
    {
        bool found = false;

        for (int y = plot::reductionTop; y < plot::reductionBottom && !found; ++y)
            found = image.getPixelAt(column, y).getARGB() == reduction.getARGB();

        if (found)
        {
            ++columnsWithReduction;
            EXPECT_GE(column, x(2.5) - 2) << "reduction drawn before the burst";
            EXPECT_LE(column, x(3.5) + 2) << "reduction drawn after the burst";
        }
    }

    EXPECT_GT(columnsWithReduction, (x(3.5) - x(2.5)) * 0.8);
}

TEST_F(RenderTargets, FlacTagsSurviveTheRender)
{
    writeAudio(file("tagged.flac"), drumMix(2.0), rate, 16);

    tagFlac(file("tagged.flac"), {{"TITLE", "Night Drive"}, {"ARTIST", "Korvane Tests"}});

    ASSERT_EQ(run({"tagged.flac", "mastered.flac", "--level", "3"}).exitCode, 0);

    FLAC__StreamMetadata* tags = nullptr;
    ASSERT_TRUE(FLAC__metadata_get_tags(file("mastered.flac").getFullPathName().toRawUTF8(), &tags));
    std::vector<std::string> comments;

    for (FLAC__uint32 i = 0; i < tags->data.vorbis_comment.num_comments; ++i)
        comments.emplace_back((const char*)tags->data.vorbis_comment.comments[i].entry);

    FLAC__metadata_object_delete(tags);
    EXPECT_EQ(comments, (std::vector<std::string>{"TITLE=Night Drive", "ARTIST=Korvane Tests"}));
    EXPECT_EQ(readAudio(file("mastered.flac")).samples.getNumSamples(), (int)(2.0 * rate)); // audio intact
}

TEST_F(RenderTargets, NewOptionsRefuseWhatTheyCannotDo)
{
    const std::vector<std::vector<std::string>> cases = {
        {"mix.wav", "out.wav", "--preset", "cinema"},
        {"mix.wav", "out.wav", "--target-lufs", "-14", "--level", "3"},
        {"mix.wav", "out.wav", "--preset", "streaming", "--monitor"},
        {"mix.wav", "out.wav", "--true-peak", "--no-true-peak", "--ceiling", "-1"},
        {"mix.wav", "out.wav", "--plot", "picture.jpg"},
        {"mix.wav", "out.wav", "--jobs", "0"},
        {"--analyse"},
        {"--analyse", "mix.wav", "--preset", "podcast"},
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE(arguments.back());
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(file("out.wav").exists());
    }

    const auto version = run({"--version"}, false);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "korvane-render 3.8.1\n");
}
} // namespace
