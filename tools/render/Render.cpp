#include "Render.h"

#include "BackgroundMeter.h"
#include "HostedRender.h"
#include "ParameterGrid.h"
#include "Plot.h"

#include <atomic>
#include <future>

namespace korvane::render
{
namespace
{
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

// The unity render that a true-peak render's gain reduction is read against, on a thread of its
// own while the render itself goes on; `fill` must serve from that thread. A render that fails
// stops it at its next block.
class UnityRender
{
public:
    UnityRender(HostedLimiter& limiter, const Options& options, const juce::MemoryBlock* rawState,
                const EffectiveSettings& settings, double sampleRate, int numChannels, juce::int64 length,
                Fill fill)
    {
        if (!needsUnityRender(settings))
            return;

        energies = std::async(std::launch::async,
                              [&limiter, &options, rawState, settings, sampleRate, numChannels, length,
                               stop = stopped, fill = std::move(fill)]
                              {
                                  const auto stoppable =
                                      [&](juce::AudioBuffer<float>& block, juce::int64 position, int count)
                                  {
                                      if (stop->load())
                                          throw ToolError("stopped");

                                      fill(block, position, count);
                                  };

                                  return unlimitedEnergies(limiter, options, rawState, settings, sampleRate,
                                                           numChannels, length, stoppable);
                              });
    }

    ~UnityRender() { stopped->store(true); } // then the future waits for the thread

    // Waits for the energies; nothing when no unity render was needed.
    std::vector<double> result() { return energies.valid() ? energies.get() : std::vector<double>(); }

private:
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    std::future<std::vector<double>> energies;
};

void drawPlotOf(const FileReport& report, const RenderTimeline& timeline,
                const std::vector<float>& shortTermBefore, const std::vector<float>& shortTermAfter)
{
    if (!report.plot)
        return;

    PlotData data{report, timeline, shortTermBefore, shortTermAfter};
    onMessageThread([&] { writePlot(data, *report.plot); });
}

double secondsSince(double startedMs)
{
    return juce::jmax(1.0e-3, (juce::Time::getMillisecondCounterHiRes() - startedMs) / 1000.0);
}

// What a job is rendered with and into.
struct JobRender
{
    FileReport& report;
    const Job& job;
    const Options& options;
    HostedLimiter& limiter;
    const juce::MemoryBlock* rawState;
    FileProgress& progress;
    juce::AudioFormatReader& reader;
    OutputWriter& writer;

    void straight() const;
    void toTarget() const;
};

// Straight through, from the file to the file, in blocks. The input and the output are measured
// on threads of their own meanwhile, and a true-peak render's unity render runs beside it.
void JobRender::straight() const
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const int numChannels = report.numChannels;
    const double sampleRate = report.sampleRate;
    const juce::int64 length = report.numFrames;

    Instance instance(limiter, options.plugin, rawState, sampleRate, options.blockSize, numChannels);
    report.settings = instance.settings();
    report.state = instance.state();

    // The unity render reads the file through a reader of its own.
    Fill unityFill;

    if (needsUnityRender(report.settings))
    {
        std::shared_ptr<juce::AudioFormatReader> unityReader = AudioFiles().openInput(job.input);
        unityFill = [unityReader, fill = readFrom(*unityReader, job.input)](juce::AudioBuffer<float>& block,
                                                                            juce::int64 position, int count)
        { fill(block, position, count); };
    }

    UnityRender unity(limiter, options, rawState, report.settings, sampleRate, numChannels, length,
                      unityFill);

    BackgroundMeter before(numChannels, sampleRate), after(numChannels, sampleRate);
    RenderTimeline timeline(sampleRate, gainWithoutLimiting(report.settings));

    report.latencySamples = renderAligned(
        *instance.plugin, limiter.description().name, numChannels, length, options.blockSize,
        readFrom(reader, job.input),
        [&](const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
        {
            before.add(input, 0, input.getNumSamples());
            timeline.add(input, output);
            writer.write(output, 0, output.getNumSamples()); // rounds and dithers in place
            after.add(output, 0, output.getNumSamples());
        },
        [&](double fraction) { progress.update(fraction); });

    writer.commit(job.input);
    timeline.finish(unity.result());
    report.before = before.finish().result();
    report.after = after.finish().result();
    report.gainReduction = timeline.gainReduction();
    report.speed = (double)length / sampleRate / secondsSince(started);
    drawPlotOf(report, timeline, before.finish().shortTermHistory(), after.finish().shortTermHistory());
}

// With a target every render happens in memory, and only the one that meets it is written. Each
// pass's output is measured, as it will be written, on another thread while the pass renders;
// a true-peak render's unity render runs beside the whole search.
void JobRender::toTarget() const
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const int numChannels = report.numChannels;
    const double sampleRate = report.sampleRate;
    const juce::int64 length = report.numFrames;
    const int blockSize = options.blockSize;
    const auto& pluginName = limiter.description().name;

