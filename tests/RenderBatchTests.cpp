// korvane-render on several inputs at once: each output is the render of its own input, however
// many files are worked on at a time; inputs that cannot be read are all named before any work,
// and --keep-going renders the rest.

#include "RenderFileFixture.h"

namespace
{
juce::MemoryBlock contentsOf(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return data;
}

// Lines of the tool's stderr, without the newlines.
juce::StringArray linesOf(const std::string& text)
{
    auto lines = juce::StringArray::fromLines(juce::String(text).trimEnd());
    lines.removeEmptyStrings(false);
    return lines;
}

TEST_F(RenderFiles, EachOutputIsItsOwnInputsRenderWithOneJobOrTwo)
{
    // Inputs that differ in content, length and channels, rendered hot in true-peak mode (so
    // that the limiter works, a unity render runs beside each and every output is metered).
    const juce::StringArray names{"a.wav", "b.wav", "c.wav", "d.wav"};
    const int lengths[] = {30000, 9000, 21000, 14000};

    for (int i = 0; i < names.size(); ++i)
        writeAudio(file(names[i]), noise(i == 2 ? 1 : 2, lengths[i], 0.3f + 0.2f * (float)i, 100 + i),
                   44100.0, 24);

    const std::vector<std::string> settings{"--level", "9", "--true-peak", "--quiet"};
    const auto withSettings = [&](std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        return arguments;
    };

    for (const auto& name : names)
    {
        const auto result = run(withSettings({name.toStdString(), "single-" + name.toStdString()}));
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    for (const char* jobs : {"1", "2"})
    {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const auto into = std::string("jobs-") + jobs;
        ASSERT_TRUE(file(into).createDirectory());
        auto arguments = withSettings({"a.wav", "b.wav", "c.wav", "d.wav", into, "--jobs", jobs});
        const auto result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;

        for (const auto& name : names)
        {
            SCOPED_TRACE(name);
            const auto output = contentsOf(file(into).getChildFile(name));
            ASSERT_GT(output.getSize(), 1000u);
            EXPECT_TRUE(output == contentsOf(file("single-" + name)));
        }
    }

    // The renders differ from one another, so that a mix-up would show.
    for (int i = 1; i < names.size(); ++i)
        EXPECT_FALSE(contentsOf(file("single-" + names[i])) == contentsOf(file("single-" + names[0])));
}

struct SomeUnreadable : RenderFiles
{
    void SetUp() override
    {
        RenderFiles::SetUp();
        writeAudio(file("one.wav"), noise(2, 6000, 0.3f, 1), 44100.0, 24);
        writeAudio(file("two.wav"), noise(1, 5000, 0.3f, 2), 48000.0, 16);
        file("garbage.wav").replaceWithText("this is not audio");
        file("notes.txt").replaceWithText("nor is this");
        ASSERT_TRUE(file("out").createDirectory());
    }

    // The inputs in this order: readable, unreadable, missing, readable, unsupported.
    ToolRun renderAll(std::vector<std::string> options)
    {
        std::vector<std::string> arguments{"one.wav", "garbage.wav", "absent.wav",
                                           "two.wav", "notes.txt",   "out"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return render(arguments);
    }

    juce::StringArray written() const
    {
        juce::StringArray names;

        for (const auto& entry :
             juce::RangedDirectoryIterator(file("out"), false, "*", juce::File::findFiles))
            names.add(entry.getFile().getFileName());

        names.sort(false);
        return names;
    }
};

TEST_F(SomeUnreadable, EveryUnreadableInputIsNamedBeforeAnyWork)
{
    const auto result = renderAll({});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.empty()) << result.out;
    const auto lines = linesOf(result.err);
    ASSERT_EQ(lines.size(), 3) << result.err;

    const char* const unreadable[] = {"garbage.wav", "absent.wav", "notes.txt"};

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(lines[i].startsWith("korvane-render: ")) << lines[i];
        EXPECT_TRUE(lines[i].contains(unreadable[i])) << lines[i];
    }

    EXPECT_TRUE(written().isEmpty()) << written().joinIntoString(", ");
}

TEST_F(SomeUnreadable, KeepGoingRendersTheReadableOnesAndEndsWithASummary)
{
    const auto result = renderAll({"--keep-going"});

    EXPECT_EQ(result.exitCode, 1);
    const auto lines = linesOf(result.err);
    ASSERT_EQ(lines.size(), 4) << result.err;
    EXPECT_TRUE(lines[0].contains("garbage.wav") && lines[1].contains("absent.wav") &&
                lines[2].contains("notes.txt"))
        << result.err;
    EXPECT_EQ(lines[3], "korvane-render: 3 of 5 inputs failed: garbage.wav, absent.wav, notes.txt");

    EXPECT_EQ(written(), (juce::StringArray{"one.wav", "two.wav"}));
    EXPECT_EQ(readAudio(file("out/one.wav")).samples.getNumSamples(), 6000);
    EXPECT_EQ(readAudio(file("out/two.wav")).samples.getNumSamples(), 5000);

    // The text report tells the rendered files; the JSON report lists the failed ones too.
    EXPECT_NE(result.out.find("one.wav -> one.wav"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("two.wav -> two.wav"), std::string::npos) << result.out;

    const auto json = renderAll({"--keep-going", "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const auto report = juce::JSON::parse(juce::String(json.out));
    ASSERT_EQ(report["files"].size(), 2) << json.out;
    const auto failed = report["failed"];
    ASSERT_EQ(failed.size(), 3) << json.out;

    const char* const unreadable[] = {"garbage.wav", "absent.wav", "notes.txt"};

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(failed[i]["input"].toString(), file(unreadable[i]).getFullPathName());
        EXPECT_TRUE(lines[i].endsWith(failed[i]["reason"].toString())) << lines[i];
    }
}

TEST_F(RenderFiles, AnInputWithoutAudioFramesIsRefused)
{
    // A WAV whose data ends right after its header, and one whose data chunk is honestly empty.
    const auto format = chunk("fmt ", wavFormat(1, 2, 44100, 16, 2));
    const auto cutData = little().text("data").u32(40000).take();
    make("cut.wav", wav({format, cutData}, 4 + (juce::uint32)(format.getSize() + cutData.getSize()) + 40000));
    make("empty.wav", wav({format, chunk("data", {})}));

    for (const char* name : {"cut.wav", "empty.wav"})
    {
        SCOPED_TRACE(name);
        const auto before = listing();
        const auto result = render({name, "out.wav"});

        EXPECT_EQ(result.exitCode, 1);
        const auto lines = linesOf(result.err);
        ASSERT_EQ(lines.size(), 1) << result.err;
        EXPECT_TRUE(lines[0].startsWith("korvane-render: ") && lines[0].contains(name)) << lines[0];
        EXPECT_EQ(listing(), before); // no output, no temporary file
    }
}
} // namespace
