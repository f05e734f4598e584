// The update check against a server of the test's own, and the about dialog's flow.

#include "EditorFixture.h"
#include "LocalServer.h"
#include "Screenshot.h"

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
        pump(120); // a tick or two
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

    // While the request waits, the controls work as usual.
    e.tpButton.triggerClick();
    pump();
    EXPECT_TRUE(processor->dbTP->get());

    // The time-out ends the request without an answer.
    EXPECT_TRUE(pumpUntil([&] { return e.getUpdateCheck()->finished.load(); }, 10000));
    pump(120);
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
        ASSERT_TRUE(pumpUntil([&] { return server.connected(); }));

        const auto started = juce::Time::getMillisecondCounterHiRes();
        editor.reset();
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 250.0);
        EXPECT_FALSE(answer->finished);
    }

    EXPECT_TRUE(pumpUntil([&] { return answer->finished.load(); }, 10000));
    EXPECT_FALSE(answer->newerRelease);
}

//==============================================================================
namespace
{
juce::StringArray buttonTexts(juce::AlertWindow& window)
{
    juce::StringArray texts;

    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            texts.add(button->getButtonText());

    return texts;
}

void pressKey(juce::Component& window, int keyCode)
{
    window.keyPressed(juce::KeyPress(keyCode));
}

juce::String messageOf(juce::AlertWindow& window)
{
    // The window describes itself as its title, a full stop and its message.
    return window.getDescription().fromFirstOccurrenceOf(window.getName() + ". ", false, false);
}

struct AboutDialog : EditorTest
{
    void setLanguage(const juce::String& tag)
    {
        korvane::preferredLanguagesOverride = [tag] { return juce::StringArray{tag}; };
    }

    void clickLogo()
    {
        editor->logoButton.triggerClick();
        pump(60);
    }

    int homePageOpenings = 0;
};
} // namespace

TEST_F(AboutDialog, WithANewerReleaseTheQuestionComesFirst)
{
    korvane::openHomePageOverride = [this](const juce::URL& url)
    {
        ++homePageOpenings;
        // Compared as text: JUCE 7.0.5 compares URLs' empty POST data with a null pointer.
        EXPECT_EQ(url.toString(true), korvane::endpoints().homePage.toString(true));
    };

    struct Case
    {
        const char* how;
        int expectedHomePageOpenings;
        bool aboutOpens;
    };
    const Case cases[] = {{"yes", 1, false}, {"no", 0, true}, {"escape", 0, true}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        homePageOpenings = 0;
        auto& e = openEditor();
        e.updateAvailable = true;
        clickLogo();

        ASSERT_NE(e.updatePromptWindow, nullptr);
        auto& prompt = *e.updatePromptWindow;
        EXPECT_TRUE(prompt.isCurrentlyModal());
        EXPECT_EQ(prompt.getName(), "New Korvane is released");
        EXPECT_EQ(messageOf(prompt), "Do you want to get the new version ? ");
        EXPECT_EQ(prompt.getAlertType(), juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ(buttonTexts(prompt), (juce::StringArray{"Yes, open the webpage", "No, check later"}));

        if (juce::String(c.how) == "yes")
            prompt.triggerButtonClick("Yes, open the webpage");
        else if (juce::String(c.how) == "no")
            prompt.triggerButtonClick("No, check later");
        else
            pressKey(prompt, juce::KeyPress::escapeKey);

        pump(80);
        EXPECT_FALSE(prompt.isVisible());
        EXPECT_EQ(homePageOpenings, c.expectedHomePageOpenings);
        EXPECT_EQ(e.aboutWindow != nullptr, c.aboutOpens);

        if (c.aboutOpens)
        {
            EXPECT_TRUE(e.aboutWindow->isCurrentlyModal());
            EXPECT_EQ(e.aboutWindow->getName(), "About Korvane");
        }

        EXPECT_TRUE(e.updateAvailable); // asked again at the next click
        editor.reset();
        pump(30);
    }
}

TEST_F(AboutDialog, WithoutANewerReleaseTheAboutWindowOpensDirectly)
{
    auto& e = openEditor();
    clickLogo();

    EXPECT_EQ(e.updatePromptWindow, nullptr);
    ASSERT_NE(e.aboutWindow, nullptr);
    auto& about = *e.aboutWindow;
    EXPECT_TRUE(about.isCurrentlyModal());
    EXPECT_EQ(about.getAlertType(), juce::MessageBoxIconType::NoIcon);
    EXPECT_EQ(buttonTexts(about), juce::StringArray{"  OK  "});

    const auto lines = juce::StringArray::fromLines(messageOf(about));
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], "Version:3.8.1");
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines[2].startsWith("Sound design : "));
    EXPECT_TRUE(lines[3].startsWith("UI Design : "));
    EXPECT_TRUE(lines[4].startsWith("Development : "));
    EXPECT_TRUE(lines[5].startsWith("Distribute : "));
    EXPECT_EQ(lines[6], "");
    EXPECT_TRUE(lines[7].contains("GNU General Public License"));

    // Return clicks the only button.
    pressKey(about, juce::KeyPress::returnKey);
    pump(80);
    EXPECT_FALSE(about.isVisible());
}

