/*
 * Works out the user's preferred language, from a test override or the POSIX locale environment,
 * and picks a default sans-serif typeface for it. chooseDefaultTypeface takes the first tag from
 * preferredLanguages and asks typefaceForLanguage twice: first against an empty font list, which
 * costs nothing, and then against the installed faces only if the language names one.
 */
#include "Localisation.h"

namespace korvane
{
std::function<juce::StringArray()> preferredLanguagesOverride;

juce::String languageTagFromLocale(const juce::String& posixLocale)
{
    // "ja_JP.UTF-8" and "sr_RS@latin" name a language and a region; drop the rest.
    return posixLocale.upToFirstOccurrenceOf(".", false, false)
        .upToFirstOccurrenceOf("@", false, false)
        .trim()
        .replaceCharacter('_', '-');
}

juce::StringArray preferredLanguages()
{
    if (preferredLanguagesOverride)
        return preferredLanguagesOverride();

    const auto languageList = juce::SystemStats::getEnvironmentVariable("LANGUAGE", {});
    // LANGUAGE may list several languages separated by colons; only the first is used, so "de:fr"
    // gives "de".
    const auto first = languageList.upToFirstOccurrenceOf(":", false, false).trim();

    if (first.isNotEmpty())
        return {languageTagFromLocale(first)};

    // Each variable gives at most one tag and the first non-empty one wins; with none set the list
    // is empty.
    for (auto* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const auto value = juce::SystemStats::getEnvironmentVariable(variable, {}).trim();

        if (value.isNotEmpty())
            return {languageTagFromLocale(value)};
    }

    return {};
}

juce::String typefaceForLanguage(const juce::String& languageTag, const juce::StringArray& installedFamilies)
{
    struct Choice
    {
        const char* prefix;
        const char* typeface;
        std::initializer_list<const char*> substitutes; // installed faces with the same glyphs
    };

    static const Choice choices[] = {
        {"zh", "PingFang SC", {"Noto Sans CJK SC", "Droid Sans Fallback", "WenQuanYi Zen Hei"}},
        {"ja",
         "Arial Unicode MS",
         {"IPAGothic", "IPAexGothic", "TakaoGothic", "VL Gothic", "Droid Sans Fallback"}},
    };

    for (const auto& choice : choices)
    {
        // Matching is by prefix, so "zh-TW" and "zh" both take the first row, and the first
        // matching row decides.
        if (!languageTag.startsWith(choice.prefix))
            continue;

        if (installedFamilies.contains(choice.typeface))
            return choice.typeface;

        for (auto* substitute : choice.substitutes)
            if (installedFamilies.contains(substitute))
                return substitute;

        // With no substitute installed, or with an empty family list, the named face is still
        // returned.
        return choice.typeface;
    }

    return {};
}

void chooseDefaultTypeface()
{
    // With an empty language list this is an empty string, as a StringArray gives for an
    // out-of-range index, and that names no face.
    const auto language = preferredLanguages()[0];

    // Listing the installed faces scans the font folders: only for a language that names a face.
    if (typefaceForLanguage(language, {}).isEmpty())
        return;

    const auto typeface = typefaceForLanguage(language, juce::Font::findAllTypefaceNames());
    juce::Desktop::getInstance().getDefaultLookAndFeel().setDefaultSansSerifTypefaceName(typeface);
}
} // namespace korvane
