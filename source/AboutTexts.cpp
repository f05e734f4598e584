/*
 * Builds the about window's title and credits text and the newer-release prompt's title, message
 * and button labels for a language tag. Both languages share the version string and licence notice
 * through one credits lambda; the braced returns fill AboutTexts in field order: title, text,
 * promptTitle, promptMessage, yes, no.
 */
#include "AboutTexts.h"

namespace korvane
{
AboutTexts aboutTexts(const juce::String& languageTag)
{
    const juce::String product = "Korvane";
    // Taken from the build's plugin version macro, so the text always shows the version it was
    // built with.
    const juce::String version = JucePlugin_VersionString;
    const juce::String notice =
        "This program is free software under the GNU General Public License, version 3 or "
        "later, and comes with ABSOLUTELY NO WARRANTY. Copyright (C) 2026 VRELK-AUDIO.";

    // Only the four role headings differ by language; the layout is a version line, a blank line,
    // four role lines, a blank line, then the notice.
    auto credits = [&](const juce::String& sound, const juce::String& ui, const juce::String& development,
                       const juce::String& distribute)
    {
        return "Version:" + version + "\n\n" + sound + " : VRELK-AUDIO Sound Team\n" + ui +
               " : VRELK-AUDIO Design Team\n" + development + " : VRELK-AUDIO Engineering\n" + distribute +
               " : VRELK-AUDIO\n\n" + notice;
    };

    // A case-sensitive prefix test, so "ja-JP" gets Japanese but "JA" does not.
    if (languageTag.startsWith("ja"))
        return {product + juce::String::fromUTF8("について"),
                credits(juce::String::fromUTF8("サウンドデザイン"), juce::String::fromUTF8("UIデザイン"),
                        juce::String::fromUTF8("開発"), juce::String::fromUTF8("販売")),
                juce::String::fromUTF8("新しいバージョンの") + product +
                    juce::String::fromUTF8("がリリースされています"),
                juce::String::fromUTF8("Webサイトから新しいバージョンを入手しますか？ "),
                juce::String::fromUTF8("はい"),
                juce::String::fromUTF8("いいえ")};

    // Every other tag, the empty one included, gets English.
    return {"About " + product,
            credits("Sound design", "UI Design", "Development", "Distribute"),
            "New " + product + " is released",
            "Do you want to get the new version ? ",
            "Yes, open the webpage",
            "No, check later"};
}
} // namespace korvane
