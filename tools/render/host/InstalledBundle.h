#pragma once

// Where korvane-render finds the plug-in when --plugin names none: where hosts look for it.

#include <juce_core/juce_core.h>

namespace korvane::render::host
{
// The folders that Linux hosts search for VST3 bundles, the user's own first.
juce::Array<juce::File> vst3Folders();

// Korvane.vst3 in the first of the folders that holds one; in the first folder when none does,
// so that the error about a missing bundle names the place to install it.
juce::File installedBundle(const juce::Array<juce::File>& folders = vst3Folders());
} // namespace korvane::render::host
