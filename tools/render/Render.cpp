#include "Render.h"

#include "ParameterGrid.h"
#include "Plot.h"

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
        const auto reader = files.checkInput(input);
        checkLimiterRuns(input, reader->sampleRate);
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

        Job job{input, target, files.chooseOutput(target, options.bits, depthOf(*reader), options.dither),
                (double)reader->lengthInSamples / reader->sampleRate, std::nullopt};

        if (options.plot)
        {
            job.plot = options.inputs.size() > 1
                           ? options.plot->getChildFile(input.getFileNameWithoutExtension() + ".png")
                           : *options.plot;

            if (const auto [previous, added] = outputs.emplace(canonicalPath(*job.plot), input); !added)
                throw ToolError(input.getFullPathName() + " and " + previous->second.getFullPathName() +
                                " would both be drawn to " + job.plot->getFullPathName());
        }

        jobs.push_back(job);
    }

    checkStatePaths(options.plugin, inputs, outputs);
    return jobs;
}

namespace
{
using Fill = std::function<void(juce::AudioBuffer<float>& block, juce::int64 position, int count)>;
using Sink = std::function<void(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)>;

// A plug-in instance made and destroyed on the message thread, as the VST3 hosting wants.
struct Instance
{
    Instance(HostedLimiter& limiter, const PluginSettings& settings, const juce::MemoryBlock* rawState,
             double sampleRate, int blockSize, int numChannels)
    {
        onMessageThread(
            [&] { plugin = limiter.instantiate(settings, rawState, sampleRate, blockSize, numChannels); });
    }

    ~Instance()
    {
        onMessageThread([this] { plugin.reset(); });
    }

    EffectiveSettings settings()
    {
        EffectiveSettings effective;
        onMessageThread([&] { effective = HostedLimiter::readSettings(*plugin); });
        return effective;
    }

    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        onMessageThread([&] { block = HostedLimiter::saveRawState(*plugin); });
        return block;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Runs `length` frames through the instance and hands each stretch of output to `sink`
// together with the input that made it. The plug-in tells its latency for these settings once
// it has run: it is read after the first block. Its output is that many samples late, so that
// many samples of silence follow the input, and as many output samples are dropped from the
// start. Returns the latency.
int renderAligned(juce::AudioPluginInstance& instance, const juce::String& pluginName, int numChannels,
                  juce::int64 length, int blockSize, const Fill& fill, const Sink& sink,
                  const std::function<void(double)>& fractionDone)
{
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    juce::MidiBuffer midi;

    // Input not yet matched by output, from the next file position to be delivered on.
    std::vector<std::vector<float>> pending((size_t)numChannels);
    std::vector<float*> pendingPointers((size_t)numChannels);

    std::optional<int> latency;
    juce::int64 read = 0, produced = 0;

    if (length == 0)
        latency = HostedLimiter::reportedLatency(instance);

    while (!latency || produced < length + *latency)
    {
        const int numSamples =
            latency ? (int)juce::jmin((juce::int64)blockSize, length + *latency - produced) : blockSize;
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), numChannels, numSamples);
        const int fromFile = (int)juce::jlimit((juce::int64)0, (juce::int64)numSamples, length - read);

        block.clear();

        if (fromFile > 0)
            fill(block, read, fromFile);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float* samples = block.getReadPointer(channel);
            pending[(size_t)channel].insert(pending[(size_t)channel].end(), samples, samples + fromFile);
        }

        read += fromFile;

        instance.processBlock(block, midi);
        midi.clear();

        const int reported = HostedLimiter::reportedLatency(instance);

        if (!latency)
            latency = reported;
        else if (reported != *latency)
            throw ToolError(pluginName + " changed its latency from " + juce::String(*latency) + " to " +
                            juce::String(reported) + " samples during the render");

