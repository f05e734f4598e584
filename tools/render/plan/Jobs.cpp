/*
 * Turns the run's settings into a plan before any audio is written. Each input is probed, and
 * refused inputs are collected with their reasons. Each readable input gets an output file, a
 * format and, if asked, a plot path. Every file that will be written goes into one map keyed by
 * canonical path, so two writes to the same file are caught however they are spelled. A clash with
 * an input or with another output throws instead of being listed. The state files are checked last
 * against both maps, once every output is known.
 */
#include "plan/Jobs.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>

namespace korvane::render::plan
{
namespace
{
// The same file however it is named: links and relative parts resolved, also for an output
// that does not exist yet.
std::string canonicalPath(const juce::File& file)
{
    // weakly_canonical resolves the part of the path that exists and appends the rest lexically,
    // so an output not yet created still matches the same path written another way. On an error
    // the path is kept as JUCE gives it, which still catches clashes spelled identically.
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical(file.getFullPathName().toStdString(), error);
    return error ? file.getFullPathName().toStdString() : path.string();
}

// The state files against the audio: the saved state overwrites no input and no output, and
// no output overwrites the loaded state. (Saving over the loaded state replaces a preset with
// its edited self, once it has been read: that is allowed.)
void checkStatePaths(const PlanSettings& settings, const std::map<std::string, juce::File>& inputs,
                     const std::map<std::string, juce::File>& outputs)
{
    if (settings.saveState)
    {
        const auto& state = *settings.saveState;
        const auto path = canonicalPath(state);

        // Both maps are keyed by canonical path, so this finds the input however either was
        // spelled; the map's value keeps the file as given, for the message.
        if (const auto input = inputs.find(path); input != inputs.end())
            throw ToolError("the saved state " + state.getFullPathName() + " would overwrite the input " +
                            input->second.getFullPathName());

        if (const auto output = outputs.find(path); output != outputs.end())
            throw ToolError("the saved state " + state.getFullPathName() +
                            " would overwrite the output rendered from " + output->second.getFullPathName());
    }

    // The loaded state is checked only against outputs: a file that is both read as state and read
    // as audio has nothing written over it.
    if (settings.loadState)
        if (const auto output = outputs.find(canonicalPath(*settings.loadState)); output != outputs.end())
            throw ToolError("the output rendered from " + output->second.getFullPathName() +
                            " would overwrite the state file " + settings.loadState->getFullPathName());
}
} // namespace

void checkLimiterRuns(const juce::File& input, double rate)
{
    // Written as the passing case so that NaN and infinity, for which these comparisons fail, fall
    // through to the refusal. At 16 Hz, 30 * 16 / 1000 = 0.48 rounds to 0 and is refused; at 17
    // Hz, 0.51 rounds to 1 and passes.
    if (std::isfinite(rate) && rate <= 1536000.0 && std::round(30.0 * rate / 1000.0) >= 1.0)
        return;

    // Whole rates print without decimals (44100, not 44100.000). The bound keeps the int64 cast in
    // range; NaN fails the equality and infinity fails the bound, so both print with three
    // decimals.
    const auto rateText = rate == std::floor(rate) && std::abs(rate) < 1.0e15
                              ? juce::String((juce::int64)rate)
                              : juce::String(rate, 3);
    throw ToolError("cannot master " + input.getFullPathName() + ": its sample rate of " + rateText +
                    " Hz is outside the 17 to 1536000 Hz the limiter runs at");
}

std::vector<files::InputInfo> checkInputs(const juce::Array<juce::File>& inputs,
                                          std::vector<Refusal>& unreadable)
{
    std::vector<files::InputInfo> readable;

    for (const auto& input : inputs)
    {
        // Only ToolError is turned into a Refusal, so one unreadable file does not stop the others
        // being checked; any other exception propagates out of the run.
        try
        {
            auto info = files::probeInput(input);

            for (const auto& warning : info.warnings)
                std::cerr << "korvane-render: warning: " << warning << std::endl;

            readable.push_back(std::move(info));
        }
        catch (const ToolError& error)
        {
            unreadable.push_back({input, error.what()});
        }
    }

    return readable;
}

Plan planJobs(const PlanSettings& settings)
{
    const auto& output = *settings.output;
    // One input goes into a folder only when the output already is a folder; several inputs always
    // need one, which is checked next.
    const bool intoFolder = settings.inputs.size() > 1 || output.isDirectory();

    if (settings.inputs.size() > 1 && !output.isDirectory())
        throw ToolError("with several inputs the last argument must be an existing folder: " +
                        output.getFullPathName());

    // inputs holds every input given, readable or not, so no output may land on a refused input
    // either.
    std::map<std::string, juce::File> inputs, outputs; // by canonical path

    for (const auto& input : settings.inputs)
        inputs.emplace(canonicalPath(input), input);

    Plan plan;

    // checkInputs appends read failures first and limiter refusals are appended after them, which
    // is why the refusals are sorted back into the given order at the end.
    for (auto& info : checkInputs(settings.inputs, plan.unreadable))
    {
        const auto& input = info.file;

        try
        {
            checkLimiterRuns(input, info.sampleRate);
        }
        catch (const ToolError& error)
        {
            plan.unreadable.push_back({input, error.what()});
            continue;
        }

        // In a folder the output keeps the input's file name, so two inputs with the same name
        // from different folders collide and are caught by the outputs map below.
        const auto target = intoFolder ? output.getChildFile(input.getFileName()) : output;
        const auto path = canonicalPath(target);

        files::checkOutputFolder(target);

        if (target.isDirectory())
            throw ToolError("cannot write " + target.getFullPathName() + ": it is a folder");

        // Comparing the File objects tells an input written onto itself apart from one written
        // onto another input.
        if (const auto overwritten = inputs.find(path); overwritten != inputs.end())
            throw ToolError("the output " + target.getFullPathName() +
                            (overwritten->second == input
                                 ? " is the input itself"
                                 : " would overwrite the input " + overwritten->second.getFullPathName()));

        // outputs holds plot paths as well as audio paths, so an audio output landing on an
        // earlier input's plot is caught here too.
        if (const auto [previous, added] = outputs.emplace(path, input); !added)
            throw ToolError(input.getFullPathName() + " and " + previous->second.getFullPathName() +
                            " would both be written to " + target.getFullPathName());

        Job job{info, target, files::chooseOutput(target, settings.bits, info.depth, settings.dither),
                std::nullopt};

        if (settings.plot)
        {
            // With several inputs the plot setting is a folder and each PNG is named after its
            // input without the extension, so song.wav and song.flac both map to song.png and
            // throw below.
            job.plot = settings.inputs.size() > 1
                           ? settings.plot->getChildFile(input.getFileNameWithoutExtension() + ".png")
                           : *settings.plot;

            if (const auto [previous, added] = outputs.emplace(canonicalPath(*job.plot), input); !added)
                throw ToolError(input.getFullPathName() + " and " + previous->second.getFullPathName() +
                                " would both be drawn to " + job.plot->getFullPathName());
        }

        plan.jobs.push_back(std::move(job));
    }

    // The album picture sits beside the first job's plot. Its entry carries an empty File, since
    // no input owns it, and a clash names whichever input's file already claimed the path.
    if (settings.album && settings.plot && !plan.jobs.empty())
    {
        const auto picture = plan.jobs.front().plot->getSiblingFile("album.png");

        if (const auto [previous, added] = outputs.emplace(canonicalPath(picture), juce::File()); !added)
            throw ToolError(previous->second.getFullPathName() + " would be drawn to " +
                            picture.getFullPathName() + ", where the album's picture goes");
    }

    // Inputs listed in the order given, whatever was refused on the way.
    std::stable_sort(plan.unreadable.begin(), plan.unreadable.end(),
                     [&](const Refusal& a, const Refusal& b)
                     { return settings.inputs.indexOf(a.input) < settings.inputs.indexOf(b.input); });

    // Checked last, so the outputs map already holds every audio file, plot and album picture.
    checkStatePaths(settings, inputs, outputs);
    return plan;
}
} // namespace korvane::render::plan
