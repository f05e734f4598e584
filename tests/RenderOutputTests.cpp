// korvane-render's writing under pressure: a disk that fills up, a user who presses Ctrl-C,
// names that are not UTF-8.

#include "RenderFileFixture.h"

#include <chrono>
#include <thread>

namespace
{
TEST_F(RenderFiles, AFullDiskFailsTheRunAndLeavesTheTargetAsItWas)
{
    // RLIMIT_FSIZE stands in for the full disk: writes beyond it fail as they would there.
    // Where the limit falls, in the header, the samples or the very last bytes, makes no
    // difference: exit 1, one line, no temporary file, the old target untouched.
    juce::AudioBuffer<float> buffer(2, 20000);
    const auto signal = testSignal(2, 20000);

    for (int i = 0; i < 20000; ++i)
        for (int channel = 0; channel < 2; ++channel)
            buffer.setSample(channel, i, (float)signal[(size_t)(i * 2 + channel)]);

    make("in.wav", wav({chunk("fmt ", wavFormat(1, 2, 44100, 16, 2)), chunk("data", pcm16(signal))}));
    const juce::String old = "the previous render";

    for (const char* output : {"out.wav", "out.flac"})
    {
        ASSERT_EQ(render({"in.wav", output}).exitCode, 0);
        const auto size = file(output).getSize();

        for (const auto limit : {size - 1, size / 2, (juce::int64)60})
        {
            SCOPED_TRACE(std::string(output) + " limited to " + std::to_string(limit) + " of " +
                         std::to_string(size));
            ASSERT_TRUE(file(output).replaceWithText(old));
            const auto result = render({"in.wav", output}, {(rlim_t)limit, std::nullopt});

            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(countLines(result.err), 1) << result.err;
            EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
            EXPECT_EQ(file(output).loadFileAsString(), old);
            EXPECT_EQ(listing(), juce::StringArray({"in.wav", output})) << listing().joinIntoString(" ");
        }

        file(output).deleteFile();
    }

    // The state block too, which JUCE's file writing would have lost in its final flush.
    const auto result = Tool(folder, {"--save-state", "state.bin"}, {(rlim_t)100, std::nullopt}).wait();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    EXPECT_EQ(listing(), juce::StringArray({"in.wav"})) << listing().joinIntoString(" ");
}

TEST_F(RenderFiles, TagsThatCannotBeWrittenFailTheRunAndLeaveNoCopyBehind)
{
    // Tags far larger than the encoder's padding make libFLAC copy the whole rendered file beside
    // it; a disk that fills up during that copy (after every sample is written) fails the run
    // like any other write, and neither the temporary file nor libFLAC's copy stays.
    make("in.wav",
         wav({chunk("fmt ", wavFormat(1, 2, 44100, 16, 2)), chunk("data", pcm16(testSignal(2, 20000)))}));
    ASSERT_EQ(render({"in.wav", "in.flac"}).exitCode, 0);
    constexpr int tagBytes = 40000;
    tagFlac(file("in.flac"), {{"COMMENT", std::string(tagBytes, 'x')}});
    ASSERT_EQ(render({"in.flac", "out.flac"}).exitCode, 0);
    const auto size = file("out.flac").getSize();
    const juce::String old = "the previous render";

    for (const auto limit : {size - 1, size - tagBytes / 2})
    {
        SCOPED_TRACE("limited to " + std::to_string(limit) + " of " + std::to_string(size));
        ASSERT_TRUE(file("out.flac").replaceWithText(old));
        const auto result = render({"in.flac", "out.flac"}, {(rlim_t)limit, std::nullopt});

        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        EXPECT_NE(
            result.err.find("cannot write the tags into " + file("out.flac").getFullPathName().toStdString()),
            std::string::npos)
            << result.err;
        EXPECT_EQ(file("out.flac").loadFileAsString(), old);
        EXPECT_EQ(listing(), juce::StringArray({"in.flac", "in.wav", "out.flac"}))
            << listing().joinIntoString(" ");
    }
}

TEST_F(RenderFiles, StoppingTheRunRemovesItsTemporaryFile)
{
    // Block size 1 makes a 10 s render last long enough to be caught in the middle.
    make("in.wav",
         wav({chunk("fmt ", wavFormat(1, 1, 44100, 16, 2)), chunk("data", pcm16(testSignal(1, 441000)))}));

    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(strsignal(signalNumber));
        Tool tool(folder, {"in.wav", "out.wav", "--block", "1"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

        while (listing().size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));

        ASSERT_EQ(listing().size(), 2) << "no temporary file appeared";
        tool.signal(signalNumber);
        const auto result = tool.wait();

        EXPECT_EQ(result.signalNumber, signalNumber) << "exit " << result.exitCode << ": " << result.err;
        EXPECT_EQ(listing(), juce::StringArray({"in.wav"})) << listing().joinIntoString(" ");
    }
}

TEST_F(RenderFiles, AFileNameThatIsNotUtf8IsToldSo)
{
    // Names are opened through their UTF-8 text; a Latin-1 byte cannot round-trip through it.
    make("in.wav",
         wav({chunk("fmt ", wavFormat(1, 2, 8000, 16, 2)), chunk("data", pcm16(testSignal(2, 1000)))}));

    for (const auto& arguments : {std::vector<std::string>{"in.wav", "caf\xe9.wav"},
                                  std::vector<std::string>{"caf\xe9.wav", "out.wav"}})
    {
        const auto result = Tool(folder, arguments).wait();
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("\"caf\\xe9.wav\" is not UTF-8"), std::string::npos) << result.err;
        EXPECT_EQ(listing(), juce::StringArray({"in.wav"}));
    }
}
} // namespace
