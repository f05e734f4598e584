// The codec check's engine: the --codecs list, and a master through each codec and back in memory.

#include "LossyFixture.h"
#include "codecs/RoundTrip.h"

#include <gtest/gtest.h>

namespace
{
using namespace korvane::render;
using namespace korvane::render::codecs;

// Each row pairs --codecs text with the choices it must parse to. Entries keep their order, and
// case and spaces around names, colons and commas are ignored. A codec with no ":kbps" takes its
// default (aac 256, mp3 320, opus 160, vorbis 320), so " MP3 : 192 , Opus " gives mp3 at 192 and
// opus at 160. "none" gives an empty list, and all four named bare equal defaultChoices().
TEST(CodecList, ReadsCodecsWithTheirBitratesOrTheDefaults)
{
    struct Case
    {
        const char* text;
        std::vector<CodecChoice> choices;
    };

    const Case cases[] = {
        {"aac", {{Codec::aac, 256}}},
        {"aac,opus:128", {{Codec::aac, 256}, {Codec::opus, 128}}},
        {"vorbis:96,mp3", {{Codec::vorbis, 96}, {Codec::mp3, 320}}},
        {" MP3 : 192 , Opus ", {{Codec::mp3, 192}, {Codec::opus, 160}}},
        {"none", {}},
        {"aac,mp3,opus,vorbis", defaultChoices()},
    };

    for (const auto& test : cases)
        EXPECT_EQ(parseCodecList(test.text), test.choices) << test.text;

    // describe writes a choice back in the same "name:kbps" form that parseCodecList reads.
    EXPECT_EQ(describe(defaultChoices()[0]), "aac:256");
    EXPECT_EQ(defaultKbps(Codec::mp3), 320);
    EXPECT_EQ(defaultKbps(Codec::opus), 160);
    EXPECT_EQ(defaultKbps(Codec::vorbis), 320);
}

// Every bad text must throw a ToolError whose exit code is usageError and whose message is exactly
// the one listed. The kb/s hint uses the codec's own default (aac:256, opus:160, mp3:320). Ranges
// are checked per codec (mp3 8 to 320, opus 6 to 510). A codec named twice is refused even when
// the bitrates differ, and "none" is refused inside a list.
TEST(CodecList, RefusesBadTextAsAUsageError)
{
    struct Case
    {
        const char* text;
        const char* message;
    };

    const Case cases[] = {
        {"", "--codecs needs a list of codecs, such as aac,opus:128, or none"},
        {"aac,,mp3", "--codecs has an empty entry in \"aac,,mp3\""},
        {"aac,", "--codecs has an empty entry in \"aac,\""},
        {"flac", "--codecs: \"flac\" is not a codec; the codecs are aac, mp3, opus and vorbis"},
        {"aac:fast", "--codecs: \"aac:fast\" needs a whole number of kb/s after the colon, as in aac:256"},
        {"opus:", "--codecs: \"opus:\" needs a whole number of kb/s after the colon, as in opus:160"},
        {"mp3:-5", "--codecs: \"mp3:-5\" needs a whole number of kb/s after the colon, as in mp3:320"},
        {"aac:256:2", "--codecs: \"aac:256:2\" needs a whole number of kb/s after the colon, as in aac:256"},
        {"mp3:500", "--codecs: mp3 runs at 8 to 320 kb/s, not 500"},
        {"opus:0", "--codecs: opus runs at 6 to 510 kb/s, not 0"},
        {"aac,opus,aac:128", "--codecs names aac twice"},
        {"none,aac", "--codecs: none stands alone, not in a list"},
    };

    for (const auto& test : cases)
    {
        try
        {
            parseCodecList(test.text);
            // Reaching this line means parseCodecList returned instead of throwing, which fails
            // the case.
            ADD_FAILURE() << test.text << " was read";
        }
        catch (const ToolError& error)
        {
            EXPECT_EQ(juce::String(error.what()), test.message);
            EXPECT_EQ(error.exitCode, usageError);
        }
    }
}

// One row per codec: the ffmpeg encoder name that roundTrip must report, and the rate its decoded
// stream comes back at.
struct TripCase
{
    Codec codec;
    const char* encoder;
    double rate; // what the codec runs at, from a 44.1 kHz master
};

// Opus comes back at 48 kHz, so a 44.1 kHz master is resampled for it; the other three keep the
// master's rate.
const TripCase tripCases[] = {
    {Codec::aac, "aac", 44100.0},
    {Codec::mp3, "libmp3lame", 44100.0},
    {Codec::opus, "libopus", 48000.0},
    {Codec::vorbis, "libvorbis", 44100.0},
};

TEST(CodecRoundTrip, GivesTheMasterBackLinedUpAtTheCodecsRate)
{
    constexpr double masterRate = 44100.0, seconds = 5.0;
    const auto master = lossySignal(2, masterRate, seconds);

    for (const auto& test : tripCases)
    {
        const CodecChoice choice{test.codec, defaultKbps(test.codec)};
        const auto trip = roundTrip(master, masterRate, choice);
        SCOPED_TRACE(test.encoder);

        EXPECT_EQ(trip.encoder, test.encoder);
        EXPECT_EQ(trip.choice, choice);
        EXPECT_EQ(trip.kbps, choice.kbps);
        EXPECT_EQ(trip.sampleRate, test.rate);
        ASSERT_EQ(trip.decoded.getNumChannels(), 2);
        // The decoded length is the master's five seconds at the codec's rate: 240000 samples at
        // 48 kHz, 220500 at 44.1 kHz.
        EXPECT_EQ(trip.decoded.getNumSamples(), (int)std::lround(seconds * test.rate));

        // Against the same signal sampled at the codec's rate: at the right alignment the decoded
        // stream is the master, give or take the codec's noise.
        const auto reference = lossySignal(2, test.rate, seconds);
        const auto alignment = bestAlignment(reference, trip.decoded, 1500);
        // A lag of 0 means roundTrip has already removed the codec's start delay, so decoded
        // sample i lines up with reference sample i.
        EXPECT_EQ(alignment.lag, 0);
        EXPECT_GT(alignment.correlation, 0.99);

        // It lines up to the end too: no padding after the last frame is left in.
        EXPECT_GT(correlationAt(reference, trip.decoded, trip.decoded.getNumSamples() - 4096, 4096, 0), 0.95);
        // The measured bitrate of the encoded stream must have been filled in.
        EXPECT_GT(trip.encodedKbps, 0.0);
    }
}

TEST(CodecRoundTrip, GivesWhatTheFfmpegCommandGivesBitForBit)
{
    // The services' own pipelines are the ffmpeg command's encoders and decoders; so are ours, in
    // the same settings, and the resampling for Opus is the command's own. The command keeps the
    // AAC encoder's last frame whole, so its stream can run on past the master's end.
    constexpr double masterRate = 44100.0;
    // This is the same clipped master as in the peak test below, two seconds long.
    const auto master = lossySignal(2, masterRate, 2.0, 3.0f, 0.977f);
    const auto folder = juce::File::createTempFile("korvane-codec-tests");
    ASSERT_TRUE(folder.createDirectory());
    const auto masterFile = folder.getChildFile("master.wav");
    writeFloatWav(masterFile, master, masterRate);

    for (const auto& [codec, extension] : {std::pair{Codec::aac, "m4a"}, std::pair{Codec::mp3, "mp3"},
                                           std::pair{Codec::opus, "opus"}, std::pair{Codec::vorbis, "ogg"}})
    {
        // The ffmpeg command below is given the encoder name and bitrate this round trip reports,
        // so both sides run the same settings.
        const auto trip = roundTrip(master, masterRate, {codec, defaultKbps(codec)});
        SCOPED_TRACE(trip.encoder);
        const auto encoded = folder.getChildFile(nameOf(codec) + "." + extension);
        const auto decoded = folder.getChildFile(nameOf(codec) + ".wav");
        runFfmpeg({"-i", masterFile.getFullPathName(), "-c:a", trip.encoder, "-b:a",
                   juce::String(trip.kbps) + "k", encoded.getFullPathName()});
        runFfmpeg({"-i", encoded.getFullPathName(), "-c:a", "pcm_f32le", decoded.getFullPathName()});
        const auto theirs = readWav(decoded);

        ASSERT_EQ(theirs.getNumChannels(), 2);
        // Their stream may be longer but never shorter. The AAC encoder's whole last frame can
        // leave them under 1024 samples more, so the bytes are compared only over our length.
        ASSERT_GE(theirs.getNumSamples(), trip.decoded.getNumSamples());
        EXPECT_LT(theirs.getNumSamples(), trip.decoded.getNumSamples() + 1024);

        // memcmp compares the raw floats, so any difference, even in the last bit of one sample,
        // fails.
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ(0, std::memcmp(theirs.getReadPointer(channel), trip.decoded.getReadPointer(channel),
                                     sizeof(float) * (size_t)trip.decoded.getNumSamples()));
    }

    folder.deleteRecursively();
}

TEST(CodecRoundTrip, AHotMastersDecodedStreamPeaksAboveIt)
{
    // A crushed master: clipped flat at -0.2 dBFS. Each codec gives back peaks above that, and
    // samples over full scale.
    constexpr double masterRate = 44100.0;
    const auto master = lossySignal(2, masterRate, 5.0, 3.0f, 0.977f);
    // The master's own peak is its clip level; every codec's decoded peak is measured against it.
    const auto masterPeak = samplePeak(master);

    for (const auto& trip : roundTrips(master, masterRate, defaultChoices()))
    {
        const auto peak = samplePeak(trip.decoded);
        int overFullScale = 0;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < trip.decoded.getNumSamples(); ++i)
                overFullScale += std::abs(trip.decoded.getSample(channel, i)) > 1.0f ? 1 : 0;

        EXPECT_GT(overFullScale, 0) << trip.encoder;
        // The decoded peak must clear the master's by more than 1%, on top of having some samples
        // over 1.0.
        EXPECT_GT(peak, masterPeak * 1.01f) << trip.encoder;
    }
}

