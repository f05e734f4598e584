/*
 * Lists the folders where a VST3 bundle may sit and returns the Korvane.vst3 path in the first one
 * that holds it as a directory.
 */
#include "host/InstalledBundle.h"

namespace korvane::render::host
{
juce::Array<juce::File> vst3Folders()
{
    return {juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".vst3"),
            juce::File("/usr/local/lib/vst3"), juce::File("/usr/lib/vst3")};
}

juce::File installedBundle(const juce::Array<juce::File>& folders)
{
    for (const auto& folder : folders)
        if (folder.getChildFile("Korvane.vst3").isDirectory())
            return folder.getChildFile("Korvane.vst3");

    // If no folder has the bundle, the path in the first folder is returned; an empty folder list
    // gives a default juce::File.
    return folders.isEmpty() ? juce::File() : folders.getFirst().getChildFile("Korvane.vst3");
}
} // namespace korvane::render::host
