#include "master/Master.h"

#include "master/ParameterGrid.h"
#include "measure/BackgroundMeter.h"
#include "measure/Decibels.h"

#include <atomic>
#include <future>

namespace korvane::render::master
{
namespace
{
// What the plug-in would do to the level without limiting.
double gainWithoutLimiting(const host::EffectiveSettings& settings)
{
    if (!settings.enabled || settings.bypass || settings.monitor)
        return 1.0;

    return measure::decibels::toGain(settings.levelDb + settings.outputDb);
}

// Settings for one render of the search: the user's, with level and output from the grid.
host::PluginSettings withGrid(host::PluginSettings settings, const GridSettings& grid, bool truePeak)
{
    settings.levelDb = grid::levelFromStep(grid.levelStep);
    settings.outputDb = grid::outputFromStep(grid.outputStep);
    settings.truePeak = settings.truePeak || truePeak;
    return settings;
}

// The unity render that a true-peak render's gain reduction is read against, on a thread of its
// own while the render itself goes on. A render that fails stops it at its next block.
class UnityRender
{
public:
    UnityRender(const host::RenderSetup& setup, const host::EffectiveSettings& settings,
                const juce::AudioBuffer<float>& input, double sampleRate)
    {
        if (!host::needsUnityRender(settings))
            return;

        energies = std::async(
            setup.threads > 1 ? std::launch::async : std::launch::deferred,
            [&setup, &input, settings, sampleRate, stop = stopped]
            {
                const auto fill = host::readFrom(input);
                const auto stoppable = [&](juce::AudioBuffer<float>& block, juce::int64 position, int count)
                {
                    if (stop->load())
                        throw ToolError("stopped");

                    fill(block, position, count);
                };

                return host::unlimitedEnergies(
                    setup, settings, sampleRate, input.getNumChannels(), input.getNumSamples(),
                    measure::RenderTimeline::framesPerWindow(sampleRate), stoppable);
            });
    }

    ~UnityRender() { stopped->store(true); } // then the future waits for the thread

