#include "master/Master.h"

#include "master/LimitedStretches.h"
#include "master/ParameterGrid.h"
#include "measure/BackgroundMeter.h"
#include "measure/Decibels.h"
#include "measure/DecisionMeter.h"
#include "measure/Interleaved.h"
#include "measure/UnlimitedOutput.h"

#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <utility>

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

// Runs `work` on a thread of its own where the run has cores to spare, and otherwise when its
// result is asked for. `inIdleTime`: the thread yields to the run's other threads (Linux takes a
// thread's id for its niceness), for work that only the report needs and that can wait until the
// output is written.
template <typename Work> auto inBackground(const host::RenderSetup& setup, bool inIdleTime, Work work)
{
    if (setup.threads <= 1)
        return std::async(std::launch::deferred, std::move(work));

    return std::async(std::launch::async,
                      [inIdleTime, work = std::move(work)]
                      {
                          if (inIdleTime)
                              setpriority(PRIO_PROCESS, (id_t)gettid(), 19);

                          return work();
                      });
}

// What a true-peak render's gain reduction is read against: the plug-in's output without
// limiting, worked out in process on a thread of its own while the render itself goes on. It
// does not depend on the level or the output, so a search can have it worked out while it runs.
class UnlimitedOutput
{
public:
    // Started at once where `expected` (in idle time where `inIdleTime`), and otherwise worked out
    // when a render turns out to need it.
    UnlimitedOutput(const host::RenderSetup& setup, bool expected, const juce::AudioBuffer<float>& audio,
                    double rate, bool inIdleTime = false)
        : input(audio), sampleRate(rate), blockSize(setup.blockSize)
    {
        if (expected)
            energies = inBackground(setup, inIdleTime, [this] { return workOut(); });
    }

    // The energies a render with these settings is read against; nothing when it needs none.
    std::vector<double> resultFor(const host::EffectiveSettings& settings)
    {
        if (!host::needsUnityRender(settings))
            return {};

        return energies.valid() ? energies.get() : workOut();
    }

private:
    std::vector<double> workOut() const
    {
        return measure::unlimitedEnergies(input, sampleRate,
                                          measure::RenderTimeline::framesPerWindow(sampleRate), blockSize);
    }

    const juce::AudioBuffer<float>& input;
    const double sampleRate;
    const int blockSize;
    std::future<std::vector<double>> energies; // last: its thread, if any, ends before the rest
};
} // namespace

// What the report still needs of a master, being worked out in the background.
class PendingReport
{
public:
    PendingReport(std::unique_ptr<UnlimitedOutput> unlimited, std::future<double> inputOversampledPeak)
        : unity(std::move(unlimited)), inputPeak(std::move(inputOversampledPeak))
    {
    }

    void finish(Mastered& mastered)
    {
        mastered.before.oversampledPeakDbtp = inputPeak.get();
        mastered.timeline.finish(unity->resultFor(mastered.settings));
    }

private:
    std::unique_ptr<UnlimitedOutput> unity;
    std::future<double> inputPeak;
};

namespace
{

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
    std::unique_ptr<measure::BackgroundMeter> meter; // kept: an album is gated over every track's blocks
    measure::Loudness after;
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
    render.meter =
        std::make_unique<measure::BackgroundMeter>(numChannels, sampleRate, &asWritten, setup.threads > 1);
    auto& after = *render.meter;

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
    render.settings = instance.settings();
    render.state = instance.state();
    return render;
}

// Runs `work` for every index, at most `threads` at once; the first failure comes back once
// every started one has ended.
void forEachAtOnce(size_t count, int threads, const std::function<void(size_t)>& work)
{
    std::atomic<size_t> nextIndex{0};
    std::vector<std::future<void>> workers;

    const auto take = [&]
    {
        for (size_t index; (index = nextIndex++) < count;)
            work(index);
    };

    for (int i = 1; i < juce::jmin(threads, (int)count); ++i)
        workers.push_back(std::async(std::launch::async, take));

    std::exception_ptr failure;

    try
    {
        take();
    }
    catch (...)
    {
        failure = std::current_exception();
        nextIndex = count;
    }

    for (auto& worker : workers)
    {
        try
        {
            worker.get();
        }
        catch (...)
        {
            if (!failure)
                failure = std::current_exception();
        }
    }

    if (failure)
        std::rethrow_exception(failure);
}