// roundTrips must give, in the input's order, exactly what each roundTrip gives alone. The list is
// deliberately not in the codecs' enum order, so results returned in enum or finishing order would
// fail.
TEST(CodecRoundTrip, ThreadsGiveWhatEachCodecGivesAloneInTheirOrder)
{
    constexpr double masterRate = 48000.0;
    const auto master = lossySignal(1, masterRate, 2.0);
    const std::vector<CodecChoice> choices{
        {Codec::vorbis, 128}, {Codec::opus, 96}, {Codec::aac, 128}, {Codec::mp3, 128}};
    const auto trips = roundTrips(master, masterRate, choices);

    ASSERT_EQ(trips.size(), choices.size());

    for (size_t i = 0; i < choices.size(); ++i)
    {
        const auto alone = roundTrip(master, masterRate, choices[i]);
        EXPECT_EQ(trips[i].choice, choices[i]);
        ASSERT_EQ(trips[i].decoded.getNumSamples(), alone.decoded.getNumSamples());
        // The mono master has only channel 0, so that is the only one compared.
        EXPECT_EQ(0, std::memcmp(trips[i].decoded.getReadPointer(0), alone.decoded.getReadPointer(0),
                                 sizeof(float) * (size_t)alone.decoded.getNumSamples()))
            << trips[i].encoder;
    }
}

