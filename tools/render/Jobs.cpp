/*
 * Turns the command-line options into a list of render jobs, one per input, and rejects any plan
 * in which two files would land on the same path. Each input is checked and read first; its audio
 * target and optional plot image are then derived. Both maps key files by canonical path, so
 * different spellings of one file collide. Outputs and plots share one map, so an image cannot
 * overwrite audio. The plugin state files are checked only after the loop, once every target is
 * known.
 */
#include "Jobs.h"

#include <filesystem>
#include <map>

namespace korvane::render
{
namespace
{
// The same file however it is named: links and relative parts resolved, also for an output
// that does not exist yet.
std::string canonicalPath(const juce::File& file)
{
    // If resolving fails, the raw full path is used instead, so collisions are then found only
    // between identically spelled names.
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical(file.getFullPathName().toStdString(), error);
    return error ? file.getFullPathName().toStdString() : path.string();
}

// The state files against the audio: the saved state overwrites no input and no output, and
// no output overwrites the loaded state. (Saving over the loaded state replaces a preset with
// its edited self, once it has been read: that is allowed.)
void checkStatePaths(const PluginSettings& plugin, const std::map<std::string, juce::File>& inputs,
                     const std::map<std::string, juce::File>& outputs)
{
    if (plugin.saveState)
    {
        const auto& state = *plugin.saveState;
        const auto path = canonicalPath(state);

        if (const auto input = inputs.find(path); input != inputs.end())
            throw ToolError("the saved state " + state.getFullPathName() + " would overwrite the input " +
                            input->second.getFullPathName());

        if (const auto output = outputs.find(path); output != outputs.end())
            throw ToolError("the saved state " + state.getFullPathName() +
                            " would overwrite the output rendered from " + output->second.getFullPathName());
    }

    if (plugin.loadState)
        if (const auto output = outputs.find(canonicalPath(*plugin.loadState)); output != outputs.end())
            throw ToolError("the output rendered from " + output->second.getFullPathName() +
                            " would overwrite the state file " + plugin.loadState->getFullPathName());
}
} // namespace

std::vector<Job> planJobs(const Options& options, AudioFiles& files)
{
    const auto& output = *options.output;
    // A single input may go into an existing folder under its own name, e.g. input a.wav with
    // output out/ gives out/a.wav; otherwise the output path is the target itself.
    const bool intoFolder = options.inputs.size() > 1 || output.isDirectory();

    if (options.inputs.size() > 1 && !output.isDirectory())
        throw ToolError("with several inputs the last argument must be an existing folder: " +
                        output.getFullPathName());

    // Maps canonical path to file: inputs by the input itself, outputs by the input rendered or
    // drawn there.
    std::map<std::string, juce::File> inputs, outputs; // by canonical path

    for (const auto& input : options.inputs)
        inputs.emplace(canonicalPath(input), input);

    std::vector<Job> jobs;

    for (const auto& input : options.inputs)
    {
        juce::StringArray warnings;
        const auto reader = files.checkInput(input, warnings);
        checkLimiterRuns(input, reader->sampleRate);
        const auto target = intoFolder ? output.getChildFile(input.getFileName()) : output;
        const auto path = canonicalPath(target);

        checkOutputFolder(target);

        if (target.isDirectory())
            throw ToolError("cannot write " + target.getFullPathName() + ": it is a folder");

        // A target equal to any input is refused, and the message tells whether it is the job's
        // own input or another one.
        if (const auto overwritten = inputs.find(path); overwritten != inputs.end())
            throw ToolError("the output " + target.getFullPathName() +
                            (overwritten->second == input
                                 ? " is the input itself"
                                 : " would overwrite the input " + overwritten->second.getFullPathName()));

        // emplace keeps the earlier entry when the path is already present, so previous names the
        // first claimant.
        if (const auto [previous, added] = outputs.emplace(path, input); !added)
            throw ToolError(input.getFullPathName() + " and " + previous->second.getFullPathName() +
                            " would both be written to " + target.getFullPathName());

        Job job{input,
                target,
                files.chooseOutput(target, options.bits, depthOf(*reader), options.dither),
                (double)reader->lengthInSamples / reader->sampleRate,
                std::nullopt,
                warnings};

        if (options.plot)
        {
            // With several inputs the plot option is treated as a folder and each input gets its
            // stem plus .png, so a.wav and a.flac would both map to a.png.
            job.plot = options.inputs.size() > 1
                           ? options.plot->getChildFile(input.getFileNameWithoutExtension() + ".png")
                           : *options.plot;

            // Plots go into the outputs map too, so a plot clashing with another plot or with an
            // audio target is refused.
            if (const auto [previous, added] = outputs.emplace(canonicalPath(*job.plot), input); !added)
                throw ToolError(input.getFullPathName() + " and " + previous->second.getFullPathName() +
                                " would both be drawn to " + job.plot->getFullPathName());
        }

        jobs.push_back(job);
    }

    // Only now does outputs hold every audio and plot target of every job.
    checkStatePaths(options.plugin, inputs, outputs);
    return jobs;
}
} // namespace korvane::render