// What the tracks share out of the cores a file's work may use.
host::RenderSetup perTrack(const host::RenderSetup& setup, size_t numTracks)
{
    auto shared = setup;
    shared.threads = juce::jmax(1, setup.threads / juce::jmax(1, juce::jmin(setup.threads, (int)numTracks)));
    return shared;
}

// One continuous render of every track at the same settings, as one programme.
struct Programme
{
    std::vector<Continuous> tracks;
    measure::Loudness loudness; // over every track together
};

measure::Loudness programmeLoudness(const std::vector<measure::LoudnessMeter*>& meters)
{
    return meters.size() == 1 ? meters.front()->result() : measure::LoudnessMeter::combined(meters);
}

Programme renderProgramme(const host::RenderSetup& setup, const host::PluginSettings& settings,
                          const std::vector<const files::InputAudio*>& inputs,
                          const std::vector<files::OutputFormat>& asWritten,
                          const std::function<void(double)>& fractionDone)
{
    Programme programme;
    programme.tracks.resize(inputs.size());
    const auto shared = perTrack(setup, inputs.size());
    std::vector<std::atomic<double>> done(inputs.size());

    forEachAtOnce(inputs.size(), setup.threads,
                  [&](size_t index)
                  {
                      programme.tracks[index] =
                          renderContinuous(shared, settings, *inputs[index], asWritten[index], {},
                                           [&](double fraction)
                                           {
                                               done[index] = fraction;
                                               double sum = 0.0;

                                               for (const auto& part : done)
                                                   sum += part;

                                               if (index == 0)
                                                   fractionDone(sum / (double)done.size());
                                           });
                  });

    std::vector<measure::LoudnessMeter*> meters;

    for (auto& track : programme.tracks)
        meters.push_back(&track.meter->finish());

    programme.loudness = programmeLoudness(meters);
    return programme;
}

// The ceiling comes down by a codec's overshoot and this much more: the codec's errors move a
// little with the master they encode.
constexpr double codecMarginDb = 0.15;

// Inputs shorter than this are rendered whole even for a probe: parts would save little.
constexpr double shortestSplitSeconds = 20.0;

// A probe renders only the stretches where the limiter may work when they come to less than this
// share of the input; otherwise it renders the input in parts at once.
constexpr double mostRenderedShare = 0.5;

// How a probe gets its output of the whole input.
struct ProbeWay
{
    enum class Kind
    {
        stretches,
        parts,
        none // as dear as a final: render a final instead
    };

    Kind kind = Kind::none;
    std::vector<Stretch> stretches;
    juce::int64 preRoll = 0;
    double share = 1.0; // of the input's frames rendered
};

// The look-ahead, and the longest attack, before a stretch near full scale.
constexpr double lookAheadSeconds = 0.030, attackSeconds = 0.005;

ProbeWay chooseProbe(const LimitedStretches& map, const host::EffectiveSettings& settings, double sampleRate,
                     bool partsAllowed)
{
    ProbeWay way;

    if (settings.enabled && !settings.monitor && !settings.bypass)
    {
        // The release covers 99 % of its way in its time; three times as long leaves a millionth.
        // Auto Softness Control reads a 300 ms RMS window, which the pre-roll fills first.
        const double releaseSeconds = (330.0 * settings.softnessPercent / 100.0 + 0.2) / 1000.0;
        const auto frames = [sampleRate](double seconds)
        { return (juce::int64)std::ceil(seconds * sampleRate); };
        way.preRoll = frames(settings.autoSoftness ? 0.4 : 0.1);
        way.stretches = map.at(settings.levelDb, frames(lookAheadSeconds + attackSeconds),
                               frames(lookAheadSeconds + 3.0 * releaseSeconds + 0.02), way.preRoll);
        juce::int64 rendered = 0;

        for (const auto& stretch : way.stretches)
            rendered += stretch.to - stretch.from + way.preRoll;

        way.share = (double)rendered / (double)juce::jmax((juce::int64)1, map.length());

        if (way.share < mostRenderedShare)
        {
            way.kind = ProbeWay::Kind::stretches;
            return way;
        }
    }

    way.kind = partsAllowed ? ProbeWay::Kind::parts : ProbeWay::Kind::none;
    way.stretches.clear();
    return way;
}