        // Output sample `produced + i` belongs at file position `produced + i - latency`.
        const auto keepFrom = juce::jmax(produced, (juce::int64)*latency);
        const auto keepTo = juce::jmin(produced + numSamples, length + *latency);

        if (keepTo > keepFrom)
        {
            const int start = (int)(keepFrom - produced), count = (int)(keepTo - keepFrom);

            for (int channel = 0; channel < numChannels; ++channel)
                pendingPointers[(size_t)channel] = pending[(size_t)channel].data();

            const juce::AudioBuffer<float> input(pendingPointers.data(), numChannels, count);
            juce::AudioBuffer<float> output(block.getArrayOfWritePointers(), numChannels, start, count);
            sink(input, output);

            for (auto& samples : pending)
                samples.erase(samples.begin(), samples.begin() + count);
        }

        produced += numSamples;
        const double total = (double)(length + *latency);
        fractionDone(total > 0.0 ? (double)produced / total : 1.0);
    }

    return *latency;
}

// Reads the file's frames in blocks, as far as its reader says it has them.
Fill readFrom(juce::AudioFormatReader& reader, const juce::File& file)
{
    return [&reader, file](juce::AudioBuffer<float>& block, juce::int64 position, int count)
    {
        if (!reader.read(&block, 0, count, position, true, true))
            throw ToolError("cannot read " + file.getFullPathName() + ": the file is damaged");
    };
}

Fill readFrom(const juce::AudioBuffer<float>& audio)
{
    return [&audio](juce::AudioBuffer<float>& block, juce::int64 position, int count)
    {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            block.copyFrom(channel, 0, audio, channel, (int)position, count);
    };
}

// The samples as the output file will hold them (rounded, and dithered at 16 bits), made the
// same way the writer makes them, so that what is measured is what gets written.
juce::AudioBuffer<float> asWritten(const juce::AudioBuffer<float>& audio, const OutputFormat& format)
{
    juce::AudioBuffer<float> written(audio);

    if (format.isFloat)
        return written;

    Quantiser quantiser(format.bits, format.dither, written.getNumChannels());

    for (int channel = 0; channel < written.getNumChannels(); ++channel)
    {
        float* samples = written.getWritePointer(channel);

        for (int i = 0; i < written.getNumSamples(); ++i)
            quantiser.quantise(samples[i], channel);
    }

    return written;
}

// What the plug-in would do to the level without limiting.
double gainWithoutLimiting(const EffectiveSettings& settings)
{
    if (!settings.enabled || settings.bypass || settings.monitor)
        return 1.0;

    return decibels::toGain(settings.levelDb + settings.outputDb);
}

// Settings for one render of the search: the user's, with level and output from the grid.
PluginSettings withGrid(PluginSettings settings, const GridSettings& grid, bool truePeak)
{
    settings.levelDb = grid::levelFromStep(grid.levelStep);
    settings.outputDb = grid::outputFromStep(grid.outputStep);
    settings.truePeak = settings.truePeak || truePeak;
    return settings;
}

// In true-peak mode, the energy per timeline window of what the plug-in puts out when it does
// not limit: the input 60 dB down, so that nothing reaches the limiter, at level and output 0 dB,
// brought back up. Elsewhere nothing: the input itself serves.
std::vector<double> unlimitedEnergies(HostedLimiter& limiter, const Options& options,
                                      const juce::MemoryBlock* rawState, const EffectiveSettings& settings,
                                      double sampleRate, int numChannels, juce::int64 length,
                                      const Fill& fill)
{
    if (!settings.truePeak || !settings.enabled || settings.bypass)
        return {};

    constexpr float down = 0.001f;
    auto unity = options.plugin;
    unity.levelDb = 0.0;
    unity.outputDb = 0.0;
    unity.truePeak = true;

    Instance instance(limiter, unity, rawState, sampleRate, options.blockSize, numChannels);
    const int windowFrames = RenderTimeline::framesPerWindow(sampleRate);
    std::vector<double> energies;
    double sum = 0.0;
    int framesInWindow = 0;

    renderAligned(
        *instance.plugin, limiter.description().name, numChannels, length, options.blockSize,
        [&](juce::AudioBuffer<float>& block, juce::int64 position, int count)
        {
            fill(block, position, count);
            block.applyGain(0, count, down);
        },
        [&](const juce::AudioBuffer<float>&, juce::AudioBuffer<float>& output)
        {
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                for (int channel = 0; channel < numChannels; ++channel)
                    sum += juce::square((double)output.getSample(channel, i) / down);

                if (++framesInWindow == windowFrames)
                {
                    energies.push_back(sum);
                    sum = 0.0;
                    framesInWindow = 0;
                }
            }
        },
        [](double) {});

    if (framesInWindow > 0)
        energies.push_back(sum);

    return energies;
}

