#pragma once

// What korvane-render was asked to do, read from its command line.

#include "Targets.h"
#include "ToolError.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace korvane::render
{
enum class BitDepth
{
    asInput,
    int16,
    int24,
    float32
};

// The plug-in settings asked for, in the units the editor shows. Unset values keep what the
// loaded state (or the plug-in's default) says; a switch flag only ever turns its switch on.
struct PluginSettings
{
    std::optional<double> levelDb, softnessPercent, outputDb;
    bool autoSoftness = false, truePeak = false, monitor = false, bypass = false;
    std::optional<juce::File> loadState, saveState;
};

struct Options
{
    juce::Array<juce::File> inputs;
    std::optional<juce::File> output; // a file for one input, a folder for several
    PluginSettings plugin;
    juce::File bundle;
    int blockSize = 512;
    BitDepth bits = BitDepth::asInput;
    bool dither = true;
    bool quiet = false;
    bool json = false;
    bool help = false;
    bool version = false;
    std::optional<juce::File> makeDemo;
    TargetRequest target;
    bool analyse = false;           // measure the inputs, write nothing
    std::optional<juce::File> plot; // a PNG for one input, a folder for several
    int jobs = 1;                   // files rendered at once
};

// The program's arguments as text. Throws ToolError with usageError for one that is not UTF-8:
// file names are opened through their UTF-8 text, so a name in another encoding (a Latin-1 byte)
// could not be opened or written under its own name.
juce::StringArray argumentsAsText(int argc, const char* const* argv);

// Throws ToolError with usageError for anything malformed or out of range.
Options parseCommandLine(const juce::StringArray& arguments);

juce::String usageText();

juce::String versionText();
} // namespace korvane::render
