// korvane-render as a user runs it, on songs of our own making (four minutes of 44.1 kHz stereo,
// "dense" and "dynamic") and on its demo: a plain render, masters to the streaming and club
// presets, one render at the settings the streaming master found, a codec-safe club master through all four
// codecs, and ffmpeg's loudnorm filter in its two-pass linear form to the same streaming target, side by side
// in one run. Then eight files with --jobs 1 and --jobs 2. "realtime" is seconds of audio per second of wall
// time. A summary after the table gives the ratios the tool is held to. KORVANE_RENDER_TOOL in the
// environment names another build of the tool to compare with.

#include "SummaryReporter.h"
#include "demo/Demo.h"
#include "demo/Songs.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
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

// Runs a program with its standard error thrown away and returns what it printed on the stream
// asked for; throws unless it exits with one of `allowed`.
std::string runProgram(std::vector<std::string> arguments, bool keepStandardError = false,
                       std::vector<int> allowed = {0})
{
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back(argument.data());

    argv.push_back(nullptr);
    const auto captured = juce::File::createTempFile(".out");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto capturedPath = captured.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen(&actions, keepStandardError ? 2 : 1, capturedPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, keepStandardError ? 1 : 2, "/dev/null", O_WRONLY, 0);

    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;

    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        std::find(allowed.begin(), allowed.end(), WEXITSTATUS(status)) == allowed.end())
        throw std::runtime_error(arguments.front() + " failed");

    const auto output = captured.loadFileAsString().toStdString();
    captured.deleteFile();
    return output;
}

// The songs and the demo, written once into a folder of their own.
struct Inputs
{
    juce::TemporaryFile folder{"korvane-render-benchmarks"};
    std::map<std::string, std::pair<juce::File, double>> files; // name: file and seconds

    Inputs()
    {
        folder.getFile().createDirectory();

        for (const auto& name : {"dense", "dynamic"})
            add(name, korvane::render::demo::synthesiseSong(*korvane::render::demo::findSong(name), 44100.0));

        add("demo", korvane::render::demo::synthesiseDemo(44100.0));
    }

    ~Inputs() { folder.getFile().deleteRecursively(); }

    void add(const std::string& name, const juce::AudioBuffer<float>& audio)
    {
        const auto file = folder.getFile().getChildFile(name + ".wav");
        std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
            new juce::FileOutputStream(file), 44100.0, (unsigned)audio.getNumChannels(), 24, {}, 0));
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
        files[name] = {file, audio.getNumSamples() / 44100.0};
    }

    juce::File output(const std::string& name) const { return folder.getFile().getChildFile(name); }
};

Inputs& inputs()
{
    static Inputs made;
    return made;
}

const std::vector<std::string> songs{"dense", "dynamic", "demo"};

// The settings each song's streaming master was written with, as the tool's own flags.
std::map<std::string, std::vector<std::string>>& streamingSettings()
{
    static std::map<std::string, std::vector<std::string>> found;
    return found;
}

juce::var render(benchmark::State& state, const std::vector<std::string>& options)
{
    const auto& [file, seconds] = inputs().files.at(songs[(size_t)state.range(0)]);
    std::vector<std::string> arguments{toolPath(),
                                       file.getFullPathName().toStdString(),
                                       inputs().output("master.wav").getFullPathName().toStdString(),
                                       "--quiet",
                                       "--json",
                                       "--plugin",
                                       KORVANE_VST3_BUNDLE};
    arguments.insert(arguments.end(), options.begin(), options.end());
    juce::var report;

    for (auto _ : state)
        report = juce::JSON::parse(juce::String(runProgram(arguments, false, {0, 3})));

    state.SetLabel(songs[(size_t)state.range(0)]);
    state.counters["realtime"] =
        benchmark::Counter(seconds * (double)state.iterations(), benchmark::Counter::kIsRate);
    const auto target = report["files"][0]["target"];

    if (target.isObject())
    {
        state.counters["renders"] = (double)target["passes"];
        state.counters["met"] = (bool)target["reached"] ? 1.0 : 0.0;

        if (target.hasProperty("codec_seconds"))
            state.counters["codecShare"] = (double)target["codec_seconds"] / (double)target["seconds"];
    }

    return report;
}

void plainRender(benchmark::State& state)
{
    render(state, {});
}

void streamingPreset(benchmark::State& state)
{
    const auto report = render(state, {"--preset", "streaming"});
    auto& flags = streamingSettings()[songs[(size_t)state.range(0)]];
    flags.clear();

    for (const auto& flag :
         juce::StringArray::fromTokens(report["files"][0]["settings"]["flags"].toString(), false))
        flags.push_back(flag.toStdString());
}

// One render at the settings the streaming master found: what the search adds to the render it
// writes.
void streamingSettingsRender(benchmark::State& state)
{
    const auto found = streamingSettings().find(songs[(size_t)state.range(0)]);

    if (found == streamingSettings().end())
        return state.SkipWithError("the streaming master did not run");

    render(state, found->second);
}

void clubPreset(benchmark::State& state)
{
    render(state, {"--preset", "club"});
}

void codecSafeClub(benchmark::State& state)
{
    render(state, {"--preset", "club", "--codecs", "aac,mp3,opus,vorbis"});
}

