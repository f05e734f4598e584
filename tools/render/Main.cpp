// korvane-render: masters audio files from the command line through the Korvane VST3 plug-in,
// hosted the way a DAW hosts it, and reports their loudness before and after.
//
// A run is a pipeline of stages, each in a folder of its own: plan the jobs (every input and
// output checked before any work starts), then for each file read it, render it (measuring
// every render as it will be written, and searching for a target's settings), write it and
// report it.

#include "CommandLine.h"
#include "batch/Batch.h"
#include "demo/Demo.h"
#include "files/AudioFiles.h"
#include "files/Metadata.h"
#include "files/OutputFiles.h"
#include "host/HostedRender.h"
#include "host/MessageThread.h"
#include "master/Master.h"
#include "measure/Loudness.h"
#include "plan/Jobs.h"
#include "report/Plot.h"
#include "report/Report.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

using namespace korvane::render;

namespace
{
//==============================================================================
// One file through the pipeline: read, render (and measure, and search), write, report.
report::FileReport masterFile(const plan::Job& job, const host::RenderSetup& setup,
                              const master::TargetRequest& target, batch::FileProgress& progress)
{
    const auto& info = job.input;
    files::OutputFile output(job.output, job.format, info.sampleRate, info.numChannels);

    const auto input = files::readInput(info.file, [&](double) { progress.update(0.0, "reading"); });

    const auto tell = [&](double fraction, const juce::String& stage) { progress.update(fraction, stage); };
    auto mastered = target.isSet() ? master::renderToTarget(setup, target, input, job.format, tell)
                                   : master::renderAsGiven(setup, input, job.format, tell);

    auto& samples = mastered.output;
    files::Quantiser(job.format, samples.getNumChannels()).round(samples, 0, samples.getNumSamples());
    output.write(samples, input.metadata.get());
    output.commit(info.file);

    report::FileReport file;
    file.input = info.file;
    file.output = job.output;
    file.sampleRate = info.sampleRate;
    file.numChannels = info.numChannels;
    file.numFrames = info.numFrames;
    file.format = job.format;
    file.latencySamples = mastered.latencySamples;
    file.speed = mastered.speed;
    file.before = mastered.before;
    file.after = mastered.after;
    file.settings = mastered.settings;
    file.gainReduction = mastered.timeline.gainReduction();
    file.plot = job.plot;
    file.warnings = info.warnings;
    file.target = mastered.target;
    file.state = mastered.state;

    if (job.plot)
    {
        const report::PlotData data{file, mastered.timeline, mastered.shortTermBefore,
                                    mastered.shortTermAfter};
        host::onMessageThread([&] { report::writePlot(data, *job.plot); });
    }

    return file;
}

//==============================================================================
bool showsProgress(const Request& request)
{
    return !request.report.quiet && isatty(STDERR_FILENO);
}

batch::BatchSettings batchSettings(const Request& request)
{
    auto settings = request.batch;
    settings.showProgress = showsProgress(request);
    return settings;
}

// Every input that cannot be read, named on a line of its own before any work starts. Without
// --keep-going that ends the run: the answer is false.
bool tellUnreadable(const std::vector<plan::Refusal>& unreadable, const batch::BatchSettings& settings)
{
    for (const auto& refusal : unreadable)
        std::cerr << "korvane-render: " << refusal.reason << std::endl;

    return unreadable.empty() || settings.keepGoing;
}

// With --keep-going, the run that could not do everything ends with one line and status 1.
int summarise(const juce::StringArray& failed, int numInputs)
{
    if (failed.isEmpty())
        return 0;

    std::cerr << "korvane-render: " << failed.size() << " of " << numInputs
              << " inputs failed: " << failed.joinIntoString(", ") << std::endl;
    return 1;
}

int writeDemo(const juce::File& target, const plan::PlanSettings& settings)
{
    constexpr double sampleRate = 44100.0;
    auto mix = demo::synthesiseDemo(sampleRate);

    const auto format = files::chooseOutput(target, settings.bits, files::BitDepth::int24, settings.dither);
    files::OutputFile output(target, format, sampleRate, mix.getNumChannels());
    files::Quantiser(format, mix.getNumChannels()).round(mix, 0, mix.getNumSamples());
    output.write(mix);
    output.commit();

    const auto loudness = measure::measure(mix, sampleRate);
    std::cout << "Wrote " << target.getFileName() << ": " << juce::String(mix.getNumSamples() / sampleRate, 1)
              << " s, 44100 Hz stereo, " << format.describe() << ", "
              << juce::String(loudness.integratedLufs, 1) << " LUFS, sample peak "
              << juce::String(loudness.samplePeakDbfs, 1) << " dBFS" << std::endl;
    return 0;
}

int analyse(const Request& request)
{
    // Every file is checked before any is measured.
    std::vector<plan::Refusal> unreadable;
    const auto inputs = plan::checkInputs(request.files.inputs, unreadable);
    const auto settings = batchSettings(request);

    if (!tellUnreadable(unreadable, settings))
        return 1;

    std::vector<batch::Batch::Item> items;

    for (const auto& input : inputs)
        items.push_back({input.file.getFileName(), (double)input.numFrames / input.sampleRate});

    std::vector<measure::Loudness> figures(inputs.size());
    juce::Array<juce::File> measured;
    std::vector<measure::Loudness> measuredFigures;
    std::vector<juce::StringArray> warnings;
    juce::StringArray failed;

    for (const auto& refusal : unreadable)
        failed.add(refusal.input.getFileName());

    batch::Batch::run(
        items, settings,
        [&](size_t index, batch::FileProgress& progress)
        {
            const auto input =
                files::readInput(inputs[index].file, [&](double fraction) { progress.update(fraction); });
            figures[index] = measure::measure(input.samples, input.info.sampleRate);
        },
        [&](size_t index, std::exception_ptr failure)
        {
            if (failure)
            {
                std::cerr << "korvane-render: " << report::failureText(failure) << std::endl;
                failed.add(inputs[index].file.getFileName());
                return;
            }

            measured.add(inputs[index].file);
            measuredFigures.push_back(figures[index]);
            warnings.push_back(inputs[index].warnings);
        });

    std::cout << (request.report.json ? report::analysisJson(measured, measuredFigures, warnings) + "\n"
                                      : report::analysisTable(measured, measuredFigures))
              << std::flush;
    return summarise(failed, request.files.inputs.size());
}

int master(const Request& request)
{
    // Everything is checked before anything is written.
    host::HostedLimiter limiter(request.host.bundle);
    std::optional<juce::MemoryBlock> loadedState;

    if (request.files.loadState)
        loadedState = host::HostedLimiter::loadRawState(*request.files.loadState);

    const auto plan = request.files.inputs.isEmpty() ? plan::Plan() : plan::planJobs(request.files);
    const auto settings = batchSettings(request);

    if (!tellUnreadable(plan.unreadable, settings))
        return 1;

    if (request.files.saveState)
        files::checkOutputFolder(*request.files.saveState);

    const host::RenderSetup setup{limiter, request.host.blockSize, request.plugin,
                                  loadedState ? &*loadedState : nullptr};

    report::RunReport run;
    run.plugin = limiter.description();
    juce::MemoryBlock stateToSave;

    {
        // The settings as the plug-in takes them, clamped and snapped to its steps.
        host::Instance instance(setup, setup.plugin, 44100.0, 2);
        run.settings = instance.settings();
        stateToSave = instance.state();
    }

    std::vector<batch::Batch::Item> items;

    for (const auto& job : plan.jobs)
        items.push_back({job.input.file.getFileName(), job.seconds()});

    std::vector<report::FileReport> reports(plan.jobs.size());
    const report::FileReport* header = nullptr; // the first file told, whose latency heads the text
    bool targetMet = true;
    juce::StringArray failed;

    for (const auto& refusal : plan.unreadable)
    {
        failed.add(refusal.input.getFileName());
        run.failures.push_back({refusal.input, refusal.reason});
    }

    batch::Batch::run(
        items, settings,
        [&](size_t index, batch::FileProgress& progress)
        { reports[index] = masterFile(plan.jobs[index], setup, request.target, progress); },
        [&](size_t index, std::exception_ptr failure)
        {
            if (failure)
            {
                const auto& input = plan.jobs[index].input.file;
                run.failures.push_back({input, report::failureText(failure)});
                std::cerr << "korvane-render: " << run.failures.back().reason << std::endl;
                failed.add(input.getFileName());
                return;
            }

            const auto& file = reports[index];
            run.files.push_back(file);

            if (file.target && file.target->shortfall.isNotEmpty())
            {
                targetMet = false;
                std::cerr << "korvane-render: " << file.input.getFileName() << ": target not met ("
                          << file.target->shortfall << "); wrote the nearest result, "
                          << juce::String(file.after.integratedLufs, 1) << " LUFS, "
                          << juce::String(file.after.strictTruePeakDbtp(), 1) << " dBTP" << std::endl;
            }

            if (request.report.json)
                return;

            // With a target each file has settings of its own, told in its section.
            if (header == nullptr)
            {
                header = &file;
                std::cout << report::identityLine(run.plugin, header) << "\n"
                          << report::settingsLine(file.target ? file.settings : run.settings) << "\n";
            }

            std::cout << "\n" << report::fileSection(file, header->latencySamples) << std::flush;
        });

    // With a target or a ceiling the state holds the settings found.
    if (request.target.isSet() && !run.files.empty())
    {
        stateToSave = run.files.front().state;
        run.settings = run.files.front().settings;
    }

    if (request.files.saveState)
    {
        files::writeWholeFile(*request.files.saveState, stateToSave.getData(), stateToSave.getSize());
        run.savedState = request.files.saveState;
    }

    if (request.report.json)
    {
        std::cout << report::toJson(run) << std::endl;
    }
    else
    {
        if (header == nullptr)
            std::cout << report::identityLine(run.plugin, nullptr) << "\n"
                      << report::settingsLine(run.settings) << "\n";

        if (run.savedState)
            std::cout << "\nState saved to " << run.savedState->getFullPathName() << std::endl;
    }

    if (const int status = summarise(failed, request.files.inputs.size()); status != 0)
        return status;

    return targetMet ? 0 : targetMissed;
}

int run(const Request& request)
{
    switch (request.mode)
    {
    case Request::Mode::help:
        std::cout << usageText();
        return 0;

    case Request::Mode::version:
        std::cout << versionText();
        return 0;

    case Request::Mode::makeDemo:
        return writeDemo(*request.demo, request.files);

    case Request::Mode::analyse:
        return analyse(request);

    case Request::Mode::master:
        break;
    }

    return master(request);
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