// Frames of the input rendered, and the frames of them kept: the limiter settles before them and
// sees what follows them through its look-ahead.
struct RenderRange
{
    Stretch rendered, kept;
};

// Renders each of `ranges` through one instance, one after the other, into `output` at the same
// frames; `keptPeak`, where given, reads the frames kept of each as soon as they are in.
void renderRanges(const host::RenderSetup& setup, const host::PluginSettings& settings,
                  const files::InputAudio& input, const std::vector<RenderRange>& ranges,
                  juce::AudioBuffer<float>& output, measure::OversampledPeak* keptPeak,
                  const std::function<void(double)>& fractionDone)
{
    const int numChannels = input.info.numChannels;
    std::vector<const float*> keptChannels;
    host::Instance instance(setup, settings, input.info.sampleRate, numChannels);
    juce::int64 total = 0, done = 0;

    for (const auto& [range, kept] : ranges)
        total += range.to - range.from;

    for (const auto& [range, kept] : ranges)
    {
        juce::int64 position = range.from;

        host::renderAligned(
            *instance.plugin, setup.limiter.description().name, numChannels, range.to - range.from,
            setup.blockSize,
            [&](juce::AudioBuffer<float>& block, juce::int64 at, int count)
            {
                for (int channel = 0; channel < numChannels; ++channel)
                    block.copyFrom(channel, 0, input.samples, channel, (int)(range.from + at), count);
            },
            [&](const juce::AudioBuffer<float>&, juce::AudioBuffer<float>& rendered)
            {
                const auto first = juce::jmax(position, kept.from);
                const auto last = juce::jmin(position + rendered.getNumSamples(), kept.to);

                for (int channel = 0; channel < numChannels && last > first; ++channel)
                    output.copyFrom(channel, (int)first, rendered, channel, (int)(first - position),
                                    (int)(last - first));

                position += rendered.getNumSamples();
            },
            [&](double fraction)
            { fractionDone(((double)done + fraction * (double)(range.to - range.from)) / (double)total); });

        done += range.to - range.from;

        if (keptPeak != nullptr && kept.to > kept.from)
            keptPeak->add(measure::channelsFrom(output, (int)kept.from, keptChannels),
                          (size_t)(kept.to - kept.from));
    }
}

// A probe's output of the whole input, and where it was rendered by stretches, their eight-times
// peak.
struct ProbeOutput
{
    juce::AudioBuffer<float> samples;
    double stretchesPeakDbtp = -std::numeric_limits<double>::infinity();
};