    juce::AudioBuffer<float> input(numChannels, (int)length);
    const auto readInput = readFrom(reader, job.input);

    progress.update(0.0, "reading");

    for (juce::int64 position = 0; position < length; position += blockSize)
    {
        const int count = (int)juce::jmin((juce::int64)blockSize, length - position);
        juce::AudioBuffer<float> block(input.getArrayOfWritePointers(), numChannels, (int)position, count);
        readInput(block, position, count);
    }

    // The user's level (for a ceiling alone) and output, as the plug-in holds them.
    EffectiveSettings asked;
    {
        Instance instance(limiter, options.plugin, rawState, sampleRate, blockSize, numChannels);
        asked = instance.settings();
    }

    if (!asked.enabled)
        throw ToolError("a target needs the plug-in enabled, but the state turns Enable off");

    // Every pass runs with these switches, whatever its level and output.
    EffectiveSettings passSwitches = asked;
    passSwitches.truePeak = asked.truePeak || options.target.truePeakMode;
    UnityRender unity(limiter, options, rawState, passSwitches, sampleRate, numChannels, length,
                      readFrom(input));

    LoudnessMeter before(numChannels, sampleRate);

    for (juce::int64 position = 0; position < length; position += blockSize)
        before.add(input, (int)position, (int)juce::jmin((juce::int64)blockSize, length - position));

    report.before = before.result();

    const GridSettings start{grid::levelStepAtOrBelow(asked.levelDb + 1.0e-4),
                             grid::outputStepAtOrBelow(asked.outputDb + 1.0e-4)};
    TargetSearch search(options.target, report.before, start);

    juce::AudioBuffer<float> rendered(numChannels, (int)length);
    std::unique_ptr<BackgroundMeter> after;
    constexpr double expectedPasses = 4.0;

    for (int passNumber = 1; auto grid = search.nextPass(); ++passNumber)
    {
        const auto passStarted = juce::Time::getMillisecondCounterHiRes();
        Instance instance(limiter, withGrid(options.plugin, *grid, options.target.truePeakMode), rawState,
                          sampleRate, blockSize, numChannels);
        const auto stage = "pass " + juce::String(passNumber);
        after = std::make_unique<BackgroundMeter>(numChannels, sampleRate, &job.format);

        // Handed to the meter in the slices it would cut the whole render into.
        int filled = 0, measured = 0;

        report.latencySamples = renderAligned(
            *instance.plugin, pluginName, numChannels, length, blockSize, readFrom(input),
            [&](const juce::AudioBuffer<float>&, juce::AudioBuffer<float>& output)
            {
                for (int channel = 0; channel < numChannels; ++channel)
                    rendered.copyFrom(channel, filled, output, channel, 0, output.getNumSamples());

                filled += output.getNumSamples();

                for (; filled - measured >= LoudnessMeter::sliceFrames;
                     measured += LoudnessMeter::sliceFrames)
                    after->add(rendered, measured, LoudnessMeter::sliceFrames);
            },
            [&](double fraction)
            { progress.update(juce::jmin(0.95, (passNumber - 1 + fraction) / expectedPasses), stage); });

        after->add(rendered, measured, filled - measured);

        report.settings = instance.settings();
        report.state = instance.state();
        search.record({*grid, after->finish().result(),
                       (juce::Time::getMillisecondCounterHiRes() - passStarted) / 1000.0});
    }

    const auto& last = search.passes().back();
    report.after = last.loudness;
    report.target =
        FileReport::TargetResult{options.target, search.passes(), secondsSince(started), search.shortfall()};

    // Measured before the writer rounds the samples in place.
    RenderTimeline timeline(sampleRate, gainWithoutLimiting(report.settings));
    timeline.add(input, rendered);
    timeline.finish(unity.result());
    report.gainReduction = timeline.gainReduction();

    writer.write(rendered, 0, rendered.getNumSamples());
    writer.commit(job.input);
    report.speed = (double)length * (double)search.passes().size() / sampleRate / secondsSince(started);
    drawPlotOf(report, timeline, before.shortTermHistory(), after->finish().shortTermHistory());
}
} // namespace

FileReport renderJob(const Job& job, const Options& options, HostedLimiter& limiter,
                     const juce::MemoryBlock* rawState, FileProgress& progress)
{
    AudioFiles files;
    auto reader = files.openInput(job.input);

    FileReport report;
    report.input = job.input;
    report.output = job.output;
    report.sampleRate = reader->sampleRate;
    report.numChannels = (int)reader->numChannels;
    report.numFrames = reader->lengthInSamples;
    report.format = job.format;
    report.plot = job.plot;
    report.warnings = job.warnings;

    OutputWriter writer(job.output, job.format, report.sampleRate, report.numChannels,
                        reader->metadataValues);

    const JobRender render{report, job, options, limiter, rawState, progress, *reader, writer};

    if (options.target.isSet())
        render.toTarget();
    else
        render.straight();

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
