#pragma once

// What the X server shows, saved as PNG: windows the framework put on screen (alert boxes,
// the hosted plug-in's own window) are not reachable by painting components.

#include <juce_graphics/juce_graphics.h>

namespace korvane::test
{
inline juce::File screenshotFolder()
{
    auto folder = juce::File(KORVANE_BUILD_DIR).getChildFile("screenshots");
    folder.createDirectory();
    return folder;
}

inline bool savePng(const juce::Image& image, const juce::String& name)
{
    auto file = screenshotFolder().getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}

// Grabs an area of the screen (the whole screen when the area is empty).
juce::Image grabScreen(juce::Rectangle<int> area = {});
} // namespace korvane::test
