// korvane-render's codec-safe masters: with a ceiling and codecs named, the streams the codecs
// give back hold the ceiling too; checked on the tool's meters and, for the written file, through
// the ffmpeg command and meters of the test's own.

#include "LossyFixture.h"
#include "RenderFileFixture.h"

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

namespace
{
TEST_F(RenderCodecs, LossyFilesAreMeasuredAsTheMixTheyWereMadeFrom)
{
    // Each lossy format as the ffmpeg command makes it from the mix: read by content, measured
    // within a few tenths of the mix's own loudness, its codec and bitrate told.
    struct Format
    {
        const char* name;
        const char* encoder;
        const char* codec;
    };

    const Format formats[] = {{"mix.mp3", "libmp3lame", "MP3"},
                              {"mix.m4a", "aac", "AAC"},
                              {"mix.aac", "aac", "AAC"},
                              {"mix.opus", "libopus", "Opus"},
                              {"mix.ogg", "libvorbis", "Vorbis"}};

    std::vector<std::string> arguments{"--analyse", "mix.wav", "--json"};

    for (const auto& format : formats)
    {
        runFfmpeg({"-i", file("mix.wav").getFullPathName(), "-c:a", format.encoder, "-b:a", "192k",
                   file(format.name).getFullPathName()});
        arguments.push_back(format.name);
    }

    const auto json = runJson(arguments);
    const double reference = json["files"][0]["loudness"]["integrated_lufs"];
    EXPECT_EQ(json["files"][0]["source"]["lossy"], juce::var(false));

    for (int i = 0; i < (int)std::size(formats); ++i)
    {
        SCOPED_TRACE(formats[i].name);
        const auto entry = json["files"][i + 1];
        EXPECT_NEAR((double)entry["loudness"]["integrated_lufs"], reference, 0.3);
        EXPECT_EQ(entry["source"]["lossy"], juce::var(true));
        EXPECT_EQ(entry["source"]["codec"].toString(), formats[i].codec);
        EXPECT_GT((int)entry["source"]["bitrate_kbps"], 100);
    }

    // A master rendered from one says where it came from.
    const auto rendered = runJson({"mix.opus", "from-opus.wav"});
    EXPECT_EQ(rendered["files"][0]["source"]["codec"].toString(), "Opus");
    EXPECT_EQ(rendered["files"][0]["format"].toString(), "24-bit WAV");
}

TEST_F(RenderCodecs, ADamagedLossyFileIsRefusedOrReadAsFarAsItGoes)
{
    runFfmpeg({"-i", file("mix.wav").getFullPathName(), "-c:a", "libmp3lame", "-b:a", "192k",
               file("whole.mp3").getFullPathName()});
    juce::MemoryBlock whole;
    ASSERT_TRUE(file("whole.mp3").loadFileAsData(whole));

    // Cut in half: the half that is there is read, and the run says what it lost.
    ASSERT_TRUE(file("cut.mp3").replaceWithData(whole.getData(), whole.getSize() / 2));
    const auto cut = run({"cut.mp3", "cut.wav", "--json"});
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_EQ(countLines(cut.err), 1) << cut.err;
    EXPECT_NE(cut.err.find("korvane-render: warning: "), std::string::npos) << cut.err;
    EXPECT_EQ(juce::JSON::parse(juce::String(cut.out))["files"][0]["warnings"].size(), 1);
    EXPECT_TRUE(file("cut.wav").existsAsFile());

    // Its header alone holds no audio: refused in one line, nothing written.
    ASSERT_TRUE(file("header.mp3").replaceWithData(whole.getData(), 600));
    const auto header = run({"header.mp3", "header.wav"});
    EXPECT_EQ(header.exitCode, 1);
    EXPECT_EQ(countLines(header.err), 1) << header.err;
    EXPECT_NE(header.err.find("header.mp3"), std::string::npos) << header.err;
    EXPECT_FALSE(file("header.wav").exists());
}
} // namespace
