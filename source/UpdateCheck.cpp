#include "UpdateCheck.h"

#include <system_error>

namespace korvane
{
std::function<void(const juce::URL&)> openHomePageOverride;
std::function<std::thread(std::function<void()>)> startThreadOverride;

Endpoints& endpoints()
{
    static Endpoints configured{juce::URL(KORVANE_UPDATE_ENDPOINT), juce::URL(KORVANE_HOME_PAGE)};
    return configured;
}

void openHomePage()
{
    const auto& homePage = endpoints().homePage;

    if (openHomePageOverride)
        openHomePageOverride(homePage);
    else
        homePage.launchInDefaultBrowser();
}

//==============================================================================
UpdateCheck::UpdateCheck(const juce::URL& endpoint)
    : request(endpoint.withParameter("v", JucePlugin_VersionString), true) // the version as the POST body
{
    request.withConnectionTimeout(3000);
}

void UpdateCheck::run()
{
    auto expected = State::notSent;

    if (state.compare_exchange_strong(expected, State::waiting))
    {
        const bool connected = request.connect(nullptr);

        // Once answered, cancel() leaves the stream alone: reading it here races with nothing.
        // Only the status code counts; the body is never read.
        expected = State::waiting;

        if (state.compare_exchange_strong(expected, State::answered))
        {
            if (connected && !request.isError())
                newerRelease = request.getStatusCode() == 202;

            request.cancel(); // closes the connection
        }
    }

    finished = true;
}

void UpdateCheck::cancel()
{
    // The stream's cancel() is made for a connect() running on another thread.
    if (state.exchange(State::cancelled) == State::waiting)
        request.cancel();
}

//==============================================================================
UpdateCheckThreads::~UpdateCheckThreads()
{
    for (auto& pending : running)
        pending.check->cancel();

    for (auto& pending : running)
        pending.thread.join();
}

bool UpdateCheckThreads::start(std::shared_ptr<UpdateCheck> check)
{
    joinFinished();
    running.push_back({check, {}});

    auto body = [check] { check->run(); };

    try
    {
        running.back().thread = startThreadOverride ? startThreadOverride(body) : std::thread(body);
        return true;
    }
    catch (const std::system_error&)
    {
        running.pop_back();
        return false;
    }
}

void UpdateCheckThreads::joinFinished()
{
    for (auto it = running.begin(); it != running.end();)
    {
        if (it->check->finished)
        {
            it->thread.join();
            it = running.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

UpdateCheckThreads& UpdateCheckThreads::ofThisModule()
{
    static UpdateCheckThreads threads;
    return threads;
}

std::shared_ptr<UpdateCheck> startUpdateCheck()
{
    // The check's stream is made first: the registry, made after the stream's own statics, is
    // destroyed before them at unload and can still close its streams then.
    auto check = std::make_shared<UpdateCheck>(endpoints().updateCheck);

    if (!UpdateCheckThreads::ofThisModule().start(check))
        return nullptr;

    return check;
}
} // namespace korvane