// A probe's output of the whole input, in two halves at once. In parts, each half is rendered
// through an instance of its own, the second from early enough for the limiter to have settled
// by the seam (its release is at most a third of a second). By stretches, the output is the
// input times the plug-in's gains, with the stretches near full scale rendered over it, each
// from a pre-roll that settles the limiter; the stretches are shared out between the halves,
// and each half reads the peak of its own as it renders them.
ProbeOutput renderProbeOutput(const host::RenderSetup& setup, const host::PluginSettings& settings,
                              const host::EffectiveSettings& effective, const files::InputAudio& input,
                              const ProbeWay& way, const std::function<void(double)>& fractionDone)
{
    const int numChannels = input.info.numChannels;
    const juce::int64 length = input.samples.getNumSamples();
    ProbeOutput output;
    output.samples.setSize(numChannels, (int)length);
    std::vector<RenderRange> halves[2];
    const bool byStretches = way.kind == ProbeWay::Kind::stretches;

    // Each half writes its own frames through a view of its own.
    auto* const* channels = output.samples.getArrayOfWritePointers();

    if (way.kind == ProbeWay::Kind::parts)
    {
        const auto seam = length / 2;
        const auto preRoll = (juce::int64)(2.0 * input.info.sampleRate);
        const auto postRoll = (juce::int64)(0.1 * input.info.sampleRate);
        halves[0].push_back({{0, juce::jmin(length, seam + postRoll)}, {0, seam}});
        halves[1].push_back({{juce::jmax((juce::int64)0, seam - preRoll), length}, {seam, length}});
    }
    else
    {
        const double gain = gainWithoutLimiting(effective);
        forEachAtOnce(2, setup.threads,
                      [&](size_t half)
                      {
                          const auto from = half == 0 ? 0 : length / 2, to = half == 0 ? length / 2 : length;

                          for (int channel = 0; channel < numChannels; ++channel)
                          {
                              const float* in = input.samples.getReadPointer(channel);
                              float* out = channels[channel];

                              // The plug-in takes samples that are not finite for silence.
                              for (juce::int64 i = from; i < to; ++i)
                                  out[i] = std::isfinite(in[i]) ? (float)((double)in[i] * gain) : 0.0f;
                          }
                      });

        juce::int64 total = 0, shared = 0;

        for (const auto& stretch : way.stretches)
            total += stretch.to - stretch.from;

        for (const auto& stretch : way.stretches)
        {
            const auto from = juce::jmax((juce::int64)0, stretch.from - way.preRoll);
            halves[shared * 2 < total ? 0 : 1].push_back({{from, stretch.to}, stretch});
            shared += stretch.to - stretch.from;
        }
    }

    std::atomic<double> done[2] = {0.0, 0.0};
    double peaks[2] = {output.stretchesPeakDbtp, output.stretchesPeakDbtp};
    forEachAtOnce(2, setup.threads,
                  [&](size_t half)
                  {
                      if (halves[half].empty())
                      {
                          done[half] = 1.0;
                          return;
                      }

                      std::optional<measure::OversampledPeak> peak;

                      if (byStretches)
                          peak.emplace(numChannels, input.info.sampleRate);

                      juce::AudioBuffer<float> view(channels, numChannels, (int)length);
                      renderRanges(setup, settings, input, halves[half], view, peak ? &*peak : nullptr,
                                   [&, half](double fraction)
                                   {
                                       done[half] = fraction;

                                       if (half == 0)
                                           fractionDone((done[0].load() + done[1].load()) / 2.0);
                                   });

                      if (peak)
                          peaks[half] = peak->peakDbtp();
                  });

    output.stretchesPeakDbtp = std::max(peaks[0], peaks[1]);
    return output;
}

// A probe's figures, of its output before it is rounded as written (which moves neither by a
// measurable amount): the loudness gated over two halves measured at once as one programme (the
// windows that span the seam measured by the second), and the stricter eight-times peak. Only the
// figures near the seam can differ from a continuous render's. By stretches, the peak is the
// stretches' own: elsewhere the output stays over 3 dB under full scale before the trim. Where
// there are none, the output is the input times the gains, and so is its peak
// (`unlimitedPeakDbtp`: in target mode the input's four-times peak, its eight-times peak being
// left to idle time).
measure::Loudness measureProbe(const ProbeOutput& output, double sampleRate, int threads, const ProbeWay& way,
                               double unlimitedPeakDbtp)
{
    const auto& samples = output.samples;
    const int numChannels = samples.getNumChannels();
    const juce::int64 length = samples.getNumSamples();
    const auto hop = (juce::int64)measure::LoudnessMeter::hopFramesAt(sampleRate);
    const juce::int64 seam = length / 2 / hop * hop;
    const bool halved = seam >= 4 * hop;
    const Stretch measured[2] = {{0, halved ? seam : length}, {halved ? seam - 3 * hop : length, length}};
    const bool byStretches = way.kind == ProbeWay::Kind::stretches;
    std::unique_ptr<measure::DecisionMeter> meters[2];

    for (auto& meter : meters)
        meter = std::make_unique<measure::DecisionMeter>(numChannels, sampleRate, false, !byStretches);

    forEachAtOnce(2, threads,
                  [&](size_t half)
                  {
                      if (const auto& part = measured[half]; part.to > part.from)
                          meters[half]->add(samples, (int)part.from, (int)(part.to - part.from));
                  });

    const auto first = meters[0]->result(), latter = meters[1]->result();
    measure::Loudness loudness;
    loudness.rangeLu = loudness.maxMomentaryLufs = loudness.maxShortTermLufs = loudness.samplePeakDbfs =
        loudness.truePeakDbtp = -std::numeric_limits<double>::infinity();
    loudness.integratedLufs =
        halved ? measure::DecisionMeter::combinedIntegratedLufs({meters[0].get(), meters[1].get()})
               : first.integratedLufs;
    loudness.oversampledPeakDbtp = !byStretches
                                       ? std::max(first.oversampledPeakDbtp, latter.oversampledPeakDbtp)
                                   : way.stretches.empty() ? unlimitedPeakDbtp
                                                           : output.stretchesPeakDbtp;
    return loudness;
}

