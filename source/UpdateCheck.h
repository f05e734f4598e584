#pragma once

// The update check: once per opened editor, one question to the maker's server, asked on a
// thread of its own, whose only answer is whether a newer release exists.

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace korvane
{
// Where the update check asks and where the home page lives; tests stand in their own.
struct Endpoints
{
    juce::URL updateCheck;
    juce::URL homePage;
};

Endpoints& endpoints();

// Opens the maker's home page in the default browser.
void openHomePage();

// Seam for tests: what opening the home page does.
extern std::function<void(const juce::URL&)> openHomePageOverride;

// One update check, shared by the thread that asks and the editor that shows the answer, so
// that the thread never touches an editor that may be gone.
class UpdateCheck
{
public:
    explicit UpdateCheck(const juce::URL& endpoint);

    // Asks once and waits for the answer, at most until the time-out. On the checking thread.
    void run();

    // Drops the request from any thread: a pending one ends at the stream's next look at its
    // connection, one not yet sent is never sent.
    void cancel();

    std::atomic<bool> newerRelease{false}; // the server answered 202
    std::atomic<bool> finished{false};     // run() is over, with or without an answer

private:
    enum class State
    {
        notSent,
        waiting,
        answered,
        cancelled
    };

    std::atomic<State> state{State::notSent};
    juce::WebInputStream request;
};

// The threads of the update checks. A check may outlive its editor: its thread is joined once
// it has finished, and when the registry goes (the module's own at unload) after its pending
// checks were cancelled, so that no thread runs code of an unloaded module and nothing waits
// out a server's time-out.
class UpdateCheckThreads
{
public:
    UpdateCheckThreads() = default;
    ~UpdateCheckThreads();

    // Runs the check on a thread of its own; false when no thread can be started.
    bool start(std::shared_ptr<UpdateCheck> check);

    static UpdateCheckThreads& ofThisModule();

private:
    void joinFinished();

    struct Running
    {
        std::shared_ptr<UpdateCheck> check;
        std::thread thread;
    };

    std::vector<Running> running; // touched by the editors' thread only

    JUCE_DECLARE_NON_COPYABLE(UpdateCheckThreads)
};

// Seam for tests: how a check's thread is started. A stand-in may throw std::system_error, as
// starting a thread does when the system has none to give.
extern std::function<std::thread(std::function<void()>)> startThreadOverride;

// Starts a check of the configured endpoint; null when no thread could be started, so that the
// editor goes without one.
std::shared_ptr<UpdateCheck> startUpdateCheck();
} // namespace korvane
