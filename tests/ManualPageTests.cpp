// korvane-render's manual page kept in step with its --help: the same options, and the same
// default wherever either of them states one.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <map>
#include <regex>
#include <string>

namespace
{
// Option name (its first spelling) to the whole text that describes it.
using OptionTexts = std::map<std::string, std::string>;

// "--help" lists an option on a line of its own, two spaces in; lines indented further go on
// describing it.
OptionTexts optionsInHelp(const juce::String& help)
{
    OptionTexts options;
    std::string current;

    for (const auto& line : juce::StringArray::fromLines(help))
    {
        if (line.startsWith("  -"))
        {
            current = line.trim().upToFirstOccurrenceOf(" ", false, false).toStdString();
            options[current] = line.trim().toStdString();
        }
        else if (line.startsWith("    ") && !current.empty())
        {
            options[current] += " " + line.trim().toStdString();
        }
        else
        {
            current.clear();
        }
    }

    return options;
}

// Roff source to the words it prints: no font macros or font changes, plain dashes.
juce::String printedText(juce::String roff)
{
    if (roff.startsWithChar('.'))
        roff = roff.fromFirstOccurrenceOf(" ", false, false);

    return roff.replace("\\-", "-")
        .replace("\\fB", "")
        .replace("\\fI", "")
        .replace("\\fR", "")
        .replace("\\fP", "")
        .removeCharacters("\"")
        .trim();
}

// The manual page lists an option as the tag of a .TP paragraph; the paragraph describes it.
OptionTexts optionsInManualPage(const juce::String& page)
{
    OptionTexts options;
    const auto lines = juce::StringArray::fromLines(page);

    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        if (lines[i] != ".TP")
            continue;

        const auto tag = printedText(lines[i + 1]);

        if (!tag.startsWithChar('-'))
            continue;

        const auto name = tag.upToFirstOccurrenceOf(" ", false, false).toStdString();
        std::string text = tag.toStdString();

        for (int j = i + 2; j < lines.size() && !lines[j].startsWith(".TP") && !lines[j].startsWith(".S") &&
                            !lines[j].startsWith(".PP");
             ++j)
            text += " " + printedText(lines[j]).toStdString();

        options[name] = text;
    }

    return options;
}

// "(default: 512)" or "(default 512)" gives "512"; no default gives "".
std::string statedDefault(const std::string& text)
{
    static const std::regex pattern(R"(\(default:? ([^)]*)\))");
    const auto collapsed =
        juce::StringArray::fromTokens(juce::String(text), true).joinIntoString(" ").toStdString();
    std::smatch match;
    return std::regex_search(collapsed, match, pattern) ? match[1].str() : std::string();
}

juce::String helpText()
{
    juce::ChildProcess tool;

    if (!tool.start(juce::StringArray{KORVANE_RENDER_TOOL, "--help"}))
        return {};

    const auto output = tool.readAllProcessOutput();
    return tool.waitForProcessToFinish(10000) && tool.getExitCode() == 0 ? output : juce::String();
}
} // namespace

TEST(ManualPage, ListsEveryOptionOfHelpWithTheSameDefaults)
{
    const auto help = optionsInHelp(helpText());
    const auto page = optionsInManualPage(
        juce::File(KORVANE_SOURCE_DIR).getChildFile("tools/render/korvane-render.1").loadFileAsString());
    ASSERT_GT(help.size(), 10u) << "korvane-render --help printed no options";
    ASSERT_GT(page.size(), 10u) << "the manual page lists no options";

    for (const auto& [name, text] : help)
    {
        const auto entry = page.find(name);

        if (entry == page.end())
        {
            ADD_FAILURE() << name << " is in --help but not in tools/render/korvane-render.1";
            continue;
        }

        EXPECT_EQ(statedDefault(text), statedDefault(entry->second))
            << name << ": the default in --help (first) differs from the manual page's (second)";
    }

    for (const auto& entry : page)
        EXPECT_TRUE(help.count(entry.first) == 1)
            << entry.first << " is in tools/render/korvane-render.1 but not in --help";
}