    // Waits for the energies; nothing when no unity render was needed.
    std::vector<double> result() { return energies.valid() ? energies.get() : std::vector<double>(); }

private:
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    std::future<std::vector<double>> energies;
};

double secondsSince(double startedMs)
{
    return juce::jmax(1.0e-3, (juce::Time::getMillisecondCounterHiRes() - startedMs) / 1000.0);
}

// The plug-in's own continuous render of the whole input at one setting, its output measured in
// full as written, on another thread while the render goes on.
struct Continuous
{
    juce::AudioBuffer<float> output; // before rounding
    int latencySamples = 0;
    host::EffectiveSettings settings;
    juce::MemoryBlock state;
    measure::Loudness after;
    std::vector<float> shortTermAfter;
};

// `eachStretch` sees every stretch of input with the output it became.
Continuous renderContinuous(const host::RenderSetup& setup, const host::PluginSettings& settings,
                            const files::InputAudio& input, const files::OutputFormat& asWritten,
                            const host::Sink& eachStretch, const std::function<void(double)>& fractionDone)
{
    const int numChannels = input.info.numChannels;
    const double sampleRate = input.info.sampleRate;
    const juce::int64 length = input.samples.getNumSamples();

    host::Instance instance(setup, settings, sampleRate, numChannels);
    Continuous render;
    render.output.setSize(numChannels, (int)length);
    measure::BackgroundMeter after(numChannels, sampleRate, &asWritten, setup.threads > 1);

    // Handed to the meter in the slices it would cut the whole render into.
    int filled = 0, measured = 0;

    render.latencySamples = host::renderAligned(
        *instance.plugin, setup.limiter.description().name, numChannels, length, setup.blockSize,
        host::readFrom(input.samples),
        [&](const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& output)
        {
            if (eachStretch)
                eachStretch(in, output);

            for (int channel = 0; channel < numChannels; ++channel)
                render.output.copyFrom(channel, filled, output, channel, 0, output.getNumSamples());

            filled += output.getNumSamples();

            for (; filled - measured >= measure::LoudnessMeter::sliceFrames;
                 measured += measure::LoudnessMeter::sliceFrames)
                after.add(render.output, measured, measure::LoudnessMeter::sliceFrames);
        },
        fractionDone);

    after.add(render.output, measured, filled - measured);
    render.after = after.finish().result();
    render.shortTermAfter = after.finish().shortTermHistory();
    render.settings = instance.settings();
    render.state = instance.state();
    return render;
}

// Inputs shorter than this are rendered whole even for a probe: parts would save little.
constexpr double shortestSplitSeconds = 20.0;

// A probe: the input rendered in two parts at once, each part through an instance of its own.
// The second part starts early enough for the limiter to have settled by the seam (its release
// is at most a third of a second). Each part is measured as written; the loudness is gated over
// both parts' blocks as one programme, and the windows that span the seam are measured by the
// second part. Only the figures near the seam can differ from a continuous render's.
measure::Loudness renderProbe(const host::RenderSetup& setup, const host::PluginSettings& settings,
                              const files::InputAudio& input, const files::OutputFormat& asWritten,
                              const std::function<void(double)>& fractionDone)
{
    const int numChannels = input.info.numChannels;
    const double sampleRate = input.info.sampleRate;
    const juce::int64 length = input.samples.getNumSamples();
    const auto hop = (juce::int64)measure::LoudnessMeter::hopFramesAt(sampleRate);
    const juce::int64 seam = length / 2 / hop * hop;
    const auto preRoll = (juce::int64)(2.0 * sampleRate), postRoll = (juce::int64)(0.1 * sampleRate);

    struct Part
    {
        juce::int64 from, to;               // rendered
        juce::int64 measureFrom, measureTo; // measured
    };

    const Part parts[2] = {{0, juce::jmin(length, seam + postRoll), 0, seam},
                           {juce::jmax((juce::int64)0, seam - preRoll), length, seam - 3 * hop, length}};

    std::vector<std::unique_ptr<measure::LoudnessMeter>> meters;
    std::atomic<double> done[2] = {0.0, 0.0};

    for (int i = 0; i < 2; ++i)
        meters.push_back(std::make_unique<measure::LoudnessMeter>(numChannels, sampleRate));

    const auto renderPart = [&](int index)
    {
        const auto& part = parts[index];
        auto& meter = *meters[(size_t)index];
        files::Quantiser quantiser(asWritten, numChannels);
        host::Instance instance(setup, settings, sampleRate, numChannels);
        juce::int64 position = part.from;

        host::renderAligned(
            *instance.plugin, setup.limiter.description().name, numChannels, part.to - part.from,
            setup.blockSize,
            [&](juce::AudioBuffer<float>& block, juce::int64 at, int count)
            {
                for (int channel = 0; channel < numChannels; ++channel)
                    block.copyFrom(channel, 0, input.samples, channel, (int)(part.from + at), count);
            },
            [&](const juce::AudioBuffer<float>&, juce::AudioBuffer<float>& output)
            {
                const juce::int64 first = juce::jmax(position, part.measureFrom);
                const juce::int64 last = juce::jmin(position + output.getNumSamples(), part.measureTo);

                if (last > first)
                {
                    quantiser.round(output, (int)(first - position), (int)(last - first));
                    meter.add(output, (int)(first - position), (int)(last - first));
                }

                position += output.getNumSamples();
            },
            [&](double fraction)
            {
                done[index] = fraction;

                if (index == 0)
                    fractionDone(juce::jmin(done[0].load(), done[1].load()));
            });
    };

    auto second = std::async(std::launch::async, renderPart, 1);
    renderPart(0);
    second.get();

    const auto first = meters[0]->result(), latter = meters[1]->result();
    measure::Loudness loudness;
    loudness.integratedLufs =
        measure::LoudnessMeter::combinedIntegratedLufs({meters[0].get(), meters[1].get()});
    loudness.samplePeakDbfs = std::max(first.samplePeakDbfs, latter.samplePeakDbfs);
    loudness.truePeakDbtp = std::max(first.truePeakDbtp, latter.truePeakDbtp);
    loudness.oversampledPeakDbtp = std::max(first.oversampledPeakDbtp, latter.oversampledPeakDbtp);
    loudness.rangeLu = loudness.maxMomentaryLufs = loudness.maxShortTermLufs =
        -std::numeric_limits<double>::infinity();
    return loudness;
}

// The final render that meets the target, or the nearest one so far, kept to be written.
struct Kept
{
    std::optional<size_t> pass;
    Continuous render;
};
} // namespace

Mastered renderAsGiven(const host::RenderSetup& setup, const files::InputAudio& input,
                       const files::OutputFormat& asWritten, const Progress& progress)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const int numChannels = input.info.numChannels;
    const double sampleRate = input.info.sampleRate;
    const juce::int64 length = input.samples.getNumSamples();

    // The settings as the plug-in holds them decide the unity render and the timeline's gain.
    host::EffectiveSettings settings;
    {
        host::Instance instance(setup, setup.plugin, sampleRate, numChannels);
        settings = instance.settings();
    }

    UnityRender unity(setup, settings, input.samples, sampleRate);
    measure::BackgroundMeter before(numChannels, sampleRate, nullptr, setup.threads > 1);

    Mastered mastered;
    mastered.timeline = measure::RenderTimeline(sampleRate, gainWithoutLimiting(settings));

