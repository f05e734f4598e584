#pragma once

// Finding the plug-in's Level and Output for a delivery target. The output trim is a plain gain
// after the limiter, so one render at a level tells the loudness and true peak at every trim;
// integrated loudness rises and the peak-to-loudness ratio falls with the level. The target
// needs the least level at which the ratio fits between the target and the ceiling and the
// loudness can be reached with a trim of at most 0 dB; the trim then follows from that render.
//
// The search renders in two ways. A probe renders the input in parts at once and only guides
// the search. A final is the plug-in's own continuous render, measured in full as written: the
// one that meets the target is the file written, and when none does, the nearest one is.

#include "master/Targets.h"
#include "measure/Loudness.h"

#include <functional>
#include <optional>
#include <vector>

namespace korvane::render::master
{
// Plug-in settings as positions on the parameters' grid (0 to 1000).
struct GridSettings
{
    int levelStep = 0, outputStep = 0;

    bool operator==(const GridSettings& other) const
    {
        return levelStep == other.levelStep && outputStep == other.outputStep;
    }
};

enum class PassKind
{
    probe,
    final
};

struct PassPlan
{
    GridSettings settings;
    PassKind kind = PassKind::final;
};

struct Pass
{
    GridSettings settings;
    PassKind kind = PassKind::final;
    measure::Loudness loudness; // as it would be written; a probe's 4x peak may be unmeasured (-inf)
    double seconds = 0.0;
    std::optional<double> afterCodecsDbtp; // the highest true peak of its decoded streams, where checked
};

class TargetSearch
{
public:
    // The written file's loudness within this of the target counts as reached: close enough that
    // an independent BS.1770 meter, which may read a few hundredths apart, also finds it within
    // the 0.1 LU promised.
    static constexpr double loudnessTolerance = 0.05;

    // Loudness within this of the target is what a delivery promises.
    static constexpr double promisedTolerance = 0.1;

    // At most this many renders; a search that needs more writes the nearest result.
    static constexpr int maxPasses = 12;

    // `input` is the measured input; `start` the settings the user gave (the level for a
    // ceiling alone, the output it may lower).
    TargetSearch(const TargetRequest& request, const measure::Loudness& input, GridSettings start);

    // The next render, or nothing when the search has ended.
    std::optional<PassPlan> nextPass() const { return next; }

    void record(const Pass& pass);

    // Tells how much of the input a probe at a level renders: the share of its frames, 1 where it
    // renders them all (as it does by default).
    void setProbeShare(std::function<double(int levelStep)> share);

    // The last render, a final, went through the codecs: the highest true peak of their decoded
    // streams, and the master's own. Their difference (and `margin`, for the codecs' own
    // wandering) is what the codecs add at that level, and the ceiling every render near that
    // level must hold comes down by as much. Where the decoded streams go over the ceiling, or
    // the search had found the target out of reach, it goes on from what it has measured. `why`
    // names the codec and its overshoot, for the shortfall.
    void recordCodecCheck(double decodedPeakDbtp, double masterPeakDbtp, double margin,
                          const juce::String& why);

    // The highest true peak of the last render's decoded streams.
    void recordCodecPeak(double peakDbtp) { history.back().afterCodecsDbtp = peakDbtp; }

    bool reached() const { return missed.isEmpty() && next == std::nullopt; }

    // Why the target was not reached ("needs more than +18 dB of level").
    const juce::String& shortfall() const { return missed; }

    const std::vector<Pass>& passes() const { return history; }

    // The final render to write: the one that met the target, or the nearest one.
    std::optional<size_t> chosenPass() const;

    // Whether a final render meets the loudness target and the ceiling on both meters.
    bool meets(const Pass& pass) const;

private:
    // A render's figures at an output of 0 dB.
    struct Point
    {
        int levelStep;
        double loudness, peak;
        bool exact;
    };

    double codecOvershootAt(int levelStep) const;
    double ceilingAt(int levelStep) const; // the ceiling a render must hold, lowered for codecs
    double excessAt(int levelStep, double loudness, double peak) const;
    double excess(const Point& point) const { return excessAt(point.levelStep, point.loudness, point.peak); }
    int outputFor(int levelStep, double loudness, double peak) const;
    std::optional<Point> pointAt(int levelStep) const;
    Point predictAt(int levelStep) const;
    void planFirst();
    int firstGuess() const;
    int leastLevel() const;
    bool provenLeast(int levelStep) const;
    bool rendered(const GridSettings& settings) const;
    std::optional<PassPlan> afterCeilingOnly(const Pass& pass);
    std::optional<PassPlan> afterTarget();
    std::optional<PassPlan> finish(const juce::String& reason);

    TargetRequest request;
    measure::Loudness input;
    GridSettings start;
    std::vector<std::pair<int, double>> codecOvershoots; // measured at these levels, with a margin
    juce::String codecReason;
    std::optional<PassPlan> next;
    juce::String missed;
    std::vector<Pass> history;
    std::vector<std::optional<double>> overAfterCodecs; // per pass: how far a codec took it over the ceiling
    std::vector<Point> points;                          // by render order
    std::function<double(int)> probeShare;

    bool cheapProbeAt(int levelStep) const;
    bool limitsSparsely(const Point& point) const;
    double ratioSlopeFrom(const Point& point) const;
};
} // namespace korvane::render::master
