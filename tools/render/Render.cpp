#include "Render.h"

#include <filesystem>
#include <iostream>
#include <map>

namespace korvane::render
{
namespace
{
// The same file however it is named: links and relative parts resolved, also for an output
// that does not exist yet.
std::string canonicalPath(const juce::File& file)
{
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
    const bool intoFolder = options.inputs.size() > 1 || output.isDirectory();

    if (options.inputs.size() > 1 && !output.isDirectory())
        throw ToolError("with several inputs the last argument must be an existing folder: " +
                        output.getFullPathName());

    std::map<std::string, juce::File> inputs, outputs; // by canonical path

    for (const auto& input : options.inputs)
        inputs.emplace(canonicalPath(input), input);

    std::vector<Job> jobs;

    for (const auto& input : options.inputs)
    {
        const auto reader = files.openInput(input);
        const auto target = intoFolder ? output.getChildFile(input.getFileName()) : output;
        const auto path = canonicalPath(target);

        checkOutputFolder(target);

        if (target.isDirectory())
            throw ToolError("cannot write " + target.getFullPathName() + ": it is a folder");

        if (const auto overwritten = inputs.find(path); overwritten != inputs.end())
            throw ToolError("the output " + target.getFullPathName() +
                            (overwritten->second == input
                                 ? " is the input itself"
                                 : " would overwrite the input " + overwritten->second.getFullPathName()));

        if (const auto [previous, added] = outputs.emplace(path, input); !added)
            throw ToolError(input.getFullPathName() + " and " + previous->second.getFullPathName() +
                            " would both be written to " + target.getFullPathName());

        jobs.push_back(
            {input, target, files.chooseOutput(target, options.bits, depthOf(*reader), options.dither)});
    }

    checkStatePaths(options.plugin, inputs, outputs);
    return jobs;
}

Progress::Progress(bool shouldShow) : visible(shouldShow) {}

Progress::~Progress()
{
    clear();
}

void Progress::start(const juce::String& name)
{
    label = name;
    lastDrawn = 0;
}

void Progress::update(double fraction, double speed)
{
    const auto now = juce::Time::getMillisecondCounter();

    if (!visible || (fraction < 1.0 && drawn && now - lastDrawn < 100))
        return;

    constexpr int width = 30;
    const int filled = juce::jlimit(0, width, (int)(fraction * width));
    std::cerr << "\r" << label << " [" << std::string((size_t)filled, '#')
              << std::string((size_t)(width - filled), '-') << "] " << juce::roundToInt(fraction * 100.0)
              << "%  " << juce::roundToInt(speed) << "x real time " << std::flush;

    drawn = true;
    lastDrawn = now;
}

void Progress::clear()
{
    if (drawn)
        std::cerr << "\r\033[K" << std::flush;

    drawn = false;
}

FileReport renderJob(const Job& job, const Options& options, HostedLimiter& limiter,
                     const juce::MemoryBlock* rawState, AudioFiles& files, Progress& progress)
{
    juce::StringArray warnings;
    auto reader = files.openInput(job.input, &warnings);

    for (const auto& warning : warnings)
        std::cerr << "korvane-render: warning: " << warning << std::endl;

    const int numChannels = (int)reader->numChannels;
    const double sampleRate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;
    const int blockSize = options.blockSize;

    auto instance = limiter.instantiate(options.plugin, rawState, sampleRate, blockSize, numChannels);
    OutputWriter writer(job.output, job.format, sampleRate, numChannels, reader->metadataValues);
    LoudnessMeter before(numChannels, sampleRate), after(numChannels, sampleRate);

    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    juce::MidiBuffer midi;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto elapsedSeconds = [started]
    { return juce::jmax(1.0e-3, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0); };
    progress.start(job.input.getFileName());

    // The plug-in tells its latency for these settings once it has run: read it after the
    // first block. Its output is that many samples late, so that many samples of silence
    // follow the input, and as many output samples are dropped from the start.
    std::optional<int> latency;
    juce::int64 read = 0, produced = 0;

    if (length == 0)
        latency = HostedLimiter::reportedLatency(*instance);

    while (!latency || produced < length + *latency)
    {
        const int numSamples =
            latency ? (int)juce::jmin((juce::int64)blockSize, length + *latency - produced) : blockSize;
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), numChannels, numSamples);
        const int fromFile = (int)juce::jlimit((juce::int64)0, (juce::int64)numSamples, length - read);

        block.clear();

        if (fromFile > 0 && !reader->read(&block, 0, fromFile, read, true, true))
            throw ToolError("cannot read " + job.input.getFullPathName() + ": the file is damaged");

        before.add(block, 0, fromFile);
        read += fromFile;

        instance->processBlock(block, midi);
        midi.clear();

        const int reported = HostedLimiter::reportedLatency(*instance);

        if (!latency)
            latency = reported;
        else if (reported != *latency)
            throw ToolError(limiter.description().name + " changed its latency from " +
                            juce::String(*latency) + " to " + juce::String(reported) +
                            " samples during the render");

        // Output sample `produced + i` belongs at file position `produced + i - latency`.
        const auto keepFrom = juce::jmax(produced, (juce::int64)*latency);
        const auto keepTo = juce::jmin(produced + numSamples, length + *latency);

        if (keepTo > keepFrom)
        {
            const int start = (int)(keepFrom - produced), count = (int)(keepTo - keepFrom);
            writer.write(block, start, count);
            after.add(block, start, count);
        }

        produced += numSamples;

        const double total = (double)(length + *latency);
        progress.update(total > 0.0 ? (double)produced / total : 1.0,
                        (double)produced / sampleRate / elapsedSeconds());
    }

    writer.commit();
    progress.clear();

    FileReport report;
    report.input = job.input;
    report.output = job.output;
    report.sampleRate = sampleRate;
    report.numChannels = numChannels;
    report.numFrames = length;
    report.format = job.format;
    report.latencySamples = *latency;
    report.speed = (double)length / sampleRate / elapsedSeconds();
    report.before = before.result();
    report.after = after.result();
    return report;
}
} // namespace korvane::render