    auto render = renderContinuous(
        setup, setup.plugin, input, asWritten,
        [&](const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& output)
        {
            before.add(in, 0, in.getNumSamples());
            mastered.timeline.add(in, output);
        },
        [&](double fraction) { progress(fraction, {}); });

    mastered.output = std::move(render.output);
    mastered.latencySamples = render.latencySamples;
    mastered.settings = render.settings;
    mastered.state = render.state;
    mastered.timeline.finish(unity.result());
    mastered.before = before.finish().result();
    mastered.shortTermBefore = before.finish().shortTermHistory();
    mastered.after = render.after;
    mastered.shortTermAfter = std::move(render.shortTermAfter);
    mastered.speed = (double)length / sampleRate / secondsSince(started);
    return mastered;
}

Mastered renderToTarget(const host::RenderSetup& setup, const TargetRequest& target,
                        const files::InputAudio& input, const files::OutputFormat& asWritten,
                        const Progress& progress)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const int numChannels = input.info.numChannels;
    const double sampleRate = input.info.sampleRate;
    const juce::int64 length = input.samples.getNumSamples();

    // The user's level (for a ceiling alone) and output, as the plug-in holds them.
    host::EffectiveSettings asked;
    {
        host::Instance instance(setup, setup.plugin, sampleRate, numChannels);
        asked = instance.settings();
    }

    if (!asked.enabled)
        throw ToolError("a target needs the plug-in enabled, but the state turns Enable off");

    // Every pass runs with these switches, whatever its level and output.
    auto passSwitches = asked;
    passSwitches.truePeak = asked.truePeak || target.truePeakMode;
    UnityRender unity(setup, passSwitches, input.samples, sampleRate);

    Mastered mastered;
    measure::LoudnessMeter before(numChannels, sampleRate);
    before.add(input.samples, 0, (int)length);
    mastered.before = before.result();
    mastered.shortTermBefore = before.shortTermHistory();

    const GridSettings start{grid::levelStepAtOrBelow(asked.levelDb + 1.0e-4),
                             grid::outputStepAtOrBelow(asked.outputDb + 1.0e-4)};
    TargetSearch search(target, mastered.before, start);
    // Parts save time only where they run at once.
    const bool splits = setup.threads > 1 && (double)length / sampleRate >= shortestSplitSeconds;
    Kept kept;
    constexpr double expectedPasses = 3.0;

    for (int passNumber = 1; auto plan = search.nextPass(); ++passNumber)
    {
        const auto passStarted = juce::Time::getMillisecondCounterHiRes();
        const auto settings = withGrid(setup.plugin, plan->settings, target.truePeakMode);
        const auto kind = splits ? plan->kind : PassKind::final;
        const auto stage =
            juce::String(kind == PassKind::probe ? "probe " : "pass ") + juce::String(passNumber);
        const auto tell = [&](double fraction)
        { progress(juce::jmin(0.95, (passNumber - 1 + fraction) / expectedPasses), stage); };

        if (kind == PassKind::probe)
        {
            const auto loudness = renderProbe(setup, settings, input, asWritten, tell);
            search.record({plan->settings, kind, loudness, secondsSince(passStarted)});
            continue;
        }

        auto render = renderContinuous(setup, settings, input, asWritten, {}, tell);
        search.record({plan->settings, kind, render.after, secondsSince(passStarted)});

        // Only the render that the search would write now is kept.
        if (const auto chosen = search.chosenPass(); chosen && *chosen == search.passes().size() - 1)
            kept = {chosen, std::move(render)};
    }

    jassert(kept.pass.has_value());
    auto& render = kept.render;
    mastered.output = std::move(render.output);
    mastered.latencySamples = render.latencySamples;
    mastered.settings = render.settings;
    mastered.state = render.state;
    mastered.after = render.after;
    mastered.shortTermAfter = std::move(render.shortTermAfter);

    // Met when the file written holds what a delivery promises, however the search ended.
    const auto& written = search.passes()[*kept.pass].loudness;
    const bool holds =
        written.truePeakDbtp <= target.ceiling() && written.oversampledPeakDbtp <= target.ceiling() &&
        (!target.lufs || std::abs(written.integratedLufs - *target.lufs) <= TargetSearch::promisedTolerance);
    auto shortfall = holds ? juce::String() : search.shortfall();

    if (!holds && shortfall.isEmpty())
        shortfall = "not reached in " + juce::String((int)search.passes().size()) + " renders";

    mastered.target = TargetResult{target, search.passes(), *kept.pass, secondsSince(started), shortfall};

    mastered.timeline = measure::RenderTimeline(sampleRate, gainWithoutLimiting(mastered.settings));
    mastered.timeline.add(input.samples, mastered.output);
    mastered.timeline.finish(unity.result());
    mastered.speed = (double)length * (double)search.passes().size() / sampleRate / secondsSince(started);
    return mastered;
}
} // namespace korvane::render::master
