// The update check against a server of the test's own: what it asks, what the answers do,
// and that neither the editor nor the module ever waits for the server.

#include "EditorFixture.h"
#include "LocalServer.h"

#include <system_error>

using namespace korvane::test;

namespace
{
struct UpdateCheck : EditorTest
{
    // Opens an editor on screen that asks the given server, and waits for its answer.
    KorvaneAudioProcessorEditor& openAndWait(LocalServer& server)
    {
        korvane::endpoints().updateCheck = server.endpoint();
        auto& e = openEditor();
        e.addToDesktop(0);
        e.setVisible(true);
        EXPECT_TRUE(pumpUntil([&] { return e.getUpdateCheck()->finished.load(); }));
        e.timerCallback(); // the tick that shows the answer
        return e;
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();

        EditorTest::TearDown();
    }
};
} // namespace

TEST_F(UpdateCheck, PostsTheVersionAndShowsTheBadgeFor202Only)
{
    {
        LocalServer server(LocalServer::Answer::accepted);
        auto& e = openAndWait(server);
        EXPECT_TRUE(e.updateAvailable);
        EXPECT_TRUE(e.notificationButton.isVisible());

        const auto request = server.request();
        EXPECT_TRUE(request.startsWith("POST /korvane_update.php HTTP/1.1\r\n")) << request;
        EXPECT_TRUE(request.endsWith("\r\n\r\nv=3.8.1")) << request;
        EXPECT_TRUE(request.containsIgnoreCase("Content-Type: application/x-www-form-urlencoded")) << request;
        editor->removeFromDesktop();
        editor.reset();
    }

    LocalServer server(LocalServer::Answer::okWithBody);
    auto& e = openAndWait(server);
    EXPECT_TRUE(server.connected());
    EXPECT_FALSE(e.updateAvailable);
    EXPECT_FALSE(e.notificationButton.isVisible());
}

TEST_F(UpdateCheck, TheEditorNeverWaitsForTheServer)
{
    LocalServer server(LocalServer::Answer::slowlyAccepted);
    korvane::endpoints().updateCheck = server.endpoint();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto& e = openEditor();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 500.0);
    EXPECT_FALSE(e.getUpdateCheck()->finished);

    e.addToDesktop(0);
    e.setVisible(true);
    EXPECT_TRUE(pumpUntil([&] { return e.notificationButton.isVisible(); }));
}

TEST_F(UpdateCheck, AServerThatNeverAnswersLeavesTheBadgeHiddenAndTheEditorUsable)
{
    LocalServer server(LocalServer::Answer::never);
    korvane::endpoints().updateCheck = server.endpoint();
    auto& e = openEditor();
    e.addToDesktop(0);
    e.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return server.connected(); }));

    // While the request waits, the controls work as usual. The switches show the parameters
    // from the first tick on, which a slow machine may not have reached yet: run it first.
    e.timerCallback();
    EXPECT_FALSE(e.tpButton.getToggleState());
    e.tpButton.triggerClick();
    deliverPosted();
    EXPECT_TRUE(processor->dbTP->get());

    // The time-out ends the request without an answer.
    EXPECT_TRUE(pumpUntil([&] { return e.getUpdateCheck()->finished.load(); }, 10000));
    e.timerCallback();
    EXPECT_FALSE(e.notificationButton.isVisible());
}

// The thread keeps only the shared answer: an editor closed while it waits goes at once.
TEST_F(UpdateCheck, ClosingTheEditorWhileTheRequestWaitsNeitherWaitsNorFaults)
{
    LocalServer server(LocalServer::Answer::never);
    korvane::endpoints().updateCheck = server.endpoint();
    std::shared_ptr<const korvane::UpdateCheck> answer;

    for (int round = 0; round < 3; ++round)
    {
        openEditor();
        answer = editor->getUpdateCheck();
        ASSERT_TRUE(pumpUntil([&] { return server.requestCount() > round; })); // this round's request waits
        EXPECT_FALSE(answer->finished);

        // Closing cancels the check, which may then end at any moment: only the close itself
        // is timed.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        editor.reset();
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 250.0);
    }

    EXPECT_TRUE(pumpUntil([&] { return answer->finished.load(); }, 10000));
    EXPECT_FALSE(answer->newerRelease);
}

// The stream's own cancel() ends a request that waits for its answer at the stream's next look
// at the connection, within a second: well inside the three-second time-out.
constexpr double cancelledWithin = 1500.0;

TEST_F(UpdateCheck, ClosingTheEditorCancelsItsPendingRequest)
{
    LocalServer server(LocalServer::Answer::never);
    korvane::endpoints().updateCheck = server.endpoint();
    openEditor();
    const auto answer = editor->getUpdateCheck();
    ASSERT_TRUE(pumpUntil([&] { return server.connected(); }));

    const auto closed = juce::Time::getMillisecondCounterHiRes();
    editor.reset();
    EXPECT_TRUE(pumpUntil([&] { return answer->finished.load(); }, 10000));
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - closed, cancelledWithin);
    EXPECT_FALSE(answer->newerRelease);
}

// What the module does when it is unloaded: its registry of check threads goes, and with it
// every thread, without waiting out a server that never answers.
TEST_F(UpdateCheck, TheThreadsGoAtOnceWithTheirRegistry)
{
    LocalServer server(LocalServer::Answer::never);
    auto pending = std::make_shared<korvane::UpdateCheck>(server.endpoint());
    auto notSent = std::make_shared<korvane::UpdateCheck>(server.endpoint());
    double started = 0.0;
    {
        korvane::UpdateCheckThreads threads;
        ASSERT_TRUE(threads.start(pending));
        ASSERT_TRUE(pumpUntil([&] { return server.connected(); }));

        notSent->cancel(); // cancelled before its thread asks: it never does
        ASSERT_TRUE(threads.start(notSent));
        started = juce::Time::getMillisecondCounterHiRes();
    }

    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, cancelledWithin);
    EXPECT_TRUE(pending->finished);
    EXPECT_TRUE(notSent->finished);
    EXPECT_FALSE(pending->newerRelease);
}

// Starting a thread throws when the system has none to give; the editor opens all the same,
// without an update check, and the next one checks again.
TEST_F(UpdateCheck, WithoutAThreadTheEditorOpensWithoutACheck)
{
    korvane::startThreadOverride = [](std::function<void()>) -> std::thread
    { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };

    std::unique_ptr<juce::AudioProcessorEditor> opened;
    EXPECT_NO_THROW(opened.reset(processor->createEditor()));
    auto* e = dynamic_cast<KorvaneAudioProcessorEditor*>(opened.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getUpdateCheck(), nullptr);
    EXPECT_EQ(e->getNumChildComponents(), 12);

    e->addToDesktop(0);
    e->setVisible(true);
    e->timerCallback();
    EXPECT_FALSE(e->notificationButton.isVisible());
    e->removeFromDesktop();
    opened.reset();

    korvane::startThreadOverride = nullptr;
    EXPECT_NE(openEditor().getUpdateCheck(), nullptr);
}