// Each unusable input must throw a ToolError whose message starts "cannot check <codec>:<kbps>: "
// and then gives the reason. Only that start is compared, so any detail after it may vary.
TEST(CodecRoundTrip, RefusesWhatAnEncoderCannotTake)
{
    const auto stereo = lossySignal(2, 44100.0, 0.5);
    const auto surround = lossySignal(6, 44100.0, 0.5);
    const auto mono8k = lossySignal(1, 8000.0, 0.5);

    struct Case
    {
        const juce::AudioBuffer<float>* master;
        double rate;
        CodecChoice choice;
        const char* message;
    };

    const Case cases[] = {
        {&surround,
         44100.0,
         {Codec::aac, 256},
         "cannot check aac:256: the master has 6 channels; only mono and stereo work"},
        {&stereo,
         44100.5,
         {Codec::mp3, 320},
         "cannot check mp3:320: the master's sample rate of 44100.5 Hz is not one an encoder takes"},
        {&mono8k,
         8000.0,
         {Codec::vorbis, 500},
         "cannot check vorbis:500: libvorbis cannot encode mono at 8000 Hz and 500 kb/s"},
    };

    for (const auto& test : cases)
    {
        try
        {
            roundTrip(*test.master, test.rate, test.choice);
            ADD_FAILURE() << test.message;
        }
        catch (const ToolError& error)
        {
            EXPECT_TRUE(juce::String(error.what()).startsWith(test.message)) << error.what();
        }
    }

    // Among several, the first failure in the list's order is the one thrown.
    try
    {
        // The expected message names vorbis:500, the second entry. So aac:64 must work on this
        // mono 8 kHz master, and no failure after vorbis may be the one thrown.
        roundTrips(mono8k, 8000.0, {{Codec::aac, 64}, {Codec::vorbis, 500}, {Codec::mp3, 320}});
        ADD_FAILURE() << "the round trips succeeded";
    }
    catch (const ToolError& error)
    {
        EXPECT_TRUE(juce::String(error.what()).startsWith("cannot check vorbis:500")) << error.what();
    }
}
} // namespace