// What the search found: the programme written, and how it got there.
struct Found
{
    Programme programme;
    TargetResult result;
    std::vector<std::vector<CodecResult>> codecs; // per track, when codecs were asked for
};

// The programme's tracks as written, through the codecs; how far the furthest decoded stream
// goes over the ceiling, and which it is.
struct CodecVerdict
{
    std::vector<std::vector<CodecResult>> tracks;
    double worstOver = -std::numeric_limits<double>::infinity(); // over the ceiling
    double worstOvershoot = 0.0;                                 // over the master's own true peak
    juce::String worst;
};

CodecVerdict checkProgramme(const Programme& programme, const std::vector<const files::InputAudio*>& inputs,
                            const std::vector<files::OutputFormat>& asWritten, const TargetRequest& target)
{
    CodecVerdict verdict;

    for (size_t index = 0; index < inputs.size(); ++index)
    {
        verdict.tracks.push_back(checkCodecs(programme.tracks[index].output, inputs[index]->info.sampleRate,
                                             asWritten[index], target.codecs));

        for (const auto& result : verdict.tracks.back())
        {
            const double peak = result.decoded.strictTruePeakDbtp();
            const double over = peak - target.ceiling();
            const double overshoot = peak - programme.tracks[index].after.strictTruePeakDbtp();
            verdict.worstOvershoot = std::max(verdict.worstOvershoot, overshoot);

            if (over > verdict.worstOver)
            {
                verdict.worstOver = over;
                verdict.worst =
                    codecs::describe(result.choice) + " takes " +
                    (inputs.size() > 1 ? inputs[index]->info.file.getFileName() + " " : juce::String()) +
                    juce::String(overshoot, 2) + " dB higher in true peak";
            }
        }
    }

    return verdict;
}

