#pragma once

// What the about window and the question about a newer release say, in English and Japanese.

#include <juce_core/juce_core.h>

namespace korvane
{
struct AboutTexts
{
    juce::String title, text;
    juce::String promptTitle, promptMessage, yes, no;
};

// The texts for a preferred-language tag: Japanese for one that starts with "ja", else English.
AboutTexts aboutTexts(const juce::String& languageTag);
} // namespace korvane
