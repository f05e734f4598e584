// korvane-render: masters audio files from the command line through the Korvane VST3 plug-in,
// hosted the way a DAW hosts it, and reports their loudness before and after.

#include "AudioFiles.h"
#include "CommandLine.h"
#include "Demo.h"
#include "HostedLimiter.h"
#include "Render.h"
#include "Report.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

using namespace korvane::render;

namespace
{
void writeDemo(const juce::File& target, const Options& options)
{
    constexpr double sampleRate = 44100.0;
    auto mix = synthesiseDemo(sampleRate);

    AudioFiles files;
    const auto format = files.chooseOutput(target, options.bits, BitDepth::int24, options.dither);
    OutputWriter writer(target, format, sampleRate, mix.getNumChannels());
    writer.write(mix, 0, mix.getNumSamples());
    writer.commit();

    const auto loudness = measure(mix, sampleRate);
    std::cout << "Wrote " << target.getFileName() << ": " << juce::String(mix.getNumSamples() / sampleRate, 1)
              << " s, 44100 Hz stereo, " << format.describe() << ", "
              << juce::String(loudness.integratedLufs, 1) << " LUFS, sample peak "
              << juce::String(loudness.samplePeakDbfs, 1) << " dBFS" << std::endl;
}

void writeState(const juce::MemoryBlock& state, const juce::File& target)
{
    checkOutputFolder(target);
    writeWholeFile(target, state.getData(), state.getSize());
}

int run(const Options& options)
{
    if (options.help)
    {
        std::cout << usageText();
        return 0;
    }

    if (options.makeDemo)
    {
        writeDemo(*options.makeDemo, options);
        return 0;
    }

    // Everything is checked before anything is written.
    HostedLimiter limiter(options.bundle);
    std::optional<juce::MemoryBlock> loadedState;

    if (options.plugin.loadState)
        loadedState = HostedLimiter::loadRawState(*options.plugin.loadState);

    const auto* rawState = loadedState ? &*loadedState : nullptr;

    AudioFiles files;
    const auto jobs = options.inputs.isEmpty() ? std::vector<Job>() : planJobs(options, files);

    if (options.plugin.saveState)
        checkOutputFolder(*options.plugin.saveState);

    RunReport report;
    report.plugin = limiter.description();
    juce::MemoryBlock stateToSave;

    {
        // The settings as the plug-in takes them, clamped and snapped to its steps.
        auto instance = limiter.instantiate(options.plugin, rawState, 44100.0, options.blockSize, 2);
        report.settings = HostedLimiter::readSettings(*instance);
        stateToSave = HostedLimiter::saveRawState(*instance);
    }

    Progress progress(!options.quiet && isatty(STDERR_FILENO));

    for (const auto& job : jobs)
    {
        report.files.push_back(renderJob(job, options, limiter, rawState, files, progress));

        if (options.json)
            continue;

        const auto& first = report.files.front();

        if (report.files.size() == 1)
            std::cout << identityLine(report.plugin, &first) << "\n" << settingsLine(report.settings) << "\n";

        std::cout << "\n" << fileSection(report.files.back(), first.latencySamples) << std::flush;
    }

    if (options.plugin.saveState)
    {
        writeState(stateToSave, *options.plugin.saveState);
        report.savedState = options.plugin.saveState;
    }

    if (options.json)
    {
        std::cout << toJson(report) << std::endl;
    }
    else
    {
        if (jobs.empty())
            std::cout << identityLine(report.plugin, nullptr) << "\n"
                      << settingsLine(report.settings) << "\n";

        if (report.savedState)
            std::cout << "\nState saved to " << report.savedState->getFullPathName() << std::endl;
    }

    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    // The VST3 hosting runs on a message thread: this one.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    try
    {
        return run(parseCommandLine(argumentsAsText(argc, argv)));
    }
    catch (const ToolError& error)
    {
        std::cerr << "korvane-render: " << error.what() << std::endl;
        return error.exitCode;
    }
    catch (const std::exception& error)
    {
        std::cerr << "korvane-render: " << error.what() << std::endl;
        return 1;
    }
}
