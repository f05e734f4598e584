// korvane-render on its own demo, as a user runs it: a plain render and a render to the
// streaming preset. "realtime" is how many seconds of audio one run renders per second of wall
// time (the search's passes count once). KORVANE_RENDER_TOOL in the environment names another
// build of the tool to compare with.

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace
{
std::string toolPath()
{
    const char* chosen = std::getenv("KORVANE_RENDER_TOOL");
    return chosen != nullptr ? chosen : KORVANE_RENDER_TOOL;
}

// Runs the tool with its output thrown away; throws unless it exits 0.
void runTool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), toolPath());
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back(argument.data());

    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;

    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(toolPath() + " failed");
}

// The demo, made once, and its length in seconds.
struct Demo
{
    juce::TemporaryFile folder;
    juce::File file;
    double seconds = 0.0;

    Demo()
    {
        folder.getFile().createDirectory();
        file = folder.getFile().getChildFile("demo.wav");
        runTool({"--make-demo", file.getFullPathName().toStdString()});

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(
            wav.createReaderFor(file.createInputStream().release(), true));

        if (reader == nullptr)
            throw std::runtime_error("the demo cannot be read");

        seconds = (double)reader->lengthInSamples / reader->sampleRate;
    }

    ~Demo() { folder.getFile().deleteRecursively(); }
};

Demo& demo()
{
    static Demo made;
    return made;
}

void renderDemo(benchmark::State& state, std::vector<std::string> extraArguments)
{
    auto& source = demo();
    const auto output = source.folder.getFile().getChildFile("mastered.wav").getFullPathName().toStdString();
    std::vector<std::string> arguments{source.file.getFullPathName().toStdString(), output, "--quiet",
                                       "--plugin", KORVANE_VST3_BUNDLE};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());

    for (auto _ : state)
        runTool(arguments);

    state.counters["realtime"] =
        benchmark::Counter(source.seconds * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void plainRender(benchmark::State& state)
{
    renderDemo(state, {});
}

void streamingPreset(benchmark::State& state)
{
    renderDemo(state, {"--preset", "streaming"});
}
} // namespace

BENCHMARK(plainRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(streamingPreset)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

BENCHMARK_MAIN();
