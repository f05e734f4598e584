#pragma once

// JUCE's VST3 hosting creates and destroys plug-in instances on its message thread: the thread
// that started the tool, which serves these calls while worker threads render.

#include <functional>

namespace korvane::render::host
{
// Runs `function` on the message thread and waits for it; exceptions come back to the caller.
void onMessageThread(const std::function<void()>& function);
} // namespace korvane::render::host
