// The built bundle's editor in a real window on the (virtual) screen, opened the way a host
// opens it through JUCE's VST3 hosting.

#include "BundleHost.h"
#include "Screenshot.h"

#include <gtest/gtest.h>

#include <set>

using namespace korvane::test;

TEST(HostedEditor, OpensAtItsFixedSizeAndDraws)
{
    auto plugin = loadBundle();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(44100.0, 512);

    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 400);
    EXPECT_EQ(editor->getHeight(), 756);
    EXPECT_FALSE(editor->isResizable());

    editor->setTopLeftPosition(20, 20);
    editor->addToDesktop(0);
    editor->setVisible(true);
    pumpMessages(1500);

    const auto screen = grabScreen(editor->getScreenBounds());
    ASSERT_EQ(screen.getWidth(), 400);
    ASSERT_EQ(screen.getHeight(), 756);
    EXPECT_TRUE(savePng(screen, "hosted-editor.png"));

    // The plug-in's own window drew its panel: many distinct colours, not a blank area.
    std::set<juce::uint32> colours;

    for (int y = 0; y < 756; y += 7)
        for (int x = 0; x < 400; x += 5)
            colours.insert(screen.getPixelAt(x, y).getARGB());

    EXPECT_GT(colours.size(), 200u);

    // Closing detaches the plug-in's view before its host window goes.
    editor.reset();
    pumpMessages(100);
}
