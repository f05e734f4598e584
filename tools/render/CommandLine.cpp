#include "CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace korvane::render
{
namespace
{
[[noreturn]] void refuse(const juce::String& message)
{
    throw ToolError(message + " (see --help)", usageError);
}

juce::File fileFromArgument(const juce::String& text)
{
    if (text.isEmpty())
        refuse("empty file name");

    return juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

// The whole text must be one finite number: "8", "+8", "-0.1", "12.5". Nothing may follow it.
double numberFromArgument(const juce::String& option, const juce::String& text, double minimum,
                          double maximum)
{
    const auto utf8 = text.trim().toStdString();
    char* end = nullptr;
    const double value = utf8.empty() ? 0.0 : std::strtod(utf8.c_str(), &end);

    if (utf8.empty() || end == nullptr || *end != '\0' || !std::isfinite(value))
        refuse(option + " needs a number, not \"" + text + "\"");

    if (value < minimum || value > maximum)
        refuse(option + " " + text + " is out of range " + juce::String(minimum) + " to " +
               juce::String(maximum));

    return value;
}

BitDepth bitDepthFromArgument(const juce::String& text)
{
    if (text == "16")
        return BitDepth::int16;

    if (text == "24")
        return BitDepth::int24;

    if (text == "32f")
        return BitDepth::float32;

    refuse("--bits takes 16, 24 or 32f, not \"" + text + "\"");
}
} // namespace

juce::StringArray argumentsAsText(int argc, const char* const* argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
    {
        const auto length = (int)std::strlen(argv[i]);

        if (!juce::CharPointer_UTF8::isValidString(argv[i], length))
        {
            // Shown with the foreign bytes escaped, so that the user sees which name it is.
            juce::String shown;

            for (int j = 0; j < length; ++j)
            {
                const auto byte = (unsigned char)argv[i][j];
                shown += byte >= 0x20 && byte < 0x7f
                             ? juce::String::charToString((juce::juce_wchar)byte)
                             : "\\x" + juce::String::toHexString(byte).paddedLeft('0', 2);
            }

            refuse("the argument \"" + shown + "\" is not UTF-8 text; name files in UTF-8");
        }

        arguments.add(juce::String::fromUTF8(argv[i], length));
    }

    return arguments;
}

Options parseCommandLine(const juce::StringArray& arguments)
{
    Options options;
    options.bundle =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".vst3/Korvane.vst3");
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (!argument.startsWith("-") || argument == "-")
        {
            positional.add(argument);
            continue;
        }

        // "--name value" and "--name=value" both work.
        auto name = argument.upToFirstOccurrenceOf("=", false, false);
        std::optional<juce::String> attached;

        if (argument.containsChar('='))
            attached = argument.fromFirstOccurrenceOf("=", false, false);

        auto value = [&]() -> juce::String
        {
            if (attached)
                return *attached;

            // A following option is no value; a negative number is ("--output -0.1").
            if (i + 1 >= arguments.size() || arguments[i + 1].startsWith("--"))
                refuse(name + " needs a value");

            return arguments[++i];
        };

        auto flag = [&]
        {
            if (attached)
                refuse(name + " takes no value");

            return true;
        };

        auto& plugin = options.plugin;

        if (name == "--level")
            plugin.levelDb = numberFromArgument(name, value(), 0.0, 18.0);
        else if (name == "--softness")
            plugin.softnessPercent = numberFromArgument(name, value(), 0.0, 100.0);
        else if (name == "--output")
            plugin.outputDb = numberFromArgument(name, value(), -20.0, 0.0);
        else if (name == "--asc")
            plugin.autoSoftness = flag();
        else if (name == "--true-peak")
            plugin.truePeak = flag();
        else if (name == "--monitor")
            plugin.monitor = flag();
        else if (name == "--bypass")
            plugin.bypass = flag();
        else if (name == "--state")
            plugin.loadState = fileFromArgument(value());
        else if (name == "--save-state")
            plugin.saveState = fileFromArgument(value());
        else if (name == "--plugin")
            options.bundle = fileFromArgument(value());
        else if (name == "--block")
        {
            const auto text = value();
            const double size = numberFromArgument(name, text, 1.0, 65536.0);

            if (size != std::floor(size))
                refuse("--block needs a whole number, not \"" + text + "\"");

            options.blockSize = (int)size;
        }
        else if (name == "--bits")
            options.bits = bitDepthFromArgument(value());
        else if (name == "--no-dither")
            options.dither = !flag();
        else if (name == "--quiet")
            options.quiet = flag();
        else if (name == "--json")
            options.json = flag();
        else if (name == "--help" || name == "-h")
            options.help = flag();
        else if (name == "--make-demo")
            options.makeDemo = fileFromArgument(value());
        else
            refuse("unknown option " + name);
    }

    if (options.help)
        return options;

    if (options.makeDemo)
    {
        if (!positional.isEmpty())
            refuse("--make-demo writes one file and renders nothing");

        return options;
    }

    if (positional.isEmpty())
    {
        if (!options.plugin.saveState)
            refuse("no input file given");

        return options; // only saves the state
    }

    if (positional.size() == 1)
        refuse("no output given for " + positional[0]);

    for (int i = 0; i < positional.size() - 1; ++i)
        options.inputs.add(fileFromArgument(positional[i]));

    options.output = fileFromArgument(positional[positional.size() - 1]);
    return options;
}

juce::String usageText()
{
    return R"(Usage: korvane-render IN OUT [options]
       korvane-render IN... FOLDER [options]
       korvane-render --make-demo FILE
       korvane-render --save-state FILE [options]

Renders audio files offline through the Korvane VST3 plug-in, as a host would, and reports
loudness (BS.1770: integrated LUFS, loudness range, sample peak, true peak) before and after.
The output lines up with the input sample for sample and has the same length.

Plug-in settings (as the editor shows them):
  --level DB          input gain, 0 to 18 dB
  --softness PERCENT  release softness, 0 to 100 %
  --output DB         output trim, -20 to 0 dB
  --asc               Auto Softness Control on
  --true-peak         true-peak limiting on
  --monitor           monitor mode on (plays back at the input's level)
  --bypass            the host's bypass
  --state FILE        load a saved Korvane state block first; the options above override it
  --save-state FILE   write the resulting state block

Files:
  IN                  WAV, AIFF or FLAC, mono or stereo
  OUT                 .wav, .aif/.aiff or .flac; several inputs go into an existing FOLDER
                      under their own names
  --bits 16|24|32f    output bit depth (default: the input's, where the format allows)
  --no-dither         no TPDF dither on 16-bit output

Running:
  --plugin PATH       the bundle to load (default ~/.vst3/Korvane.vst3)
  --block N           block size in samples, 1 to 65536 (default 512)
  --quiet             no progress bar
  --json              print the report as JSON
  --make-demo FILE    write a short synthetic stereo mix to try the plug-in on
  --help              this text
)";
}
} // namespace korvane::render
