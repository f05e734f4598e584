// The about dialog's flow, its texts in both languages, and the language and typeface rules.

#include "EditorFixture.h"
#include "Screenshot.h"

#include <set>

using namespace korvane::test;

namespace
{
// Collects the captions of the window's text buttons in child order and skips every other child,
// so the tests can compare whole button rows, order included, with one StringArray.
juce::StringArray buttonTexts(juce::AlertWindow& window)
{
    juce::StringArray texts;

    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            texts.add(button->getButtonText());

    return texts;
}

// Hands the key straight to the window's own keyPressed, with no focus or keyboard step in
// between, so Return and Escape act as the window itself handles them.
void pressKey(juce::Component& window, int keyCode)
{
    window.keyPressed(juce::KeyPress(keyCode));
}

// What the screen shows of a window once it has been drawn there: a blank screen area has one
// colour, a drawn dialog with its text many.
juce::Image shownOnScreen(juce::Component& window)
{
    juce::Image shown;
    // Polls until the grab looks drawn, because the window reaches the screen only after messages
    // have been pumped; the last grab is what gets returned.
    pumpUntil(
        [&]
        {
            // Pending repaints are flushed first so that each grab shows the window's current
            // drawing.
            if (auto* peer = window.getPeer())
                peer->performAnyPendingRepaintsNow();

            shown = grabScreen(window.getScreenBounds());
            std::set<juce::uint32> colours;

            // Sampling every second pixel of every second row is enough to count colours: a 400 x
            // 200 window gives 200 x 100 = 20000 samples.
            for (int y = 0; y < shown.getHeight(); y += 2)
                for (int x = 0; x < shown.getWidth(); x += 2)
                    colours.insert(shown.getPixelAt(x, y).getARGB());

            return colours.size() >= 16;
        });
    return shown;
}

// For a window named "About Korvane" whose description is "About Korvane. Version:3.8.1…", this
// returns "Version:3.8.1…"; when the prefix is not found the result is empty.
juce::String messageOf(juce::AlertWindow& window)
{
    // The window describes itself as its title, a full stop and its message.
    return window.getDescription().fromFirstOccurrenceOf(window.getName() + ". ", false, false);
}

struct AboutDialog : EditorTest
{
    void setLanguage(const juce::String& tag)
    {
        // Each case fixes the dialog language before opening the editor; the lambda keeps its own
        // copy of the tag.
        korvane::preferredLanguagesOverride = [tag] { return juce::StringArray{tag}; };
    }

    // Waits until the click has opened the question or the about window.
    void clickLogo()
    {
        editor->logoButton.triggerClick();
        // Fails the test when neither window appears before pumpUntil gives up.
        EXPECT_TRUE(pumpUntil(
            [this] { return editor->updatePromptWindow != nullptr || editor->aboutWindow != nullptr; }));
    }

    // Closing the plug-in window, with whatever dialog is open.
    void closeEditor()
    {
        // Destroys the editor together with any dialog it holds open; deliverPosted then runs
        // whatever was posted while it closed, before the next case opens a new editor.
        editor.reset();
        deliverPosted();
    }

    // Counted by the home-page override that the first test installs.
    int homePageOpenings = 0;
};
} // namespace

TEST_F(AboutDialog, WithANewerReleaseTheQuestionComesFirst)
{
    // Counts openings instead of launching a browser, and checks that the configured home page is
    // the one asked for.
    korvane::openHomePageOverride = [this](const juce::URL& url)
    {
        ++homePageOpenings;
        EXPECT_EQ(url, korvane::endpoints().homePage);
    };

    struct Case
    {
        const char* how;
        int expectedHomePageOpenings;
        bool aboutOpens;
    };
    // Yes opens the home page once and no about window; No and Escape both open no page and lead
    // on to the about window.
    const Case cases[] = {{"yes", 1, false}, {"no", 0, true}, {"escape", 0, true}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        homePageOpenings = 0;
        auto& e = openEditor();
        // Set before the click, so the logo asks the question instead of going straight to the
        // about window.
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

        // Waits for the prompt to be hidden, so the expectations below see the result of its
        // completion step.
        pumpUntil([&] { return !prompt.isVisible(); }); // the prompt's completion step has run
        EXPECT_FALSE(prompt.isVisible());
        EXPECT_EQ(homePageOpenings, c.expectedHomePageOpenings);
        EXPECT_EQ(e.aboutWindow != nullptr, c.aboutOpens);

        if (c.aboutOpens)
        {
            EXPECT_TRUE(e.aboutWindow->isCurrentlyModal());
            EXPECT_EQ(e.aboutWindow->getName(), "About Korvane");
        }

        // No answer clears the flag, so the question comes back at the next click.
        EXPECT_TRUE(e.updateAvailable); // asked again at the next click
        closeEditor();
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
    // The OK caption is padded with two spaces on each side, and the comparison is exact.
    EXPECT_EQ(buttonTexts(about), juce::StringArray{"  OK  "});

    const auto lines = juce::StringArray::fromLines(messageOf(about));
    // Version, blank, four credit lines, blank, licence.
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
    pumpUntil([&] { return !about.isVisible(); });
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
    // Only the ja-JP case gets Japanese texts; the zh-Hans and en-GB cases get the English ones.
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

        // The No button is found by its caption in the case's language, so this click only lands
        // when the translation matches.
        e.updatePromptWindow->triggerButtonClick(juce::String::fromUTF8(c.no));
        pumpUntil([&] { return e.aboutWindow != nullptr; });
        ASSERT_NE(e.aboutWindow, nullptr);
        EXPECT_EQ(e.aboutWindow->getName(), juce::String::fromUTF8(c.aboutTitle));
        EXPECT_TRUE(messageOf(*e.aboutWindow).startsWith("Version:3.8.1\n"));
        closeEditor(); // with the about window open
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
        // The first two letters name the files, e.g. "ja-JP" gives about-question-ja.png.
        const auto tag = juce::String(language).substring(0, 2);
        EXPECT_TRUE(savePng(shownOnScreen(*e.updatePromptWindow), "about-question-" + tag + ".png"));

        // Escape leads on to the about window just as No does.
        pressKey(*e.updatePromptWindow, juce::KeyPress::escapeKey);
        pumpUntil([&] { return e.aboutWindow != nullptr; });
        ASSERT_NE(e.aboutWindow, nullptr);
        EXPECT_TRUE(savePng(shownOnScreen(*e.aboutWindow), "about-window-" + tag + ".png"));
        closeEditor();
    }
}

TEST(Languages, LocaleVariablesBecomeTagsAndChooseTheTypeface)
{
    // Underscores become hyphens, and whatever follows '.' or '@' is dropped: "zh_CN.GB2312" gives
    // "zh-CN" and "sr_RS@latin" gives "sr-RS"; "C" is returned unchanged.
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
    // The choice depends on the tag and on the installed list; ja-JP with only DejaVu Sans
    // installed still yields "Arial Unicode MS", while English tags and the empty tag yield an
    // empty name.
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

    // Adds the tag to the failure message, since this loop has no SCOPED_TRACE.
    for (const auto& c : cases)
        EXPECT_EQ(korvane::typefaceForLanguage(c.tag, c.installed), c.typeface) << c.tag;
}