// The search for one set of settings for every input (one file, or an album), from the inputs'
// loudness measured as one programme.
Found searchTarget(const host::RenderSetup& setup, const TargetRequest& target,
                   const std::vector<const files::InputAudio*>& inputs,
                   const std::vector<files::OutputFormat>& asWritten, const measure::Loudness& before,
                   const Progress& progress)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto& first = *inputs.front();

    // The user's level (for a ceiling alone) and output, as the plug-in holds them.
    host::EffectiveSettings asked;
    {
        host::Instance instance(setup, setup.plugin, first.info.sampleRate, first.info.numChannels);
        asked = instance.settings();
    }

    if (!asked.enabled)
        throw ToolError("a target needs the plug-in enabled, but the state turns Enable off");

    const GridSettings start{grid::levelStepAtOrBelow(asked.levelDb + 1.0e-4),
                             grid::outputStepAtOrBelow(asked.outputDb + 1.0e-4)};
    TargetSearch search(target, before, start);

    // Probes render one input, by stretches or in parts at once; an album's tracks already run at
    // once.
    std::optional<LimitedStretches> limitedStretches;

    if (inputs.size() == 1)
        limitedStretches.emplace(first.samples);

    const bool partsAllowed =
        setup.threads > 1 &&
        (double)first.samples.getNumSamples() / first.info.sampleRate >= shortestSplitSeconds;
    // The plug-in's settings for a render on the grid, as it will hold them.
    const auto effectiveAt = [&asked](const GridSettings& steps)
    {
        auto effective = asked;
        effective.levelDb = grid::levelFromStep(steps.levelStep);
        effective.outputDb = grid::outputFromStep(steps.outputStep);
        return effective;
    };

    if (limitedStretches)
        search.setProbeShare(
            [&](int levelStep)
            {
                const auto way = chooseProbe(*limitedStretches, effectiveAt({levelStep, start.outputStep}),
                                             first.info.sampleRate, false);
                return way.kind == ProbeWay::Kind::stretches ? way.share : 1.0;
            });

    Found found;
    std::optional<size_t> kept;
    double codecSeconds = 0.0;
    constexpr double expectedPasses = 3.0;

    for (int passNumber = 1; auto plan = search.nextPass(); ++passNumber)
    {
        const auto passStarted = juce::Time::getMillisecondCounterHiRes();
        const auto settings = withGrid(setup.plugin, plan->settings, target.truePeakMode);
        const auto effective = effectiveAt(plan->settings);
        ProbeWay way;

        if (plan->kind == PassKind::probe && limitedStretches)
            way = chooseProbe(*limitedStretches, effective, first.info.sampleRate, partsAllowed);

        const auto kind = way.kind != ProbeWay::Kind::none ? PassKind::probe : PassKind::final;
        const auto stage =
            juce::String(kind == PassKind::probe ? "probe " : "pass ") + juce::String(passNumber);
        const auto tell = [&](double fraction)
        { progress(juce::jmin(0.95, (passNumber - 1 + fraction) / expectedPasses), stage); };

        if (kind == PassKind::probe)
        {
            auto output = renderProbeOutput(setup, settings, effective, first, way, tell);
            const auto loudness =
                measureProbe(output, first.info.sampleRate, setup.threads, way,
                             before.strictTruePeakDbtp() + effective.levelDb + effective.outputDb);
            search.record({plan->settings, kind, loudness, secondsSince(passStarted)});
            continue;
        }

        auto programme = renderProgramme(setup, settings, inputs, asWritten, tell);
        search.record({plan->settings, kind, programme.loudness, secondsSince(passStarted)});
        std::vector<std::vector<CodecResult>> checked;

        // The final that would end the search is checked through the codecs; where a decoded
        // stream goes over the ceiling, the search goes on under a ceiling lowered by the codec's
        // overshoot (and a little more, for the codecs' own wandering).
        if (!target.codecs.empty() && !search.nextPass())
        {
            progress(juce::jmin(0.95, passNumber / expectedPasses), "codecs");
            const auto checkStarted = juce::Time::getMillisecondCounterHiRes();
            auto verdict = checkProgramme(programme, inputs, asWritten, target);
            codecSeconds += secondsSince(checkStarted);
            checked = std::move(verdict.tracks);
            search.recordCodecCheck(verdict.worstOver + target.ceiling(),
                                    verdict.worstOver + target.ceiling() - verdict.worstOvershoot,
                                    codecMarginDb, verdict.worst);
        }

        // Only the render that the search would write now is kept.
        if (const auto chosen = search.chosenPass(); chosen && *chosen == search.passes().size() - 1)
        {
            kept = chosen;
            found.programme = std::move(programme);
            found.codecs = std::move(checked);
        }
    }

    // The render written is reported through the codecs, whatever the search made of it.
    if (!target.codecs.empty() && found.codecs.empty())
    {
        const auto checkStarted = juce::Time::getMillisecondCounterHiRes();
        found.codecs = checkProgramme(found.programme, inputs, asWritten, target).tracks;
        codecSeconds += secondsSince(checkStarted);
    }

    jassert(kept.has_value());

    // Met when the files written hold what a delivery promises, however the search ended.
    const auto& written = search.passes()[*kept].loudness;
    bool holds =
        written.truePeakDbtp <= target.ceiling() && written.oversampledPeakDbtp <= target.ceiling() &&
        (!target.lufs || std::abs(written.integratedLufs - *target.lufs) <= TargetSearch::promisedTolerance);

    for (const auto& track : found.codecs)
        for (const auto& result : track)
            holds = holds && result.decoded.strictTruePeakDbtp() <= target.ceiling();
    auto shortfall = holds ? juce::String() : search.shortfall();

    if (!holds && shortfall.isEmpty())
        shortfall = "not reached in " + juce::String((int)search.passes().size()) + " renders";

    found.result =
        TargetResult{target, search.passes(), *kept, secondsSince(started), codecSeconds, shortfall};
    return found;
}

