// Lossy inputs as the services and users' tools make them: files from the ffmpeg command, decoded
// and measured against the signal they were made from; and the same files cut short, broken or
// not audio at all.

#include "LossyFixture.h"
#include "files/LossyInput.h"

namespace
{
using namespace korvane::render;
using namespace korvane::render::files;

// Every source is 3 s at 44.1 kHz, which is 132300 frames. At the 48 kHz of decoded Opus the same
// span is 144000 frames.
constexpr double sourceRate = 44100.0, sourceSeconds = 3.0;

class LossyFiles : public ::testing::Test
{
protected:
    // Runs once for the whole suite. The folder and the two WAV sources are shared, and later
    // tests encode into the same folder by name.
    static void SetUpTestSuite()
    {
        folder = juce::File::createTempFile("korvane-lossy-tests");
        ASSERT_TRUE(folder.createDirectory());
        writeFloatWav(folder.getChildFile("source.wav"), lossySignal(2, sourceRate, sourceSeconds),
                      sourceRate);
        writeFloatWav(folder.getChildFile("mono.wav"), lossySignal(1, sourceRate, sourceSeconds), sourceRate);
    }

    // Removes everything the tests wrote, including encoded and altered files.
    static void TearDownTestSuite() { folder.deleteRecursively(); }

    // Runs the ffmpeg command on the source (or `input`) to make `name` in the test folder.
    static juce::File encode(const juce::String& name, const juce::StringArray& options,
                             const juce::String& input = "source.wav")
    {
        // The arguments run as "-i input options target" after the quiet and overwrite flags that
        // runFfmpeg puts first, so reusing a name replaces the earlier file.
        const auto target = folder.getChildFile(name);
        juce::StringArray arguments{"-i", folder.getChildFile(input).getFullPathName()};
        arguments.addArray(options);
        arguments.add(target.getFullPathName());
        runFfmpeg(arguments);
        return target;
    }

    // A copy of `source` with its bytes changed by `change`.
    static juce::File alter(const juce::File& source, const juce::String& name,
                            const std::function<void(juce::MemoryBlock&)>& change)
    {
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A failed load or write is recorded and the path is still returned.
        juce::MemoryBlock bytes;
        EXPECT_TRUE(source.loadFileAsData(bytes));
        change(bytes);
        const auto target = folder.getChildFile(name);
        EXPECT_TRUE(target.replaceWithData(bytes.getData(), bytes.getSize()));
        return target;
    }

    // Returns the message of a ToolError that work throws, or "(no refusal)" when work returns
    // normally. Other exceptions pass through to the test.
    static juce::String refusalOf(const std::function<void()>& work)
    {
        try
        {
            work();
        }
        catch (const ToolError& error)
        {
            return error.what();
        }

        return "(no refusal)";
    }

