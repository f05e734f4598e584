// korvane-render: masters audio files from the command line through the Korvane VST3 plug-in,
// hosted the way a DAW hosts it, and reports their loudness before and after.

#include "AudioFiles.h"
#include "Batch.h"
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

bool showsProgress(const Options& options)
{
    return !options.quiet && isatty(STDERR_FILENO);
}

std::vector<Batch::Item> batchItems(const juce::Array<juce::File>& inputs, const std::vector<Job>& jobs)
{
    std::vector<Batch::Item> items;

    for (int i = 0; i < inputs.size(); ++i)
        items.push_back({inputs[i].getFileName(), i < (int)jobs.size() ? jobs[(size_t)i].seconds : 1.0});

    return items;
}

int analyse(const Options& options)
{
    // Every file is checked before any is measured.
    AudioFiles files;
    std::vector<juce::StringArray> warnings(options.inputs.size());

    for (int i = 0; i < options.inputs.size(); ++i)
        files.checkInput(options.inputs[i], warnings[(size_t)i]);

    std::vector<Loudness> figures(options.inputs.size());
    Batch::run(
        batchItems(options.inputs, {}), options.jobs, showsProgress(options),
        [&](size_t index, FileProgress& progress)
        { figures[index] = analyseFile(options.inputs[(int)index], progress); },
        [](size_t) {});

    std::cout << (options.json ? analysisJson(options.inputs, figures, warnings) + "\n"
                               : analysisTable(options.inputs, figures))
              << std::flush;
    return 0;
}

int run(const Options& options)
{
    if (options.help)
    {
        std::cout << usageText();
        return 0;
    }

    if (options.version)
    {
        std::cout << versionText();
        return 0;
    }

    if (options.makeDemo)
    {
        writeDemo(*options.makeDemo, options);
        return 0;
    }

    if (options.analyse)
        return analyse(options);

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

    report.files.resize(jobs.size());
    bool targetMet = true;

    Batch::run(
        batchItems(options.inputs, jobs), options.jobs, showsProgress(options),
        [&](size_t index, FileProgress& progress)
        { report.files[index] = renderJob(jobs[index], options, limiter, rawState, progress); },
        [&](size_t index)
        {
            const auto& file = report.files[index];

            if (file.target && file.target->shortfall.isNotEmpty())
            {
                targetMet = false;
                std::cerr << "korvane-render: " << file.input.getFileName() << ": target not met ("
                          << file.target->shortfall << "); wrote the nearest result, "
                          << juce::String(file.after.integratedLufs, 1) << " LUFS, "
                          << juce::String(file.after.strictTruePeakDbtp(), 1) << " dBTP" << std::endl;
            }

            if (options.json)
                return;

            const auto& first = report.files.front();

            // With a target each file has settings of its own, told in its section.
            if (index == 0)
                std::cout << identityLine(report.plugin, &first) << "\n"
                          << settingsLine(file.target ? file.settings : report.settings) << "\n";

            std::cout << "\n" << fileSection(file, first.latencySamples) << std::flush;
        });

    // With a target or a ceiling the state holds the settings found.
    if (options.target.isSet() && !report.files.empty())
    {
        stateToSave = report.files.front().state;
        report.settings = report.files.front().settings;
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

    return targetMet ? 0 : targetMissed;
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
