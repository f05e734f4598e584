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
// What decoding the whole input found that checking it could not (a lossy stream cut short,
// damaged packets skipped): told on stderr as the checks' warnings were, and kept for the report.
void tellLateWarnings(const files::InputInfo& checked, const files::InputInfo& read,
                      juce::StringArray& warnings)
{
    for (const auto& warning : read.warnings)
        if (!checked.warnings.contains(warning) && !warnings.contains(warning))
        {
            host::onMessageThread([&] { std::cerr << "korvane-render: warning: " << warning << std::endl; });
            warnings.add(warning);
        }
}

// Rounded as the format holds it, and written into the file made before the render.
void write(files::OutputFile& output, const plan::Job& job, master::Mastered& mastered,
           const files::InputAudio& input)
{
    auto& samples = mastered.output;
    files::Quantiser(job.format, samples.getNumChannels()).round(samples, 0, samples.getNumSamples());
    output.write(samples, input.metadata.get());
    output.commit(job.input.file);
}

report::FileReport fileReport(const plan::Job& job, const master::Mastered& mastered)
{
    const auto& info = job.input;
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
    file.lossy = info.lossy;
    file.target = mastered.target;
    file.codecs = mastered.codecs;
    file.state = mastered.state;

    if (mastered.target)
        file.delivery = mastered.target->request;

    return file;
}

void drawPlot(const plan::Job& job, const report::FileReport& file, const master::Mastered& mastered)
{
    if (!job.plot)
        return;

    const report::PlotData data{file, mastered.timeline, mastered.shortTermBefore, mastered.shortTermAfter};
    host::onMessageThread([&] { report::writePlot(data, *job.plot); });
}

// One file through the pipeline: read, render (and measure, and search), write, report.
report::FileReport masterFile(const plan::Job& job, const host::RenderSetup& setup,
                              const master::TargetRequest& target, batch::FileProgress& progress)
{
    files::OutputFile output(job.output, job.format, job.input.sampleRate, job.input.numChannels);

    const auto input = files::readInput(job.input.file, [&](double) { progress.update(0.0, "reading"); });
    juce::StringArray lateWarnings;
    tellLateWarnings(job.input, input.info, lateWarnings);

    const auto tell = [&](double fraction, const juce::String& stage) { progress.update(fraction, stage); };
    auto mastered = target.isSet() ? master::renderToTarget(setup, target, input, job.format, tell)
                                   : master::renderAsGiven(setup, input, job.format, tell);

    // Without a ceiling to hold, the codecs only report.
    if (!target.isSet() && !target.codecs.empty())
    {
        progress.update(0.95, "codecs");
        mastered.codecs =
            master::checkCodecs(mastered.output, input.info.sampleRate, job.format, target.codecs);
    }

    write(output, job, mastered, input);
    master::finishReport(mastered);
    auto file = fileReport(job, mastered);
    file.warnings.addArray(lateWarnings);
    drawPlot(job, file, mastered);
    return file;
}