// The input's figures, and the render of it that was kept, as one file's result; its timeline
// waits for the unlimited output it is read against.
Mastered masteredFrom(const files::InputAudio& input, Continuous& render, const measure::Loudness& before,
                      const std::vector<float>& shortTermBefore)
{
    const double sampleRate = input.info.sampleRate;
    Mastered mastered;
    mastered.output = std::move(render.output);
    mastered.latencySamples = render.latencySamples;
    mastered.settings = render.settings;
    mastered.state = render.state;
    mastered.before = before;
    mastered.after = render.after;
    mastered.shortTermBefore = shortTermBefore;
    mastered.shortTermAfter = render.meter->finish().shortTermHistory();

    mastered.timeline = measure::RenderTimeline(sampleRate, gainWithoutLimiting(mastered.settings));
    mastered.timeline.add(input.samples, mastered.output);
    return mastered;
}

// The input's loudness in full, for the report and the search's first guess.
std::unique_ptr<measure::LoudnessMeter> measureInput(const files::InputAudio& input)
{
    auto meter = std::make_unique<measure::LoudnessMeter>(input.info.numChannels, input.info.sampleRate);
    meter->add(input.samples, 0, input.samples.getNumSamples());
    return meter;
}
} // namespace

std::vector<CodecResult> checkCodecs(const juce::AudioBuffer<float>& output, double sampleRate,
                                     const files::OutputFormat& asWritten,
                                     const std::vector<codecs::CodecChoice>& choices)
{
    if (choices.empty())
        return {};

    juce::AudioBuffer<float> written(output);
    files::Quantiser(asWritten, written.getNumChannels()).round(written, 0, written.getNumSamples());
    auto trips = codecs::roundTrips(written, sampleRate, choices);

    // Each decoded stream measured on a thread of its own, as its codec ran.
    std::vector<CodecResult> results(trips.size());
    forEachAtOnce(trips.size(), (int)trips.size(),
                  [&](size_t index)
                  {
                      auto& trip = trips[index];
                      auto& result = results[index];
                      result.choice = trip.choice;
                      result.encoder = trip.encoder;
                      result.encodedKbps = trip.encodedKbps;
                      result.sampleRate = trip.sampleRate;
                      result.decoded = measure::measure(trip.decoded, trip.sampleRate);

                      for (int channel = 0; channel < trip.decoded.getNumChannels(); ++channel)
                      {
                          const float* samples = trip.decoded.getReadPointer(channel);

                          for (int i = 0; i < trip.decoded.getNumSamples(); ++i)
                              result.samplesOverFullScale += std::abs(samples[i]) > 1.0f ? 1 : 0;
                      }

                      trip.decoded.setSize(0, 0); // no longer needed
                  });

    return results;
}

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

    UnlimitedOutput unity(setup, host::needsUnityRender(settings), input.samples, sampleRate);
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
    mastered.timeline.finish(unity.resultFor(settings));
    mastered.before = before.finish().result();
    mastered.shortTermBefore = before.finish().shortTermHistory();
    mastered.after = render.after;
    mastered.shortTermAfter = render.meter->finish().shortTermHistory();
    mastered.speed = (double)length / sampleRate / secondsSince(started);
    return mastered;
}

Mastered renderToTarget(const host::RenderSetup& setup, const TargetRequest& target,
                        const files::InputAudio& input, const files::OutputFormat& asWritten,
                        const Progress& progress)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const double sampleRate = input.info.sampleRate;

    // What only the report needs is worked out in the time the measuring, the search and the
    // render leave a core idle: in true-peak mode what the written render's gain reduction is
    // read against, and the input's eight-times peak.
    auto unity = std::make_unique<UnlimitedOutput>(setup, target.truePeakMode || setup.plugin.truePeak,
                                                   input.samples, sampleRate, true);
    auto inputPeak = inBackground(setup, true,
                                  [&samples = input.samples, sampleRate]
                                  { return measure::oversampledPeakDbtp(samples, sampleRate); });

    // The input's loudness and four-times peak, which are all the search needs of it.
    progress(0.0, "measuring");
    std::vector<float> shortTermBefore;
    const auto before = measure::measureAllButOversampledPeak(input.samples, sampleRate, &shortTermBefore);
    auto found = searchTarget(setup, target, {&input}, {asWritten}, before, progress);

    auto mastered = masteredFrom(input, found.programme.tracks.front(), before, shortTermBefore);
    mastered.pending = std::make_shared<PendingReport>(std::move(unity), std::move(inputPeak));
    mastered.target = std::move(found.result);

    if (!found.codecs.empty())
        mastered.codecs = std::move(found.codecs.front());

    mastered.speed = (double)input.samples.getNumSamples() * (double)mastered.target->passes.size() /
                     input.info.sampleRate / secondsSince(started);
    return mastered;
}

