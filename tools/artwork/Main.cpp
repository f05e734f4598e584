// korvane-artwork: draws the editor's sixteen pictures as temp2.png to temp17.png.
//
//   korvane-artwork [--out DIR] [--preview FILE]
//
// The pictures go to DIR (the repository's assets folder by default); with --preview the program also
// writes the window as the editor paints it, in two sample states.

#include "Artwork.h"
#include "Drawing.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceLifetime;

    juce::File outputFolder{KORVANE_ARTWORK_ASSETS};
    juce::File preview;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg{argv[i]};

        if ((arg == "--out" || arg == "--preview") && i + 1 < argc)
        {
            const auto path = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
            (arg == "--out" ? outputFolder : preview) = path;
        }
        else
        {
            std::cerr << "usage: korvane-artwork [--out DIR] [--preview FILE]\n";
            return 2;
        }
    }

    if (!korvane::artwork::loadTypeface(juce::File{KORVANE_ARTWORK_FONT}))
    {
        std::cerr << "cannot read the caption font " << KORVANE_ARTWORK_FONT << "\n";
        return 1;
    }

    const auto catalogue = korvane::artwork::drawCatalogue();

    if (!outputFolder.createDirectory())
    {
        std::cerr << "cannot create " << outputFolder.getFullPathName() << "\n";
        return 1;
    }

    for (const auto& [name, png] : catalogue)
        if (!outputFolder.getChildFile(name + ".png").replaceWithData(png.getData(), png.getSize()))
        {
            std::cerr << "cannot write " << name << ".png in " << outputFolder.getFullPathName() << "\n";
            return 1;
        }

    if (preview != juce::File{})
    {
        const auto png = korvane::artwork::encodePng(korvane::artwork::composePreview(catalogue));

        if (!preview.replaceWithData(png.getData(), png.getSize()))
        {
            std::cerr << "cannot write " << preview.getFullPathName() << "\n";
            return 1;
        }
    }

    return 0;
}