// An album through the pipeline: every track read, one setting for all of them, every track
// written and reported, and the album as a whole.
std::vector<report::FileReport> masterAlbum(const plan::Plan& plan, const host::RenderSetup& setup,
                                            const master::TargetRequest& target,
                                            batch::FileProgress& progress, report::AlbumReport& albumReport)
{
    const auto& jobs = plan.jobs;
    std::vector<std::unique_ptr<files::OutputFile>> outputs;
    std::vector<files::OutputFormat> formats;

    for (const auto& job : jobs)
    {
        outputs.push_back(std::make_unique<files::OutputFile>(job.output, job.format, job.input.sampleRate,
                                                              job.input.numChannels));
        formats.push_back(job.format);
    }

    progress.update(0.0, "reading");
    std::vector<files::InputAudio> inputs;
    std::vector<const files::InputAudio*> tracks;
    std::vector<juce::StringArray> lateWarnings(jobs.size());

    for (const auto& job : jobs)
    {
        inputs.push_back(files::readInput(job.input.file));
        tellLateWarnings(job.input, inputs.back().info, lateWarnings[inputs.size() - 1]);
    }

    for (const auto& input : inputs)
        tracks.push_back(&input);

    const auto tell = [&](double fraction, const juce::String& stage) { progress.update(fraction, stage); };
    auto album = master::renderAlbum(setup, target, tracks, formats, tell);

    std::vector<report::FileReport> files;
    report::AlbumPlotData plot{albumReport, {}, {}, {}};

    for (size_t index = 0; index < jobs.size(); ++index)
    {
        auto& track = album.tracks[index];
        write(*outputs[index], jobs[index], track, inputs[index]);
        files.push_back(fileReport(jobs[index], track));
        files.back().warnings.addArray(lateWarnings[index]);

        if (target.isSet())
            files.back().delivery = target;

        drawPlot(jobs[index], files.back(), track);
        albumReport.tracks.add(jobs[index].input.file);
        albumReport.trackFigures.push_back(track.after);
        plot.trackSeconds.push_back(jobs[index].seconds());
        plot.shortTermBefore.push_back(track.shortTermBefore);
        plot.shortTermAfter.push_back(track.shortTermAfter);
    }

    albumReport.before = album.before;
    albumReport.after = album.after;
    albumReport.target = album.target;
    albumReport.settings = album.tracks.front().settings;

    // The album's picture goes beside its tracks' pictures.
    if (jobs.front().plot)
    {
        const auto file = jobs.front().plot->getSiblingFile("album.png");
        host::onMessageThread([&] { report::writeAlbumPlot(plot, file); });
    }

    return files;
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
    std::vector<std::unique_ptr<measure::LoudnessMeter>> meters(inputs.size()); // an album's, to combine
    std::vector<juce::StringArray> lateWarnings(inputs.size());
    juce::Array<juce::File> measured;
    std::vector<measure::Loudness> measuredFigures;
    std::vector<juce::StringArray> warnings;
    report::LossySources lossy;
    juce::StringArray failed;

    for (const auto& refusal : unreadable)
        failed.add(refusal.input.getFileName());

    batch::Batch::run(
        items, settings,
        [&](size_t index, batch::FileProgress& progress)
        {
            const auto input =
                files::readInput(inputs[index].file, [&](double fraction) { progress.update(fraction); });
            tellLateWarnings(inputs[index], input.info, lateWarnings[index]);
            auto meter =
                std::make_unique<measure::LoudnessMeter>(input.info.numChannels, input.info.sampleRate);
            meter->add(input.samples, 0, input.samples.getNumSamples());
            figures[index] = meter->result();

            if (request.album)
                meters[index] = std::move(meter);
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
            warnings.back().addArray(lateWarnings[index]);
            lossy.push_back(inputs[index].lossy);
        });

    // An album is measured as one programme, its tracks in the order given.
    std::optional<report::AlbumReport> album;

    if (request.album)
    {
        std::vector<measure::LoudnessMeter*> tracks;

        for (auto& meter : meters)
            tracks.push_back(meter.get());

        album = report::AlbumReport{
            measured, measuredFigures, {}, measure::LoudnessMeter::combined(tracks), {}, {}};
    }

    const auto* albumReport = album ? &*album : nullptr;
    std::cout << (request.report.json
                      ? report::analysisJson(measured, measuredFigures, warnings, lossy, albumReport) + "\n"
                      : report::analysisTable(measured, measuredFigures, lossy, albumReport))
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

    // The cores are shared out: files at once first, then each file's own threads.
    const int filesAtOnce = juce::jlimit(1, juce::jmax(1, (int)plan.jobs.size()), settings.jobs);
    const host::RenderSetup setup{limiter, request.host.blockSize, request.plugin,
                                  loadedState ? &*loadedState : nullptr,
                                  juce::jmax(1, settings.jobs / filesAtOnce)};

    report::RunReport run;
    run.plugin = limiter.description();
    juce::MemoryBlock stateToSave;

    {
        // The settings as the plug-in takes them, clamped and snapped to its steps.
        host::Instance instance(setup, setup.plugin, 44100.0, 2);
        run.settings = instance.settings();
        stateToSave = instance.state();
    }

    const report::FileReport* header = nullptr; // the first file told, whose latency heads the text
    bool targetMet = true;
    juce::StringArray failed;

    for (const auto& refusal : plan.unreadable)
    {
        failed.add(refusal.input.getFileName());
        run.failures.push_back({refusal.input, refusal.reason});
    }

    const auto tellMissed =
        [&](const juce::String& name, const master::TargetResult& target, const measure::Loudness& after)
    {
        targetMet = false;
        std::cerr << "korvane-render: " << name << ": target not met (" << target.shortfall
                  << "); wrote the nearest result, " << juce::String(after.integratedLufs, 1) << " LUFS, "
                  << juce::String(after.strictTruePeakDbtp(), 1) << " dBTP" << std::endl;
    };

    const auto tellFile = [&](const report::FileReport& file)
    {
        run.files.push_back(file);

        if (file.target && file.target->shortfall.isNotEmpty())
            tellMissed(file.input.getFileName(), *file.target, file.after);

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
    };

    std::vector<report::FileReport> reports(plan.jobs.size());
    std::vector<batch::Batch::Item> items;

    if (request.album)
    {
        // One piece of work: every track of every render at once, as the cores allow.
        double seconds = 0.0;

        for (const auto& job : plan.jobs)
            seconds += job.seconds();

        items.push_back({"album of " + juce::String((int)plan.jobs.size()) + " tracks", seconds});
        auto albumSetup = setup;
        albumSetup.threads = settings.jobs;
        run.album.emplace();

        batch::Batch::run(
            items, settings,
            [&](size_t, batch::FileProgress& progress)
            { reports = masterAlbum(plan, albumSetup, request.target, progress, *run.album); },
            [&](size_t, std::exception_ptr)
            {
                for (const auto& file : reports)
                    tellFile(file);

                if (run.album->target && run.album->target->shortfall.isNotEmpty())
                    tellMissed("album", *run.album->target, run.album->after);

                if (!request.report.json)
                    std::cout << "\n" << report::albumSection(*run.album) << std::flush;
            });
    }
    else
    {
        for (const auto& job : plan.jobs)
            items.push_back({job.input.file.getFileName(), job.seconds()});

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

                tellFile(reports[index]);
            });
    }

    // With a target or a ceiling (or as an album) the state holds the settings found.
    if ((request.target.isSet() || request.album) && !run.files.empty())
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
