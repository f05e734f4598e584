// korvane-render's albums: one setting for every track, the album on target as one programme,
// every track under the ceiling, checked on the files written with meters of the test's own.

#include "RenderToolFixture.h"

namespace
{
constexpr double rate = 44100.0;

struct RenderAlbums : RenderTool
{
    // Three tracks of the same mix at different levels, as an album's ballad, song and single.
    void SetUp() override
    {
        RenderTool::SetUp();

        for (const auto& [name, gainDb] : tracks)
        {
            auto mix = drumMix(6.0);
            mix.applyGain(juce::Decibels::decibelsToGain((float)gainDb));
            writeAudio(file(name), mix, rate, 24);
        }

        ASSERT_TRUE(file("mastered").createDirectory());
    }

    std::vector<std::string> album(std::vector<std::string> options) const
    {
        std::vector<std::string> arguments;

        for (const auto& track : tracks)
            arguments.push_back(track.first);

        arguments.push_back("mastered");
        arguments.push_back("--album");
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("--json");
        return arguments;
    }

    const std::vector<std::pair<std::string, double>> tracks{
        {"1-quiet.wav", -14.0}, {"2-medium.wav", -7.0}, {"3-loud.wav", 0.0}};
};

TEST_F(RenderAlbums, TheAlbumMeetsItsTargetAsOneProgrammeUnderOneSetting)
{
    const auto result = run(album({"--preset", "streaming", "--save-state", "album.state"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto json = juce::JSON::parse(juce::String(result.out));
    const auto albumEntry = json["album"];

    EXPECT_EQ(json["targets_met"], juce::var(true));
    EXPECT_EQ(albumEntry["target"]["reached"], juce::var(true));
    EXPECT_NEAR((double)albumEntry["after"]["integrated_lufs"], -14.0, 0.1);

    // The tracks joined end to end, on the test's own meter, hold the album within the promise.
    juce::AudioBuffer<float> joined(2, 0);
    std::vector<double> trackLoudness;
    const auto flags = albumEntry["settings"]["flags"].toString();

    for (int i = 0; i < (int)tracks.size(); ++i)
    {
        SCOPED_TRACE(tracks[(size_t)i].first);
        const auto written = readAudio(file("mastered").getChildFile(tracks[(size_t)i].first));
        const auto figures = measure(written);
        trackLoudness.push_back(figures.integratedLufs);
        EXPECT_LE(figures.truePeakDbtp, -1.0);
        EXPECT_LE(oversampledPeakDbtp(written), -1.0 + 0.005);

        // One setting, the same in every track's report and in the album's.
        EXPECT_EQ(json["files"][i]["settings"]["flags"].toString(), flags);
        EXPECT_NEAR((double)json["files"][i]["after"]["integrated_lufs"], figures.integratedLufs, 0.01);

        const int start = joined.getNumSamples();
        joined.setSize(2, start + written.samples.getNumSamples(), true);

        for (int channel = 0; channel < 2; ++channel)
            joined.copyFrom(channel, start, written.samples, channel, 0, written.samples.getNumSamples());
    }

    EXPECT_NEAR(measure(Audio{joined, rate, 24, false}).integratedLufs, -14.0, 0.1);

    // The album keeps its dynamics: the quiet track stays quieter than the loud one.
    EXPECT_LT(trackLoudness[0], trackLoudness[1] - 3.0);
    EXPECT_LT(trackLoudness[1], trackLoudness[2]);

    // The saved state renders a track the same way again.
    ASSERT_EQ(run({tracks[0].first, "again.wav", "--state", "album.state"}).exitCode, 0);
    EXPECT_TRUE(sameSamples(readAudio(file("again.wav")).samples,
                            readAudio(file("mastered").getChildFile(tracks[0].first)).samples));
}

TEST_F(RenderAlbums, AnalysisGivesTheAlbumFiguresARenderReports)
{
    const auto rendered = runJson(album({"--preset", "streaming"}));
    std::vector<std::string> arguments{"--analyse", "--album", "--json"};

    for (const auto& track : tracks)
        arguments.push_back("mastered/" + track.first);

    const auto filesIn = [this] { return folder.findChildFiles(juce::File::findFiles, true).size(); };
    const auto before = filesIn();
    const auto analysis = juce::JSON::parse(juce::String(run(arguments).out));
    EXPECT_EQ(filesIn(), before); // nothing written

    const auto& renderedAlbum = rendered["album"];
    const auto& analysedAlbum = analysis["album"];

    for (const char* figure : {"integrated_lufs", "loudness_range_lu", "true_peak_dbtp", "true_peak_8x_dbtp"})
        EXPECT_NEAR((double)analysedAlbum["loudness"][figure], (double)renderedAlbum["after"][figure], 0.005)
            << figure;

    for (int i = 0; i < (int)tracks.size(); ++i)
        EXPECT_NEAR((double)analysedAlbum["tracks"][i]["relative_lu"],
                    (double)renderedAlbum["tracks"][i]["relative_lu"], 0.005);

    EXPECT_TRUE(analysedAlbum["quietest"]["file"].toString().endsWith(tracks[0].first));
    EXPECT_TRUE(analysedAlbum["loudest"]["file"].toString().endsWith(tracks[2].first));
}

TEST_F(RenderAlbums, AnUnreachableAlbumWritesTheNearestResultAndNamesItsTrack)
{
    // Far too faint for the club's loudness at the plug-in's +18 dB.
    for (const auto& track : tracks)
        writeAudio(file(track.first), sine(2, rate, 4.0, 440.0, -60.0 + track.second), rate, 24);

    const auto result = run(album({"--preset", "club"}));
    EXPECT_EQ(result.exitCode, 3) << result.err;
    const auto json = juce::JSON::parse(juce::String(result.out));

    EXPECT_EQ(json["targets_met"], juce::var(false));
    const auto shortfall = json["album"]["target"]["shortfall"].toString();
    EXPECT_TRUE(shortfall.contains("+18 dB")) << shortfall;
    EXPECT_TRUE(shortfall.contains(tracks[0].first)) << shortfall; // the quietest holds it back
    EXPECT_NE(result.err.find("album: target not met"), std::string::npos) << result.err;

    for (const auto& track : tracks)
        EXPECT_TRUE(file("mastered").getChildFile(track.first).existsAsFile()) << track.first;
}
} // namespace
