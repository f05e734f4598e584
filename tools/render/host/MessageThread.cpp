/*
 * Runs a function on JUCE's message thread and waits for it. The function goes through a plain
 * callback as a context struct, and any exception it throws is stored and rethrown on the calling
 * thread.
 */
#include "host/MessageThread.h"

#include <juce_events/juce_events.h>

#include <exception>

namespace korvane::render::host
{
namespace
{
struct MessageThreadCall
{
    const std::function<void()>* function;
    std::exception_ptr failure;
};

void* callOnMessageThread(void* context)
{
    auto* call = static_cast<MessageThreadCall*>(context);

    try
    {
        (*call->function)();
    }
    catch (...)
    {
        // The exception is caught and stored here so that it does not leave the callback on the
        // message thread, and the waiting caller can rethrow it.
        call->failure = std::current_exception();
    }

    return nullptr;
}
} // namespace

void onMessageThread(const std::function<void()>& function)
{
    auto* messages = juce::MessageManager::getInstance();

    // When already on the message thread, the function runs in place and its exceptions propagate
    // directly.
    if (messages->isThisTheMessageThread())
    {
        function();
        return;
    }

    MessageThreadCall call{&function, nullptr};
    messages->callFunctionOnMessageThread(callOnMessageThread, &call);

    if (call.failure)
        std::rethrow_exception(call.failure);
}
} // namespace korvane::render::host
