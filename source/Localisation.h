#pragma once

// The user's preferred language, and what it decides: the default typeface of the alert boxes.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace korvane
{
// The user's preferred languages as tags such as "ja-JP", most preferred first. On Linux
// these come from the POSIX locale variables: the first entry of LANGUAGE, else LC_ALL,
// LC_MESSAGES, LANG.
juce::StringArray preferredLanguages();
juce::String languageTagFromLocale(const juce::String& posixLocale);

// Seam for tests: the language list in place of the system's.
extern std::function<juce::StringArray()> preferredLanguagesOverride;

// The default sans-serif typeface for a preferred language, or an empty string to leave it
// alone. A named face that is not installed gives way to an installed one with the glyphs.
juce::String typefaceForLanguage(const juce::String& languageTag, const juce::StringArray& installedFamilies);

// Sets the framework's default sans-serif typeface for the first preferred language. The
// setting is process-wide and outlives the editor; the window itself draws no text.
void chooseDefaultTypeface();
} // namespace korvane
