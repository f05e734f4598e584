// korvane-render's codec-safe masters: with a ceiling and codecs named, the streams the codecs
// give back hold the ceiling too; checked on the tool's meters and, for the written file, through
// the ffmpeg command and meters of the test's own.

#include "LossyFixture.h"
#include "RenderToolFixture.h"

namespace
{
struct RenderCodecs : RenderTool
{
    // The tool's own demo, a produced mix with drums and cymbals, dulled above 10 kHz as a mix
    // handed to mastering often is: the encoders push its club master over the ceiling by some
    // tenths of a decibel, as they do real music, and the search has room to hold it.
    void SetUp() override
    {
        RenderTool::SetUp();
        ASSERT_EQ(run({"--make-demo", "demo.wav"}).exitCode, 0);
        auto mix = readAudio(file("demo.wav"));

        for (int channel = 0; channel < mix.samples.getNumChannels(); ++channel)
        {
            juce::IIRFilter dull;
            dull.setCoefficients(juce::IIRCoefficients::makeLowPass(mix.sampleRate, 10000.0));
            dull.processSamples(mix.samples.getWritePointer(channel), mix.samples.getNumSamples());
        }

        writeAudio(file("mix.wav"), mix.samples, mix.sampleRate, 24);
    }

    // The written file through the ffmpeg command's encoder for the codec and back, as a float WAV.
    Audio throughFfmpeg(const juce::File& master, const juce::String& encoder, const juce::String& bitrate,
                        const juce::String& extension)
    {
        const auto encoded = file("encoded." + extension), decoded = file("decoded.wav");
        runFfmpeg(
            {"-i", master.getFullPathName(), "-c:a", encoder, "-b:a", bitrate, encoded.getFullPathName()});
        runFfmpeg({"-i", encoded.getFullPathName(), "-c:a", "pcm_f32le", decoded.getFullPathName()});
        return readAudio(decoded);
    }
};

TEST_F(RenderCodecs, EachCodecsDecodedStreamHoldsTheCeilingAtTheTarget)
{
    for (const char* codec : {"aac", "mp3", "opus", "vorbis"})
    {
        SCOPED_TRACE(codec);
        const auto json = runJson({"mix.wav", "out.wav", "--preset", "club", "--codecs", codec});
        const auto entry = json["files"][0];
        EXPECT_EQ(entry["target"]["reached"], juce::var(true));
        EXPECT_NEAR((double)entry["after"]["integrated_lufs"], -8.0, 0.1);

        const auto checked = *entry["codecs"].getArray();
        ASSERT_EQ(checked.size(), 1);
        EXPECT_EQ(checked[0]["codec"].toString(), codec);
        EXPECT_LE((double)checked[0]["true_peak_dbtp"], -0.3);
        EXPECT_LE((double)checked[0]["true_peak_8x_dbtp"], -0.3);
        EXPECT_EQ((int)checked[0]["samples_over_full_scale"], 0);

        // The file as written, on the test's own meters.
        const auto written = readAudio(file("out.wav"));
        EXPECT_NEAR(measure(written).integratedLufs, -8.0, 0.1);
        EXPECT_LE(oversampledPeakDbtp(written), -0.3 + 0.005);
    }
}

TEST_F(RenderCodecs, TheCheckChangesAMasterThatAnEncoderWouldPushOverTheCeiling)
{
    // Without the check the club master meets its ceiling as a file, yet the ffmpeg command's AAC
    // takes it over; with the check the tool finds settings that the same command keeps under.
    const auto plain = runJson({"mix.wav", "plain.wav", "--preset", "club"});
    const auto safe = runJson({"mix.wav", "safe.wav", "--preset", "club", "--codecs", "aac"});
    EXPECT_NE(plain["files"][0]["settings"]["flags"], safe["files"][0]["settings"]["flags"]);

    const auto plainDecoded = throughFfmpeg(file("plain.wav"), "aac", "256k", "m4a");
    EXPECT_GT(measure(plainDecoded).truePeakDbtp, -0.3);

    const auto safeDecoded = throughFfmpeg(file("safe.wav"), "aac", "256k", "m4a");
    EXPECT_LE(measure(safeDecoded).truePeakDbtp, -0.3);
    EXPECT_LE(oversampledPeakDbtp(safeDecoded), -0.3 + 0.01);
    EXPECT_NEAR(measure(readAudio(file("safe.wav"))).integratedLufs, -8.0, 0.1);
}

TEST_F(RenderCodecs, ACodecThatLeavesNoRoomIsToldWithItsOvershoot)
{
    // So loud a master under so low a ceiling leaves the AAC encoder's overshoot no room.
    const auto result =
        run({"mix.wav", "out.wav", "--target-lufs", "-5", "--ceiling", "-1", "--codecs", "aac", "--json"});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    const auto json = juce::JSON::parse(juce::String(result.out));
    EXPECT_EQ(json["targets_met"], juce::var(false));

    const auto shortfall = json["files"][0]["target"]["shortfall"].toString();
    EXPECT_TRUE(shortfall.contains("aac:256")) << shortfall;
    EXPECT_TRUE(shortfall.contains("dB higher in true peak")) << shortfall;
    EXPECT_NE(result.err.find("target not met"), std::string::npos) << result.err;
    EXPECT_TRUE(file("out.wav").existsAsFile());
}

TEST_F(RenderCodecs, WithoutACeilingTheCodecsOnlyReport)
{
    const auto json = runJson({"mix.wav", "out.wav", "--level", "6", "--codecs", "mp3:128,opus"});
    const auto entry = json["files"][0];
    EXPECT_FALSE(entry.hasProperty("target"));
    EXPECT_NEAR((double)entry["settings"]["level_db"], 6.0, 0.02);

    const auto checked = *entry["codecs"].getArray();
    ASSERT_EQ(checked.size(), 2);
    EXPECT_EQ(checked[0]["codec"].toString(), "mp3");
    EXPECT_EQ((int)checked[0]["bitrate_kbps"], 128);
    EXPECT_EQ(checked[0]["encoder"].toString(), "libmp3lame");
    EXPECT_EQ(checked[1]["codec"].toString(), "opus");
    EXPECT_EQ((int)checked[1]["bitrate_kbps"], 160);
    EXPECT_NEAR((double)checked[1]["integrated_lufs"], (double)entry["after"]["integrated_lufs"], 0.5);
}
} // namespace
