#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
// A bare X server, such as Xvfb without a window manager, lacks atoms that a window manager
// would have created, and the framework only looks those up. Create them as a window manager
// would, and keep the connection so that the server does not reset and forget them.
Display* internWindowManagerAtoms()
{
    if (std::getenv("DISPLAY") == nullptr)
        return nullptr;

    auto* display = XOpenDisplay(nullptr);

    if (display != nullptr)
        for (auto* name :
             {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE",
              "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
              "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
              "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS"})
            XInternAtom(display, name, False);

    return display;
}
} // namespace

// Every test binary runs its tests on the JUCE message thread, as a host would.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    auto* display = internWindowManagerAtoms();
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    if (display != nullptr)
        XCloseDisplay(display);

    return result;
}
