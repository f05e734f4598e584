/*
 * Copies an area of the X root window into an RGB image one pixel at a time, over a display
 * connection of its own that is closed before returning. With no display, or when the grab fails,
 * the returned image is null.
 */
#include "Screenshot.h"

// Kept apart: the X11 headers define macros that clash with the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace korvane::test
{
juce::Image grabScreen(juce::Rectangle<int> area)
{
    auto* display = XOpenDisplay(nullptr);

    if (display == nullptr)
        return {};

    const auto root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);

    if (area.isEmpty())
        area = {0, 0, attributes.width, attributes.height};

    // Keeps the grab on screen: {-10, 0, 20, 20} becomes {0, 0, 10, 20}.
    area = area.getIntersection({0, 0, attributes.width, attributes.height});
    juce::Image result;

    if (auto* grabbed = XGetImage(display, root, area.getX(), area.getY(), (unsigned)area.getWidth(),
                                  (unsigned)area.getHeight(), AllPlanes, ZPixmap))
    {
        result = juce::Image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel(grabbed, x, y);
                // Bits 16 to 23 of each pixel are taken as red, 8 to 15 as green and 0 to 7 as
                // blue.
                result.setPixelAt(x, y,
                                  juce::Colour((juce::uint8)((pixel >> 16) & 0xff),
                                               (juce::uint8)((pixel >> 8) & 0xff),
                                               (juce::uint8)(pixel & 0xff)));
            }

        XDestroyImage(grabbed);
    }

    XCloseDisplay(display);
    return result;
}
} // namespace korvane::test
