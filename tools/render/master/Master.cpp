#include "master/Master.h"

#include "master/ParameterGrid.h"
#include "measure/BackgroundMeter.h"
#include "measure/Decibels.h"
#include "measure/UnlimitedOutput.h"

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

// What a true-peak render's gain reduction is read against: the plug-in's output without
// limiting, worked out in process on a thread of its own while the render itself goes on.
class UnityRender
{
public:
    UnityRender(const host::RenderSetup& setup, const host::EffectiveSettings& settings,
                const juce::AudioBuffer<float>& input, double sampleRate)
    {
        if (!host::needsUnityRender(settings))
            return;

        energies = std::async(std::launch::async,
                              [&input, sampleRate, blockSize = setup.blockSize]
                              {
                                  return measure::unlimitedEnergies(
                                      input, sampleRate, measure::RenderTimeline::framesPerWindow(sampleRate),
                                      blockSize);
                              });
    }

    // Waits for the energies; nothing when none were needed.
    std::vector<double> result() { return energies.valid() ? energies.get() : std::vector<double>(); }

private:
    std::future<std::vector<double>> energies;
};

double secondsSince(double startedMs)
{
    return juce::jmax(1.0e-3, (juce::Time::getMillisecondCounterHiRes() - startedMs) / 1000.0);
}

// One render of the whole input into `rendered`, its output measured as written on another
// thread meanwhile; `eachStretch` sees every stretch of input with the output it became.
struct RenderedPass
{
    int latencySamples = 0;
    host::EffectiveSettings settings;
    juce::MemoryBlock state;
    std::unique_ptr<measure::BackgroundMeter> after;
};

RenderedPass renderPass(const host::RenderSetup& setup, const host::PluginSettings& settings,
                        const files::InputAudio& input, const files::OutputFormat& asWritten,
                        juce::AudioBuffer<float>& rendered, const host::Sink& eachStretch,
                        const std::function<void(double)>& fractionDone)
{
    const int numChannels = input.info.numChannels;
    const double sampleRate = input.info.sampleRate;
    const juce::int64 length = input.samples.getNumSamples();

    host::Instance instance(setup, settings, sampleRate, numChannels);
    RenderedPass pass;
    pass.after = std::make_unique<measure::BackgroundMeter>(numChannels, sampleRate, &asWritten);

    // Handed to the meter in the slices it would cut the whole render into.
    int filled = 0, measured = 0;

    pass.latencySamples = host::renderAligned(
        *instance.plugin, setup.limiter.description().name, numChannels, length, setup.blockSize,
        host::readFrom(input.samples),
        [&](const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& output)
        {
            if (eachStretch)
                eachStretch(in, output);

            for (int channel = 0; channel < numChannels; ++channel)
                rendered.copyFrom(channel, filled, output, channel, 0, output.getNumSamples());

            filled += output.getNumSamples();

            for (; filled - measured >= measure::LoudnessMeter::sliceFrames;
                 measured += measure::LoudnessMeter::sliceFrames)
                pass.after->add(rendered, measured, measure::LoudnessMeter::sliceFrames);
        },
        fractionDone);

    pass.after->add(rendered, measured, filled - measured);
    pass.after->finish();
    pass.settings = instance.settings();
    pass.state = instance.state();
    return pass;
}

// The short-term history of a meter whose work is done.
std::vector<float> shortTermOf(measure::BackgroundMeter& meter)
{
    return meter.finish().shortTermHistory();
}
} // namespace

Mastered renderAsGiven(const host::RenderSetup& setup, const files::InputAudio& input,
                       const files::OutputFormat& asWritten, const Progress& progress)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const int numChannels = input.info.numChannels;
    const double sampleRate = input.info.sampleRate;
    const juce::int64 length = input.samples.getNumSamples();

    Mastered mastered;
    mastered.output.setSize(numChannels, (int)length);

    // The settings as the plug-in holds them decide the unity render and the timeline's gain.
    host::EffectiveSettings settings;
    {
        host::Instance instance(setup, setup.plugin, sampleRate, numChannels);
        settings = instance.settings();
    }

    UnityRender unity(setup, settings, input.samples, sampleRate);
    measure::BackgroundMeter before(numChannels, sampleRate);
    mastered.timeline = measure::RenderTimeline(sampleRate, gainWithoutLimiting(settings));

    auto pass = renderPass(
        setup, setup.plugin, input, asWritten, mastered.output,
        [&](const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& output)
        {
            before.add(in, 0, in.getNumSamples());
            mastered.timeline.add(in, output);
        },
        [&](double fraction) { progress(fraction, {}); });

    mastered.latencySamples = pass.latencySamples;
    mastered.settings = pass.settings;
    mastered.state = pass.state;
    mastered.timeline.finish(unity.result());
    mastered.before = before.finish().result();
    mastered.after = pass.after->finish().result();
    mastered.shortTermBefore = shortTermOf(before);
    mastered.shortTermAfter = shortTermOf(*pass.after);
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

    for (juce::int64 position = 0; position < length; position += measure::LoudnessMeter::sliceFrames)
        before.add(input.samples, (int)position,
                   (int)juce::jmin((juce::int64)measure::LoudnessMeter::sliceFrames, length - position));

    mastered.before = before.result();
    mastered.shortTermBefore = before.shortTermHistory();

    const GridSettings start{grid::levelStepAtOrBelow(asked.levelDb + 1.0e-4),
                             grid::outputStepAtOrBelow(asked.outputDb + 1.0e-4)};
    TargetSearch search(target, mastered.before, start);

    mastered.output.setSize(numChannels, (int)length);
    std::unique_ptr<measure::BackgroundMeter> after;
    constexpr double expectedPasses = 4.0;

    for (int passNumber = 1; auto grid = search.nextPass(); ++passNumber)
    {
        const auto passStarted = juce::Time::getMillisecondCounterHiRes();
        const auto stage = "pass " + juce::String(passNumber);
        auto pass = renderPass(
            setup, withGrid(setup.plugin, *grid, target.truePeakMode), input, asWritten, mastered.output, {},
            [&](double fraction)
            { progress(juce::jmin(0.95, (passNumber - 1 + fraction) / expectedPasses), stage); });

        mastered.latencySamples = pass.latencySamples;
        mastered.settings = pass.settings;
        mastered.state = pass.state;
        after = std::move(pass.after);
        search.record({*grid, after->finish().result(), secondsSince(passStarted)});
    }

    mastered.after = search.passes().back().loudness;
    mastered.shortTermAfter = shortTermOf(*after);
    mastered.target = TargetResult{target, search.passes(), secondsSince(started), search.shortfall()};

    mastered.timeline = measure::RenderTimeline(sampleRate, gainWithoutLimiting(mastered.settings));
    mastered.timeline.add(input.samples, mastered.output);
    mastered.timeline.finish(unity.result());
    mastered.speed = (double)length * (double)search.passes().size() / sampleRate / secondsSince(started);
    return mastered;
}
} // namespace korvane::render::master
