#pragma once

// Lets the message thread deliver what was posted to it (asynchronous clicks, modal callbacks,
// alert boxes, latency changes), through the framework's own dispatch loop.

#include <juce_events/juce_events.h>

#include <memory>

namespace korvane::test
{
// Dispatches messages for a while.
inline void pumpMessages(int milliseconds = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Dispatches messages until the condition holds; false when the deadline passes first.
template <typename Condition> bool pumpUntil(Condition condition, int deadlineMilliseconds = 8000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)deadlineMilliseconds;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        pumpMessages(5);
    }

    return true;
}

// Delivers every message posted so far: the queue is first in, first out, so a marker posted
// now arrives after them.
inline bool deliverPosted()
{
    auto delivered = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    return pumpUntil([delivered] { return *delivered; });
}
} // namespace korvane::test