    // An inline static member, so the one folder is defined in the class itself and shared by
    // every test.
    static inline juce::File folder;
};

TEST_F(LossyFiles, DecodesEachFormatToTheSignalItWasMadeFrom)
{
    struct Case
    {
        const char* name;
        juce::StringArray options;
        const char* input;
        const char* formatName;
        const char* codec;
        int kbps; // as the stream gives it, within 10 %; 0 where it gives none and the average is measured
        double rate;
        int priming; // frames of the encoder's delay that the format does not tell, and so stay in
    };

    // ADTS carries no word of the encoder's delay: the AAC encoder's 1024 frames of priming stay
    // in, and its last frame is decoded whole.
    const Case cases[] = {
        {"cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "320k"}, "source.wav", "MP3", "MP3", 320, 44100.0, 0},
        {"vbr-mono.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}, "mono.wav", "MP3", "MP3", 0, 44100.0, 0},
        {"aac.m4a", {"-c:a", "aac", "-b:a", "256k"}, "source.wav", "MP4", "AAC", 256, 44100.0, 0},
        {"aac.aac",
         {"-c:a", "aac", "-b:a", "192k", "-f", "adts"},
         "source.wav",
         "ADTS",
         "AAC",
         0,
         44100.0,
         1024},
        {"opus.opus", {"-c:a", "libopus", "-b:a", "160k"}, "source.wav", "Ogg", "Opus", 0, 48000.0, 0},
        {"vorbis.ogg", {"-c:a", "libvorbis", "-b:a", "320k"}, "source.wav", "Ogg", "Vorbis", 320, 44100.0, 0},
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        const auto file = encode(test.name, test.options, test.input);
        // Only the mono source gives one channel; every other case encodes the stereo source.
        const int numChannels = juce::String(test.input) == "mono.wav" ? 1 : 2;

        EXPECT_TRUE(isLossyAudio(file));
        const auto probed = probeLossy(file);
        EXPECT_EQ(probed.formatName, test.formatName);
        EXPECT_EQ(probed.codec, test.codec);
        EXPECT_EQ(probed.sampleRate, test.rate);
        EXPECT_EQ(probed.numChannels, numChannels);

        const auto read = readLossy(file);
        // The expected length at the case's output rate: 132300 frames at 44.1 kHz, or 144000 for
        // Opus at 48 kHz.
        const auto sourceFrames = (int)std::lround(sourceSeconds * test.rate);
        EXPECT_TRUE(read.warnings.isEmpty()) << read.warnings.joinIntoString("\n");
        EXPECT_EQ(read.info.formatName, test.formatName);
        EXPECT_EQ(read.info.codec, test.codec);
        EXPECT_EQ(read.info.sampleRate, test.rate);
        ASSERT_EQ(read.samples.getNumChannels(), numChannels);
        EXPECT_EQ(read.info.numFrames, read.samples.getNumSamples());
        // The probe only estimates the length, so it may miss by up to 2048 frames, plus any
        // priming the format leaves in.
        EXPECT_NEAR(probed.numFrames, sourceFrames, 2048 + test.priming);

        // Where the priming stays in, the read is about 1024 frames longer than the source, with
        // up to a frame of slack for the last frame decoded whole.
        if (test.priming == 0)
            EXPECT_EQ(read.samples.getNumSamples(), sourceFrames);
        else
            EXPECT_NEAR(read.samples.getNumSamples(), sourceFrames + test.priming, 1024);

        // The stream's own bitrate (a Vorbis stream's nominal one), or else the average of its
        // packets, which the file's size bounds.
        if (test.kbps > 0)
        {
            EXPECT_NEAR(probed.bitrateKbps, test.kbps, 0.1 * test.kbps);
            EXPECT_NEAR(read.info.bitrateKbps, test.kbps, 0.1 * test.kbps);
        }
        else
        {
            // Converts bytes to kilobits per second over the 3 s. A 72000-byte file gives 72000 ×
            // 8 / 3 / 1000 = 192. The stream's average cannot exceed this, since the file also
            // holds container bytes.
            const auto fileKbps = (double)file.getSize() * 8.0 / sourceSeconds / 1000.0;
            EXPECT_NEAR(read.info.bitrateKbps, fileKbps, 0.1 * fileKbps);
            EXPECT_LE(read.info.bitrateKbps, fileKbps);
        }

        // The container's delay is dropped: the decoded stream lines up with the source.
        const auto reference = lossySignal(numChannels, test.rate, sourceSeconds);
        // A search of 1500 samples either way covers the 1024-frame ADTS priming, which must then
        // show as the best lag.
        const auto alignment = bestAlignment(reference, read.samples, 1500);
        EXPECT_EQ(alignment.lag, test.priming);
        EXPECT_GT(alignment.correlation, 0.99);

        // From memory, as from the file.
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        EXPECT_TRUE(isLossyAudio(bytes.getData(), bytes.getSize()));
        // The memory reader gets the file's name for its messages, and its samples must match the
        // file reader's.
        const auto fromMemory = readLossy(bytes.getData(), bytes.getSize(), test.name);
        ASSERT_EQ(fromMemory.samples.getNumSamples(), read.samples.getNumSamples());
        // Channel 0 is compared bit for bit, so both paths must decode identically, not just
        // closely.
        EXPECT_EQ(0, std::memcmp(fromMemory.samples.getReadPointer(0), read.samples.getReadPointer(0),
                                 sizeof(float) * (size_t)read.samples.getNumSamples()));
    }
}

TEST_F(LossyFiles, DamagedInputIsRefusedOrReadAsFarAsItGoesWithAWarning)
{
    const auto mp3 = encode("whole.mp3", {"-c:a", "libmp3lame", "-b:a", "320k"});
    const auto m4a = encode("whole.m4a", {"-c:a", "aac", "-b:a", "256k"});
    const auto fastStart =
        encode("faststart.m4a", {"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart"});
    const auto opus = encode("whole.opus", {"-c:a", "libopus", "-b:a", "160k"});
    // cutAt keeps the leading fraction of the bytes: 0.5 of a 120000-byte file leaves 60000 bytes.
    const auto cutAt = [](double fraction)
    {
        return [fraction](juce::MemoryBlock& bytes)
        { bytes.setSize((size_t)((double)bytes.getSize() * fraction)); };
    };
    // scribble overwrites the bytes between two fractions of the file with random ones. The fixed
    // seed 19 makes every run damage the file the same way.
    const auto scribble = [](double from, double to)
    {
        return [from, to](juce::MemoryBlock& bytes)
        {
            juce::Random random(19);

            for (auto i = (size_t)(from * (double)bytes.getSize());
                 i < (size_t)(to * (double)bytes.getSize()); ++i)
                bytes[i] = (char)random.nextInt(256);
        };
    };

    // A zero-byte file, created so that it exists and reaches the reader.
    const auto empty = folder.getChildFile("empty.mp3");
    ASSERT_TRUE(empty.create());

    struct Case
    {
        juce::File file;
        const char* refusal;        // after "cannot read PATH: "; none when it is read
        juce::StringArray warnings; // each in a warning of its own, after "PATH: "
        double fractionRead;        // of the source, give or take a tenth
    };

    const auto headerSays = "its header says ";
    // With +faststart the ffmpeg command writes the MP4 index before the audio, so a cut file
    // keeps it and is read up to the cut. Without it the index sits at the end and is lost, which
    // is why the plain M4A cut is refused.
    const Case cases[] = {
        {alter(mp3, "cut.mp3", cutAt(0.5)), nullptr, {headerSays}, 0.5},
        {alter(mp3, "scribbled.mp3", scribble(0.4, 0.5)),
         nullptr,
         {headerSays, "damaged packets in its MP3 stream"},
         0.9},
        {alter(m4a, "cut.m4a", cutAt(0.6)), "its MP4 structure is damaged or cut short", {}, 0.0},
        {alter(fastStart, "cut-faststart.m4a", cutAt(0.6)),
         nullptr,
         {headerSays, "damaged packets in its AAC stream"},
         0.6},
        {alter(fastStart, "scribbled.m4a", scribble(0.4, 0.5)),
         nullptr,
         {headerSays, "damaged packets"},
         0.9},
        {alter(opus, "cut.opus", cutAt(0.5)), nullptr, {"its Ogg stream ends without its last page"}, 0.35},
        {alter(opus, "scribbled.opus", scribble(0.4, 0.5)), nullptr, {headerSays}, 0.65},
        {alter(mp3, "noise.mp3", scribble(0.0, 1.0)), "not an MP3, AAC, Opus or Vorbis file", {}, 0.0},
        // An Ogg page of a version FFmpeg does not take: refused here, not left to the PCM readers.
        {alter(opus, "page-version.opus", [](juce::MemoryBlock& bytes) { bytes[4] = (char)0xff; }),
         "its Ogg structure is damaged",
         {},
         0.0},
        {alter(mp3, "tag-only.mp3", cutAt(0.002)), "its MP3 structure is damaged or cut short", {}, 0.0},
        {empty, "the file is empty", {}, 0.0},
    };

    for (const auto& test : cases)
    {
        const auto path = test.file.getFullPathName();
        SCOPED_TRACE(test.file.getFileName());
        juce::MemoryBlock bytes;
        test.file.loadFileAsData(bytes);

        // Each case is read twice, from the file and from memory under the same path, so both
        // readers must refuse or warn in the same words.
        for (const auto& read :
             {std::function<LossyAudio()>([&] { return readLossy(test.file); }),
              std::function<LossyAudio()>([&] { return readLossy(bytes.getData(), bytes.getSize(), path); })})
        {
            if (test.refusal != nullptr)
            {
                // A refusal ends the case for this reader; no samples are checked.
                EXPECT_EQ(refusalOf([&] { read(); }), "cannot read " + path + ": " + test.refusal);
                continue;
            }

            const auto audio = read();
            // The counts must agree before the loop below indexes both lists in the same order.
            ASSERT_EQ(audio.warnings.size(), test.warnings.size()) << audio.warnings.joinIntoString("\n");

            for (int i = 0; i < test.warnings.size(); ++i)
                EXPECT_TRUE(audio.warnings[i].startsWith(path + ": ") &&
                            audio.warnings[i].contains(test.warnings[i]))
                    << audio.warnings[i];

            // The fraction of the full source length: 66150 samples at 44.1 kHz give 66150 /
            // 132300 = 0.5.
            EXPECT_NEAR(audio.samples.getNumSamples() / (audio.info.sampleRate * sourceSeconds),
                        test.fractionRead, 0.1);
        }
    }
}

TEST_F(LossyFiles, TellsTheLossyFormatsFromOthersByContent)
{
    const auto wav = folder.getChildFile("source.wav");
    // A change that does nothing makes a plain copy under another name, so only the content can
    // tell what each file is.
    const auto wavNamedMp3 = alter(wav, "wav-named.mp3", [](juce::MemoryBlock&) {});
    const auto mp3NamedWav =
        alter(encode("real.mp3", {"-c:a", "libmp3lame"}), "mp3-named.wav", [](juce::MemoryBlock&) {});
    const auto oggFlac = encode("flac.oga", {"-c:a", "flac", "-f", "ogg"});
    const auto alac = encode("alac.m4a", {"-c:a", "alac"});
    const auto surround = encode("surround.m4a", {"-c:a", "aac", "-ac", "6"});
    // source.wav is input 0 and the colour generator is input 1. Mapping only 1:v leaves a file
    // with video and no audio.
    const auto video = encode(
        "video.mp4", {"-f", "lavfi", "-i", "color=size=16x16:duration=1", "-map", "1:v", "-c:v", "mpeg4"});

    // Cover art in an ID3 tag can run to megabytes before the first frame; what follows it, not
    // the tag, says what the stream is.
    const auto adts = encode("tagged.aac", {"-c:a", "aac", "-f", "adts"});
    const auto largeTag = alter(adts, "large-tag.aac",
                                [](juce::MemoryBlock& bytes)
                                {
                                    // 3 << 20 is 3145728 zero bytes. The size goes into the last
                                    // four header bytes as 7-bit groups, 1, 64, 0, 0, since 1 ×
                                    // 2^21 + 64 × 2^14 = 3145728.
                                    constexpr int tagSize = 3 << 20;
                                    juce::MemoryBlock tag(10 + tagSize, true);
                                    const unsigned char header[] = {'I',
                                                                    'D',
                                                                    '3',
                                                                    3,
                                                                    0,
                                                                    0,
                                                                    (tagSize >> 21) & 0x7f,
                                                                    (tagSize >> 14) & 0x7f,
                                                                    (tagSize >> 7) & 0x7f,
                                                                    tagSize & 0x7f};
                                    tag.copyFrom(header, 0, sizeof(header));
                                    tag.append(bytes.getData(), bytes.getSize());
                                    bytes = tag;
                                });

    EXPECT_TRUE(isLossyAudio(largeTag));
    EXPECT_EQ(probeLossy(largeTag).formatName, "ADTS");
    // Equal lengths show the whole tag is skipped and none of it is decoded as audio.
    EXPECT_EQ(readLossy(largeTag).samples.getNumSamples(), readLossy(adts).samples.getNumSamples());
    EXPECT_FALSE(isLossyAudio(wav));
    EXPECT_FALSE(isLossyAudio(wavNamedMp3));
    EXPECT_TRUE(isLossyAudio(mp3NamedWav));
    EXPECT_FALSE(isLossyAudio(oggFlac)); // lossless, for the PCM readers
    EXPECT_TRUE(isLossyAudio(alac));     // an MP4, refused below with its reason
    // A missing file gives false rather than a refusal.
    EXPECT_FALSE(isLossyAudio(folder.getChildFile("missing.mp3")));

    EXPECT_EQ(probeLossy(mp3NamedWav).codec, "MP3");
    EXPECT_EQ(refusalOf([&] { probeLossy(wavNamedMp3); }),
              "cannot read " + wavNamedMp3.getFullPathName() + ": not an MP3, AAC, Opus or Vorbis file");
    EXPECT_EQ(refusalOf([&] { readLossy(alac); }),
              "cannot read " + alac.getFullPathName() +
                  ": its audio is alac; only MP3, AAC, Opus and Vorbis are read from MP4 files");
    // This refusal names the path first, without the "cannot read" prefix that the others share.
    EXPECT_EQ(refusalOf([&] { readLossy(surround); }),
              surround.getFullPathName() + " has 6 channels; only mono and stereo work");
    EXPECT_EQ(refusalOf([&] { probeLossy(video); }),
              "cannot read " + video.getFullPathName() + ": it holds no audio");
    // A folder is refused by probeLossy with its own message.
    EXPECT_EQ(refusalOf([&] { probeLossy(folder); }),
              folder.getFullPathName() + " is a folder, not an audio file");

    // A stream longer than the caller allows is refused, not cut.
    EXPECT_EQ(refusalOf([&] { readLossy(mp3NamedWav, {}, 1.0); }),
              "cannot read " + mp3NamedWav.getFullPathName() + ": it decodes to more than 1.0 s of audio");
}
} // namespace