// ffmpeg's loudnorm to -14 LUFS under -1 dBTP, as its documentation describes the two-pass linear
// form: a measuring pass, then a pass with the measured values, written as 24-bit WAV at the
// input's rate.
void loudnormTwoPass(benchmark::State& state)
{
    const auto& [file, seconds] = inputs().files.at(songs[(size_t)state.range(0)]);
    const auto input = file.getFullPathName().toStdString();
    const auto output = inputs().output("loudnorm.wav").getFullPathName().toStdString();

    for (auto _ : state)
    {
        const auto log = runProgram({"ffmpeg", "-hide_banner", "-nostats", "-i", input, "-af",
                                     "loudnorm=I=-14:TP=-1:LRA=11:print_format=json", "-f", "null", "-"},
                                    true);
        const auto measured = juce::JSON::parse(juce::String(log).fromLastOccurrenceOf("{", true, false));
        const auto value = [&](const char* key) { return measured[key].toString().toStdString(); };
        const auto filter = "loudnorm=I=-14:TP=-1:LRA=11:measured_I=" + value("input_i") +
                            ":measured_TP=" + value("input_tp") + ":measured_LRA=" + value("input_lra") +
                            ":measured_thresh=" + value("input_thresh") +
                            ":offset=" + value("target_offset") + ":linear=true";
        runProgram({"ffmpeg", "-hide_banner", "-nostats", "-y", "-i", input, "-af", filter, "-ar", "44100",
                    "-c:a", "pcm_s24le", output});
    }

    state.SetLabel(songs[(size_t)state.range(0)]);
    state.counters["realtime"] =
        benchmark::Counter(seconds * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// Eight files into a folder: the two songs four times over.
void eightFiles(benchmark::State& state)
{
    std::vector<std::string> arguments{toolPath()};
    double seconds = 0.0;

    for (int copy = 0; copy < 4; ++copy)
        for (const auto& name : {"dense", "dynamic"})
        {
            const auto& [file, length] = inputs().files.at(name);
            const auto named = inputs().output(name + std::to_string(copy) + ".wav");
            file.copyFileTo(named);
            arguments.push_back(named.getFullPathName().toStdString());
            seconds += length;
        }

    const auto folder = inputs().output("eight");
    folder.createDirectory();
    arguments.insert(arguments.end(), {folder.getFullPathName().toStdString(), "--quiet", "--plugin",
                                       KORVANE_VST3_BUNDLE, "--jobs", std::to_string(state.range(0))});

    for (auto _ : state)
        runProgram(arguments);

    state.counters["realtime"] =
        benchmark::Counter(seconds * (double)state.iterations(), benchmark::Counter::kIsRate);
}

//==============================================================================
// The console table, then the ratios per song: loudnorm's time over the streaming master's, the
// streaming master's over the plain render's and over one render at the settings it found, the
// plain render in times real time, and the throughput of --jobs 2 over --jobs 1.
class RenderSummary : public SummaryReporter
{
    void keep(const Run& run) override
    {
        const auto name = run.run_name.function_name;
        const auto& label = run.report_label.empty() ? run.run_name.args : run.report_label;
        seconds[label][name] = run.GetAdjustedRealTime() / 1000.0;

        if (const auto found = run.counters.find("realtime"); found != run.counters.end())
            realtime[label][name] = found->second.value;

        if (const auto found = run.counters.find("codecShare"); found != run.counters.end())
            codecShare[label] = found->second.value;
    }

    void printSummary() override
    {
        std::printf("\n%-8s %8s %10s %8s %10s %10s  %12s %12s %12s %10s\n", "input", "plain s", "streaming s",
                    "club s", "loudnorm s", "codecs s", "loudnorm /", "streaming /", "streaming /", "plain");
        std::printf("%-8s %8s %10s %8s %10s %10s  %12s %12s %12s %10s\n", "", "", "", "", "", "", "streaming",
                    "plain", "its settings", "x realtime");

        for (const auto& song : songs)
        {
            if (seconds.count(song) == 0)
                continue;

            auto& times = seconds[song];
            const auto at = [&](const char* name) { return times.count(name) ? times[name] : 0.0; };
            const auto ratio = [&](const char* over, const char* under)
            { return at(under) > 0.0 ? at(over) / at(under) : 0.0; };
            std::printf("%-8s %8.2f %10.2f %8.2f %10.2f %10.2f  %11.2fx %11.2fx %11.2fx %9.0fx\n",
                        song.c_str(), at("plainRender"), at("streamingPreset"), at("clubPreset"),
                        at("loudnormTwoPass"), at("codecSafeClub"),
                        ratio("loudnormTwoPass", "streamingPreset"), ratio("streamingPreset", "plainRender"),
                        ratio("streamingPreset", "streamingSettingsRender"), realtime[song]["plainRender"]);

            if (codecShare.count(song))
                std::printf(
                    "%-8s codec-safe club master: %.0fx real time, %.0f %% of the time in the codecs\n", "",
                    realtime[song]["codecSafeClub"], 100.0 * codecShare[song]);
        }

        if (seconds.count("1") && seconds.count("2"))
            std::printf("\neight files: --jobs 1 %.2f s, --jobs 2 %.2f s, %.2fx the throughput\n",
                        seconds["1"]["eightFiles"], seconds["2"]["eightFiles"],
                        seconds["1"]["eightFiles"] / seconds["2"]["eightFiles"]);
    }

private:
    std::map<std::string, std::map<std::string, double>> seconds, realtime;
    std::map<std::string, double> codecShare;
};
} // namespace

// 0: dense, 1: dynamic, 2: the demo.
BENCHMARK(plainRender)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(streamingPreset)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(streamingSettingsRender)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(clubPreset)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(loudnormTwoPass)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(codecSafeClub)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(eightFiles)->DenseRange(1, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);

    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    RenderSummary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
