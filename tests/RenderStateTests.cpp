// korvane-render's state files: saved where they overwrite no audio, refused when the plug-in
// would not take them, and read without ever handing their bytes to JUCE's XML parser.

#include "RenderFileFixture.h"

namespace
{
TEST_F(RenderFiles, StateFilesOverwriteNoAudio)
{
    make("in.wav",
         wav({chunk("fmt ", wavFormat(1, 2, 8000, 16, 2)), chunk("data", pcm16(testSignal(2, 1000)))}));
    ASSERT_TRUE(file("sub").createDirectory());
    ASSERT_EQ(Tool(folder, {"--level", "6", "--save-state", "state.wav"}).wait().exitCode, 0);
    ASSERT_EQ(render({"in.wav", "out.wav"}).exitCode, 0);

    const std::vector<std::string> cases[] = {
        {"in.wav", "out.wav", "--save-state", "in.wav"},
        {"in.wav", "out.wav", "--save-state", "sub/../in.wav"},
        {"in.wav", "out.wav", "--save-state", "out.wav"},
        {"in.wav", "state.wav", "--state", "state.wav"},
    };

    const auto contents = [this]
    {
        std::vector<juce::MemoryBlock> all(3);

        for (size_t i = 0; i < all.size(); ++i)
            file(std::vector<const char*>{"in.wav", "out.wav", "state.wav"}[i]).loadFileAsData(all[i]);

        return all;
    };

    const auto before = contents();

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE(arguments[3]);
        const auto result = Tool(folder, arguments).wait();
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find("would overwrite"), std::string::npos) << result.err;
        EXPECT_EQ(contents(), before);
    }

    // A state may be saved over the one it was loaded from: a preset edited in place.
    const auto edited =
        Tool(folder, {"--state", "state.wav", "--level", "3", "--save-state", "state.wav"}).wait();
    EXPECT_EQ(edited.exitCode, 0) << edited.err;
}

TEST_F(RenderFiles, RefusesAStateThePluginDidNotTake)
{
    // A valid block followed by what the plug-in's VST3 layer takes for its own private data:
    // the layer cuts the block away and the plug-in keeps its defaults.
    make("in.wav",
         wav({chunk("fmt ", wavFormat(1, 2, 8000, 16, 2)), chunk("data", pcm16(testSignal(2, 1000)))}));
    ASSERT_EQ(Tool(folder, {"--level", "8", "--save-state", "state.bin"}).wait().exitCode, 0);
    juce::MemoryBlock state;
    ASSERT_TRUE(file("state.bin").loadFileAsData(state));

    const auto withTail = [&state](juce::uint64 claimedPrivateSize)
    {
        auto bytes = little();
        bytes.block(state).u64(claimedPrivateSize).text("JUCEPrivateData");
        return bytes.take();
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock contents;
        bool taken;
    };

    const Case cases[] = {
        {"swallowed.bin", withTail(state.getSize() - 23), false},
        {"cut.bin", withTail(100), false},
        {"harmless-tail.bin", little().block(state).text("trailing bytes").take(), true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        make(c.name, c.contents);
        file("out.wav").deleteFile();
        const auto result = Tool(folder, {"in.wav", "out.wav", "--state", c.name}).wait();

        if (c.taken)
        {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_NE(result.out.find("level +8.0 dB"), std::string::npos) << result.out;
            continue;
        }

        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find("did not take the state"), std::string::npos) << result.err;
        EXPECT_FALSE(file("out.wav").exists());
    }
}

TEST_F(RenderFiles, RefusesHostileStateFilesInsteadOfHangingOrCrashing)
{
    // State blocks that once hung or crashed a reader built on JUCE's XML parser (the plug-in's
    // fuzz regressions): a processing instruction before text that loops for good, 30 000
    // unclosed tags and an entity that refers to itself that overflow the stack, a broken
    // document type that copies a negative size.
    make("in.wav",
         wav({chunk("fmt ", wavFormat(1, 2, 8000, 16, 2)), chunk("data", pcm16(testSignal(2, 1000)))}));
    const auto regressions = juce::File(KORVANE_SOURCE_DIR).getChildFile("fuzz/regressions/state");

    for (const char* name :
         {"hang-instruction-before-text.bin", "stack-overflow-nested-unclosed-tags.bin",
          "stack-overflow-self-referencing-entity.bin", "memcpy-negative-size-malformed-doctype.bin"})
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(regressions.getChildFile(name).copyFileTo(file("state.bin")));
        const auto result = Tool(folder, {"in.wav", "out.wav", "--state", "state.bin"}).wait(30.0);

        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 1) << "signal " << result.signalNumber;
        EXPECT_EQ(result.err, "korvane-render: " + file("state.bin").getFullPathName().toStdString() +
                                  " is not a Korvane state block\n");
        EXPECT_FALSE(file("out.wav").exists());
    }
}
} // namespace