void finishReport(Mastered& mastered)
{
    if (const auto pending = std::exchange(mastered.pending, nullptr))
        pending->finish(mastered);
}

MasteredAlbum renderAlbum(const host::RenderSetup& setup, const TargetRequest& target,
                          const std::vector<const files::InputAudio*>& inputs,
                          const std::vector<files::OutputFormat>& asWritten, const Progress& progress)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    std::vector<std::unique_ptr<measure::LoudnessMeter>> before(inputs.size());
    forEachAtOnce(inputs.size(), setup.threads,
                  [&](size_t index) { before[index] = measureInput(*inputs[index]); });

    std::vector<measure::LoudnessMeter*> meters;

    for (auto& meter : before)
        meters.push_back(meter.get());

    MasteredAlbum album;
    album.before = measure::LoudnessMeter::combined(meters);
    Programme programme;

    std::vector<std::vector<CodecResult>> checked;

    if (target.isSet())
    {
        auto found = searchTarget(setup, target, inputs, asWritten, album.before, progress);
        programme = std::move(found.programme);
        album.target = std::move(found.result);
        checked = std::move(found.codecs);
    }
    else
    {
        programme = renderProgramme(setup, setup.plugin, inputs, asWritten,
                                    [&](double fraction) { progress(fraction, {}); });

        // Without a ceiling to hold, the codecs only report.
        if (!target.codecs.empty())
            checked = checkProgramme(programme, inputs, asWritten, target).tracks;
    }

    album.after = programme.loudness;

    // What holds an album back is one of its tracks: the one over the ceiling; or, where the
    // trim came down, the one whose peaks keep it down; or else the quietest, which keeps the
    // album's loudness down.
    if (album.target && album.target->shortfall.isNotEmpty())
    {
        const auto& tracks = programme.tracks;
        size_t peakiest = 0, quietest = 0;

        for (size_t index = 1; index < inputs.size(); ++index)
        {
            if (tracks[index].after.strictTruePeakDbtp() > tracks[peakiest].after.strictTruePeakDbtp())
                peakiest = index;

            if (tracks[index].after.integratedLufs < tracks[quietest].after.integratedLufs)
                quietest = index;
        }

        const auto nameOf = [&](size_t index) { return inputs[index]->info.file.getFileName(); };
        const double peak = tracks[peakiest].after.strictTruePeakDbtp();
        auto& shortfall = album.target->shortfall;

        if (peak > target.ceiling())
            shortfall << "; " << nameOf(peakiest) << " is " << juce::String(peak - target.ceiling(), 2)
                      << " dB over the ceiling";
        else if (tracks.front().settings.outputDb < -0.01)
            shortfall << "; the true peak of " << nameOf(peakiest) << ", " << juce::String(peak, 2)
                      << " dBTP, holds the trim down";
        else
            shortfall << "; " << nameOf(quietest) << " is the quietest track, at "
                      << juce::String(tracks[quietest].after.integratedLufs, 1) << " LUFS";
    }

    double seconds = 0.0;

    for (size_t index = 0; index < inputs.size(); ++index)
    {
        UnlimitedOutput unity(setup, host::needsUnityRender(programme.tracks[index].settings),
                              inputs[index]->samples, inputs[index]->info.sampleRate);
        auto& track = album.tracks.emplace_back(masteredFrom(*inputs[index], programme.tracks[index],
                                                             before[index]->result(),
                                                             before[index]->shortTermHistory()));
        track.timeline.finish(unity.resultFor(track.settings));

        if (index < checked.size())
            album.tracks.back().codecs = std::move(checked[index]);
        seconds += (double)inputs[index]->samples.getNumSamples() / inputs[index]->info.sampleRate;
    }

    const double passes = album.target ? (double)album.target->passes.size() : 1.0;

    for (auto& track : album.tracks)
        track.speed = seconds * passes / secondsSince(started);

    return album;
}
} // namespace korvane::render::master