void drawPlotOf(const FileReport& report, const RenderTimeline& timeline,
                const std::vector<float>& shortTermBefore, const std::vector<float>& shortTermAfter)
{
    if (!report.plot)
        return;

    PlotData data{report, timeline, shortTermBefore, shortTermAfter};
    onMessageThread([&] { writePlot(data, *report.plot); });
}
} // namespace

FileReport renderJob(const Job& job, const Options& options, HostedLimiter& limiter,
                     const juce::MemoryBlock* rawState, FileProgress& progress)
{
    AudioFiles files;
    auto reader = files.openInput(job.input);
    const int numChannels = (int)reader->numChannels;
    const double sampleRate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;
    const int blockSize = options.blockSize;
    const auto& pluginName = limiter.description().name;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto elapsedSeconds = [started]
    { return juce::jmax(1.0e-3, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0); };

    FileReport report;
    report.input = job.input;
    report.output = job.output;
    report.sampleRate = sampleRate;
    report.numChannels = numChannels;
    report.numFrames = length;
    report.format = job.format;
    report.plot = job.plot;

    OutputWriter writer(job.output, job.format, sampleRate, numChannels, reader->metadataValues);
    LoudnessMeter before(numChannels, sampleRate);

    if (!options.target.isSet())
    {
        // Straight through, from the file to the file, in blocks.
        Instance instance(limiter, options.plugin, rawState, sampleRate, blockSize, numChannels);
        report.settings = instance.settings();
        report.state = instance.state();

        LoudnessMeter after(numChannels, sampleRate);
        RenderTimeline timeline(sampleRate, gainWithoutLimiting(report.settings),
                                unlimitedEnergies(limiter, options, rawState, report.settings, sampleRate,
                                                  numChannels, length, readFrom(*reader, job.input)));

        report.latencySamples = renderAligned(
            *instance.plugin, pluginName, numChannels, length, blockSize, readFrom(*reader, job.input),
            [&](const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
            {
                before.add(input, 0, input.getNumSamples());
                timeline.add(input, output);
                writer.write(output, 0, output.getNumSamples()); // rounds and dithers in place
                after.add(output, 0, output.getNumSamples());
            },
            [&](double fraction) { progress.update(fraction); });

        writer.commit(job.input);
        timeline.finish();
        report.speed = (double)length / sampleRate / elapsedSeconds();
        report.before = before.result();
        report.after = after.result();
        report.gainReduction = timeline.gainReduction();
        drawPlotOf(report, timeline, before.shortTermHistory(), after.shortTermHistory());
        return report;
    }

    // With a target every render happens in memory, and only the one that meets it is written.
    juce::AudioBuffer<float> input(numChannels, (int)length);
    const auto readInput = readFrom(*reader, job.input);

    progress.update(0.0, "reading");

    for (juce::int64 position = 0; position < length; position += blockSize)
    {
        const int count = (int)juce::jmin((juce::int64)blockSize, length - position);
        juce::AudioBuffer<float> block(input.getArrayOfWritePointers(), numChannels, (int)position, count);
        readInput(block, position, count);
        before.add(block, 0, count);
    }

    report.before = before.result();

    // The user's level (for a ceiling alone) and output, as the plug-in holds them.
    EffectiveSettings asked;
    {
        Instance instance(limiter, options.plugin, rawState, sampleRate, blockSize, numChannels);
        asked = instance.settings();
    }

    if (!asked.enabled)
        throw ToolError("a target needs the plug-in enabled, but the state turns Enable off");

    const GridSettings start{grid::levelStepAtOrBelow(asked.levelDb + 1.0e-4),
                             grid::outputStepAtOrBelow(asked.outputDb + 1.0e-4)};
    TargetSearch search(options.target, report.before, start);

    juce::AudioBuffer<float> rendered(numChannels, (int)length);
    std::unique_ptr<LoudnessMeter> after;
    constexpr double expectedPasses = 4.0;

    for (int passNumber = 1; auto grid = search.nextPass(); ++passNumber)
    {
        const auto passStarted = juce::Time::getMillisecondCounterHiRes();
        Instance instance(limiter, withGrid(options.plugin, *grid, options.target.truePeakMode), rawState,
                          sampleRate, blockSize, numChannels);
        const auto stage = "pass " + juce::String(passNumber);

        report.latencySamples = renderAligned(
            *instance.plugin, pluginName, numChannels, length, blockSize, readFrom(input),
            [&, filled = 0](const juce::AudioBuffer<float>&, juce::AudioBuffer<float>& output) mutable
            {
                for (int channel = 0; channel < numChannels; ++channel)
                    rendered.copyFrom(channel, filled, output, channel, 0, output.getNumSamples());

                filled += output.getNumSamples();
            },
            [&](double fraction)
            { progress.update(juce::jmin(0.95, (passNumber - 1 + fraction) / expectedPasses), stage); });

        after = std::make_unique<LoudnessMeter>(numChannels, sampleRate);
        const auto written = asWritten(rendered, job.format);
        after->add(written, 0, written.getNumSamples());

        report.settings = instance.settings();
        report.state = instance.state();
        search.record(
            {*grid, after->result(), (juce::Time::getMillisecondCounterHiRes() - passStarted) / 1000.0});
    }

    const auto& last = search.passes().back();
    report.after = last.loudness;
    report.target =
        FileReport::TargetResult{options.target, search.passes(), elapsedSeconds(), search.shortfall()};

    // Measured before the writer rounds the samples in place.
    RenderTimeline timeline(sampleRate, gainWithoutLimiting(report.settings),
                            unlimitedEnergies(limiter, options, rawState, report.settings, sampleRate,
                                              numChannels, length, readFrom(input)));
    timeline.add(input, rendered);
    timeline.finish();
    report.gainReduction = timeline.gainReduction();

    writer.write(rendered, 0, rendered.getNumSamples());
    writer.commit(job.input);
    report.speed = (double)length * (double)search.passes().size() / sampleRate / elapsedSeconds();
    drawPlotOf(report, timeline, before.shortTermHistory(), after->shortTermHistory());
    return report;
}

Loudness analyseFile(const juce::File& file, FileProgress& progress)
{
    AudioFiles files;
    auto reader = files.openInput(file);
    const int numChannels = (int)reader->numChannels;
    const juce::int64 length = reader->lengthInSamples;
    constexpr int blockSize = 65536;

    LoudnessMeter meter(numChannels, reader->sampleRate);
    juce::AudioBuffer<float> block(numChannels, blockSize);
    const auto read = readFrom(*reader, file);

    for (juce::int64 position = 0; position < length; position += blockSize)
    {
        const int count = (int)juce::jmin((juce::int64)blockSize, length - position);
        read(block, position, count);
        meter.add(block, 0, count);
        progress.update((double)(position + count) / (double)length);
    }

    return meter.result();
}
} // namespace korvane::render
