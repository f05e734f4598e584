// Where korvane-render looks for the plug-in when --plugin names none.

#include "host/InstalledBundle.h"

#include <gtest/gtest.h>

using korvane::render::host::installedBundle;

TEST(InstalledBundle, IsTheFirstFolderThatHoldsOneElseTheUsersOwn)
{
    // Only the temporary file's path is used, as a root under which none of the three folders
    // exists yet.
    juce::TemporaryFile root;
    const auto user = root.getFile().getChildFile("home/.vst3");
    const auto local = root.getFile().getChildFile("usr/local/lib/vst3");
    const auto system = root.getFile().getChildFile("usr/lib/vst3");
    const juce::Array<juce::File> folders{user, local, system};

    EXPECT_EQ(installedBundle(folders), user.getChildFile("Korvane.vst3")); // nowhere: where to put it

    // Bundles appear from the last folder to the first, so each step shows an earlier folder
    // winning over every later one that also holds a bundle.
    ASSERT_TRUE(system.getChildFile("Korvane.vst3").createDirectory());
    EXPECT_EQ(installedBundle(folders), system.getChildFile("Korvane.vst3"));

    ASSERT_TRUE(local.getChildFile("Korvane.vst3").createDirectory());
    EXPECT_EQ(installedBundle(folders), local.getChildFile("Korvane.vst3"));

    ASSERT_TRUE(user.getChildFile("Korvane.vst3").createDirectory());
    EXPECT_EQ(installedBundle(folders), user.getChildFile("Korvane.vst3"));

    root.getFile().deleteRecursively();
}
