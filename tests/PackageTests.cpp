// The Debian package as a user gets it, unpacked into a folder of its own: its plug-ins load the
// way hosts load them, its korvane-render runs and finds the plug-in where hosts look.

#include "BundleHost.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvane::test;

namespace
{
// Stays at an exit code of -1 when the program cannot start or does not finish within 60 seconds.
// The output holds whatever was read.
struct ToolRun
{
    int exitCode = -1;
    juce::String output;
};

ToolRun runProgram(const juce::StringArray& command)
{
    juce::ChildProcess process;
    ToolRun run;

    if (!process.start(command))
        return run;

    // The output is read before waiting, and the exit code is only taken when the wait ends before
    // its deadline.
    run.output = process.readAllProcessOutput();

    if (process.waitForProcessToFinish(60000))
        run.exitCode = (int)process.getExitCode();

    return run;
}

struct UnpackedPackage : ::testing::Test
{
    // Unpacks once for the whole suite. createTempFile gives a fresh name in the temporary folder,
    // which is then made into a directory to unpack into.
    static void SetUpTestSuite()
    {
        root = juce::File::createTempFile("korvane-package");
        root.createDirectory();
        unpacked = runProgram({"dpkg-deb", "-x", KORVANE_PACKAGE_FILE, root.getFullPathName()});
    }

    static void TearDownTestSuite() { root.deleteRecursively(); }

    // Each test stops at once with dpkg-deb's output when unpacking failed, instead of reporting
    // missing files.
    void SetUp() override
    {
        ASSERT_EQ(unpacked.exitCode, 0) << "dpkg-deb -x " << KORVANE_PACKAGE_FILE << ": " << unpacked.output;
    }

    static juce::File packaged(const char* path) { return root.getChildFile(path); }

    // Shared by every test in the suite and removed with everything under it when the suite ends.
    static inline juce::File root;
    static inline ToolRun unpacked;
};
} // namespace

TEST_F(UnpackedPackage, HoldsThePlugInsTheToolAndItsDocumentation)
{
    for (auto* path :
         {"usr/lib/vst3/Korvane.vst3/Contents/x86_64-linux/Korvane.so",
          "usr/lib/lv2/Korvane.lv2/libKorvane.so", "usr/lib/lv2/Korvane.lv2/manifest.ttl",
          "usr/lib/lv2/Korvane.lv2/dsp.ttl", "usr/lib/lv2/Korvane.lv2/ui.ttl", "usr/bin/korvane-render",
          "usr/share/doc/korvane/copyright", "usr/share/doc/korvane/changelog.gz"})
        EXPECT_TRUE(packaged(path).existsAsFile()) << path;

    // The manual page, gzipped, is the one in the sources.
    juce::FileInputStream compressed(packaged("usr/share/man/man1/korvane-render.1.gz"));
    ASSERT_TRUE(compressed.openedOk());
    juce::GZIPDecompressorInputStream manualPage(&compressed, false,
                                                 juce::GZIPDecompressorInputStream::gzipFormat);
    EXPECT_EQ(
        manualPage.readEntireStreamAsString(),
        juce::File(KORVANE_SOURCE_DIR).getChildFile("tools/render/korvane-render.1").loadFileAsString());

    EXPECT_TRUE(
        packaged("usr/share/doc/korvane/copyright")
            .loadFileAsString()
            .startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
}

TEST_F(UnpackedPackage, Vst3LoadsFromThePackage)
{
    auto plugin = loadVst3Bundle(packaged("usr/lib/vst3/Korvane.vst3"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getName(), "Korvane");
    EXPECT_EQ(plugin->getParameters().size(), 8); // seven and the host's bypass

    plugin->prepareToPlay(44100.0, 512);
    // The latency change reaches the host through the message thread, so posted messages are
    // delivered before the latency is read.
    pumpMessages();
    EXPECT_EQ(plugin->getLatencySamples(), 1323);
}

TEST_F(UnpackedPackage, Lv2LoadsFromThePackage)
{
    auto plugin = loadLv2Bundle(packaged("usr/lib/lv2/Korvane.lv2"));
    ASSERT_NE(plugin, nullptr) << "(an installed copy of the same URI in /usr/lib/lv2 wins)";
    EXPECT_EQ(plugin->getName(), "Korvane");

    plugin->prepareToPlay(44100.0, 512);
    runSilentBlock(*plugin); // the latency port is read after a block
    EXPECT_EQ(plugin->getLatencySamples(), 1323);
}

TEST_F(UnpackedPackage, RenderToolRunsAndFindsThePlugInWhereHostsLook)
{
    const auto tool = packaged("usr/bin/korvane-render").getFullPathName();

    const auto version = runProgram({tool, "--version"});
    EXPECT_EQ(version.exitCode, 0) << version.output;
    EXPECT_TRUE(version.output.startsWith("korvane-render 3.8.1")) << version.output;

    // Without --plugin it takes the bundle from the user's ~/.vst3, where this home has the
    // package's.
    const auto home = root.getChildFile("home");
    // HOME is pointed at a folder inside the unpack root, and its ~/.vst3 holds a link to the
    // packaged bundle, replacing any earlier link.
    ASSERT_TRUE(home.getChildFile(".vst3").createDirectory());
    ASSERT_TRUE(packaged("usr/lib/vst3/Korvane.vst3")
                    .createSymbolicLink(home.getChildFile(".vst3/Korvane.vst3"), true));
    const auto state = root.getChildFile("state.bin");

    // env sets HOME for the tool alone. The tool saves the plug-in's state to state.bin after
    // setting the level.
    const auto saved = runProgram({"env", "HOME=" + home.getFullPathName(), tool, "--save-state",
                                   state.getFullPathName(), "--level", "6"});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    EXPECT_TRUE(saved.output.startsWith("Korvane 3.8.1 by VRELK-AUDIO")) << saved.output;

    juce::MemoryBlock block;
    ASSERT_TRUE(state.loadFileAsData(block));
    // The saved state must be at least a 9-byte binary XML frame and begin with its magic, the
    // same test isPluginBlock applies elsewhere.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(std::memcmp(block.getData(), "VC2!", 4), 0);
}