TEST_F(AboutDialog, SpeaksJapaneseOnlyToJapanesePreferences)
{
    struct Case
    {
        const char* language;
        const char* aboutTitle;
        const char* yes;
        const char* no;
    };
    const Case cases[] = {
        {"ja-JP", "Korvaneについて", "はい", "いいえ"},
        {"zh-Hans", "About Korvane", "Yes, open the webpage", "No, check later"},
        {"en-GB", "About Korvane", "Yes, open the webpage", "No, check later"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.language);
        setLanguage(c.language);
        auto& e = openEditor();
        e.updateAvailable = true;
        clickLogo();
        ASSERT_NE(e.updatePromptWindow, nullptr);
        EXPECT_EQ(buttonTexts(*e.updatePromptWindow),
                  (juce::StringArray{juce::String::fromUTF8(c.yes), juce::String::fromUTF8(c.no)}));

        e.updatePromptWindow->triggerButtonClick(juce::String::fromUTF8(c.no));
        pump(80);
        ASSERT_NE(e.aboutWindow, nullptr);
        EXPECT_EQ(e.aboutWindow->getName(), juce::String::fromUTF8(c.aboutTitle));
        EXPECT_TRUE(messageOf(*e.aboutWindow).startsWith("Version:3.8.1\n"));
        editor.reset(); // closing the plug-in window with the about window open
        pump(30);
    }
}

// The two windows as the screen shows them, in English and in Japanese.
TEST_F(AboutDialog, Screenshots)
{
    for (const char* language : {"en-US", "ja-JP"})
    {
        setLanguage(language);
        auto& e = openEditor();
        e.updateAvailable = true;
        clickLogo();
        ASSERT_NE(e.updatePromptWindow, nullptr);
        pump(300);
        const auto tag = juce::String(language).substring(0, 2);
        EXPECT_TRUE(
            savePng(grabScreen(e.updatePromptWindow->getScreenBounds()), "about-question-" + tag + ".png"));

        pressKey(*e.updatePromptWindow, juce::KeyPress::escapeKey);
        pump(300);
        ASSERT_NE(e.aboutWindow, nullptr);
        EXPECT_TRUE(savePng(grabScreen(e.aboutWindow->getScreenBounds()), "about-window-" + tag + ".png"));
        editor.reset();
        pump(30);
    }
}

TEST(Languages, LocaleVariablesBecomeTagsAndChooseTheTypeface)
{
    const std::pair<const char*, const char*> tags[] = {{"ja_JP.UTF-8", "ja-JP"},
                                                        {"zh_CN.GB2312", "zh-CN"},
                                                        {"sr_RS@latin", "sr-RS"},
                                                        {"en", "en"},
                                                        {"C", "C"}};

    for (auto [locale, tag] : tags)
        EXPECT_EQ(korvane::languageTagFromLocale(locale), tag);

    const juce::StringArray mac{"PingFang SC", "Arial Unicode MS", "IPAGothic"};
    const juce::StringArray debian{"DejaVu Sans", "IPAGothic", "Droid Sans Fallback"};
    const juce::StringArray bare{"DejaVu Sans"};

    struct Case
    {
        const char* tag;
        const juce::StringArray& installed;
        const char* typeface;
    };
    const Case cases[] = {
        {"zh-Hans-CN", mac, "PingFang SC"},
        {"ja-JP", mac, "Arial Unicode MS"},
        {"en-US", mac, ""},
        {"ZH-Hans", mac, ""}, // compared case-sensitively
        {"zh-Hans-CN", debian, "Droid Sans Fallback"},
        {"ja-JP", debian, "IPAGothic"},
        {"ja-JP", bare, "Arial Unicode MS"},
        {"", debian, ""},
    };

    for (const auto& c : cases)
        EXPECT_EQ(korvane::typefaceForLanguage(c.tag, c.installed), c.typeface) << c.tag;
}
