// korvane-render's search for a delivery target's settings, on a model of the plug-in: the
// loudness and true peak it puts out at each level and output step. What the search chooses is
// held against the answer found by trying every step of the model.

#include "master/ParameterGrid.h"
#include "master/Search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
using namespace korvane::render;
using master::GridSettings;

constexpr double silence = -std::numeric_limits<double>::infinity();

// The plug-in on one input. Below the limiter's threshold (the level at which the input's true
// peak reaches 0 dBTP) the level is plain gain; above it the peak stays at 0 dBTP and the
// loudness rises by `slope` per dB of level, less as the limiting deepens (`bend`). The output
// trim is plain gain after that. A `wobble` adds a deterministic error of up to that many LU,
// different at every step, as a meter that cannot be trusted to the last tenth would. An
// `overshoot` lets the limited peaks read that much over 0 dBTP, as the eight-times meter reads
// the true-peak mode's.
struct Curve
{
    double loudness; // LUFS of the input, or silence when it has none that can be measured
    double peak;     // dBTP of the input
    double slope = 0.7;
    double bend = 0.0;
    double wobble = 0.0;
    double overshoot = 0.0;

    // Level 0 dB, output 0 dB.
    measure::Loudness input() const { return at({0, master::grid::steps}); }

    measure::Loudness at(const GridSettings& settings) const
    {
        const double level = master::grid::levelFromStep(settings.levelStep),
                     output = master::grid::outputFromStep(settings.outputStep);
        const double over = std::max(0.0, peak + level); // how deep the limiter works
        measure::Loudness figures;
        figures.integratedLufs =
            loudness + level - over + slope * over - bend * over * over + output +
            wobble * std::sin(settings.levelStep * 12.9898 + settings.outputStep * 78.233);
        figures.truePeakDbtp = figures.oversampledPeakDbtp = figures.samplePeakDbfs =
            std::min(peak + level, overshoot) + output;
        return figures;
    }
};

bool meets(const measure::Loudness& figures, const master::TargetRequest& request,
           double tolerance = master::TargetSearch::loudnessTolerance, double underCeiling = 0.0)
{
    return std::abs(figures.integratedLufs - *request.lufs) <= tolerance &&
           figures.strictTruePeakDbtp() <= request.ceiling() - underCeiling;
}

// The answer by trying every step: the least level at which some output hits the loudness
// target as nearly as the output's steps allow (a hundredth of a dB either way) with the peak a
// hundredth of a dB under the ceiling (what the search keeps free for the output's last bit), or
// nothing when none does. A level lower still could only meet the target at the edge of the
// tolerance, and meet it by luck on another meter.
std::optional<int> leastLevel(const Curve& curve, const master::TargetRequest& request)
{
    for (int level = 0; level <= master::grid::steps; ++level)
        for (int output = 0; output <= master::grid::steps; ++output)
            if (meets(curve.at({level, output}), request, 0.0101, 0.01))
                return level;

    return std::nullopt;
}

// For a ceiling alone: the highest output, no higher than the user's, that keeps the peak under.
int highestOutput(const Curve& curve, const master::TargetRequest& request, const GridSettings& start)
{
    for (int output = start.outputStep; output > 0; --output)
        if (curve.at({start.levelStep, output}).strictTruePeakDbtp() <= request.ceiling())
            return output;

    return 0;
}

struct Outcome
{
    std::vector<GridSettings> renders, finals; // finals: the renders that may be written
    GridSettings written;
    juce::String shortfall;
};

// Runs the search to its end, or to twice its limit of renders; with a `probeShare`, a probe
// renders that share of the input at every level (by default all of it).
Outcome search(const Curve& curve, const master::TargetRequest& request, GridSettings start,
               std::optional<double> probeShare = {})
{
    master::TargetSearch searching(request, curve.input(), start);
    Outcome outcome;

    if (probeShare)
        searching.setProbeShare([share = *probeShare](int) { return share; });

    while (const auto next = searching.nextPass())
    {
        outcome.renders.push_back(next->settings);

        if (next->kind == master::PassKind::final)
            outcome.finals.push_back(next->settings);
        searching.record({next->settings, next->kind, curve.at(next->settings), 0.0});

        if ((int)outcome.renders.size() >= 2 * master::TargetSearch::maxPasses)
            break;
    }

    outcome.shortfall = searching.shortfall();
    EXPECT_EQ(searching.reached(), outcome.shortfall.isEmpty());
    EXPECT_EQ(searching.passes().size(), outcome.renders.size());

    // The render written: the one that met the target, or the nearest one.
    const auto chosen = searching.chosenPass();

    EXPECT_TRUE(chosen.has_value());

    if (chosen)
        outcome.written = searching.passes()[*chosen].settings;

    return outcome;
}

master::TargetRequest target(std::optional<double> lufs, std::optional<double> ceiling)
{
    master::TargetRequest request;
    request.lufs = lufs;
    request.ceilingDbtp = ceiling;
    return request;
}

// The user's own settings as the tool turns them into steps: the level and the output in dB.
GridSettings given(double levelDb, double outputDb)
{
    return {master::grid::levelStepAtOrBelow(levelDb + 1.0e-4),
            master::grid::outputStepAtOrBelow(outputDb + 1.0e-4)};
}

::testing::AssertionResult near(const GridSettings& actual, const GridSettings& expected, int steps)
{
    if (std::abs(actual.levelStep - expected.levelStep) <= steps &&
        std::abs(actual.outputStep - expected.outputStep) <= steps)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure()
           << "level step " << actual.levelStep << ", output step " << actual.outputStep << " instead of "
           << expected.levelStep << ", " << expected.outputStep;
}

const GridSettings userDefaults = given(0.0, -0.1); // what a target starts from unless told

TEST(TargetSearch, FindsTheLeastLevelAndItsTrimOrSaysWhyNot)
{
    struct Row
    {
        const char* what;
        Curve curve;
        master::TargetRequest request;
        GridSettings start;
        int passes;                          // at most
        const char* shortfall;               // empty when met
        std::optional<GridSettings> written; // the settings of the result, within two steps
        std::optional<int> aboveLeast = {};  // with a loudness target met: how far above the least level
    };

    // clang-format off
    const Row rows[] = {
        // Met: the least level (within a step) and the trim it needs.
        {"quiet input: level alone", {-30.0, -20.0}, target(-20.0, -1.0), userDefaults, 2, "", {}, 1},
        {"loud input: the trim alone", {-14.0, -1.0}, target(-23.0, -1.0), userDefaults, 1, "", GridSettings{0, 550}},
        {"limiting, steep curve", {-20.0, -1.0, 0.9}, target(-8.0, -1.0), userDefaults, 3, "", {}, 1},
        {"limiting, club ceiling", {-24.0, -1.0, 0.95}, target(-9.0, -0.3), userDefaults, 3, "", {}, 1},
        {"limiting, bending curve", {-16.0, -6.0, 1.0, 0.027}, target(-8.0, -1.0), userDefaults, 4, "", {}, 1},
        {"limiting, shallow curve", {-20.0, -3.0, 0.5}, target(-14.0, -1.0), userDefaults, 3, "", {}, 1},
        {"limiting, flat curve", {-18.0, -3.0, 0.15}, target(-14.0, -1.0), userDefaults, 3, "", {}, 1},

        // Near the ends of the range: just reachable and just out of reach, in level and in trim.
        {"level: 17.9 dB needed", {-30.0, -20.0}, target(-12.1, -1.0), userDefaults, 2, "", {}, 1},
        {"level: 18.1 dB needed", {-30.0, -20.0}, target(-11.9, -1.0), userDefaults, 2,
         "needs more than +18 dB of level", GridSettings{1000, 1000}},
        {"trim: 19.9 dB needed", {-14.0, -1.0}, target(-33.9, -1.0), userDefaults, 1, "", GridSettings{0, 5}},
        {"trim: 20.1 dB needed", {-14.0, -1.0}, target(-34.1, -1.0), userDefaults, 1,
         "needs more than 20 dB of output trim", GridSettings{0, 0}},
        {"ceiling alone: 19.9 dB of trim", {-20.0, -1.0}, target({}, -19.9), given(6.0, -0.1), 2, "", GridSettings{333, 5}},
        {"ceiling alone: 20.1 dB of trim", {-20.0, -1.0}, target({}, -20.1), given(6.0, -0.1), 2,
         "the ceiling needs more than 20 dB of output trim", GridSettings{333, 0}},

        // A ceiling alone keeps the user's level and lowers the output only as far as needed.
        {"ceiling over the peak", {-20.0, -1.0}, target({}, -3.0), given(6.0, -0.1), 2, "", GridSettings{333, 849}},
        {"ceiling already kept", {-20.0, -10.0}, target({}, -1.0), userDefaults, 1, "", userDefaults},

        // Not met: the nearest result, and why.
        {"faint input", {-60.0, -50.0}, target(-8.0, -0.3), userDefaults, 2,
         "needs more than +18 dB of level", GridSettings{1000, 1000}},
        {"ratio out of reach", {-20.0, -1.0, 0.7}, target(-8.0, -1.0), userDefaults, 2,
         "needs more than +18 dB of level", GridSettings{1000, 949}},
        {"loudness that stops rising", {-20.0, -1.0, 0.9, 0.02}, target(-10.0, -1.0), userDefaults, 3,
         "needs more than +18 dB of level", GridSettings{1000, 949}},
        {"target far below the input", {-14.0, -1.0}, target(-60.0, -1.0), userDefaults, 1,
         "needs more than 20 dB of output trim", GridSettings{0, 0}},
        {"ceiling far below the peak", {-20.0, -1.0}, target({}, -25.0), given(6.0, -0.1), 2,
         "the ceiling needs more than 20 dB of output trim", GridSettings{333, 0}},
        {"silence", {silence, silence}, target(-14.0, -1.0), userDefaults, 1,
         "the input has no measurable loudness", userDefaults},
        // Too short to gate: the peaks are still caught, at level 0.
        {"a click", {silence, -0.5}, target(-14.0, -1.0), userDefaults, 2,
         "the input has no measurable loudness", GridSettings{0, 974}},
    };
    // clang-format on
    // clang-format on

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto outcome = search(row.curve, row.request, row.start);

        ASSERT_FALSE(outcome.renders.empty());
        EXPECT_LE((int)outcome.renders.size(), row.passes);
        EXPECT_EQ(outcome.shortfall, row.shortfall);

        const auto result = row.curve.at(outcome.written);

        if (row.written)
            EXPECT_TRUE(near(outcome.written, *row.written, 2));

        if (juce::String(row.shortfall).isNotEmpty())
        {
            // The nearest render under the ceiling is written.
            if (row.request.lufs)
                for (const auto& render : outcome.finals)
                    if (row.curve.at(render).strictTruePeakDbtp() <= row.request.ceiling())
                        EXPECT_LE(std::abs(result.integratedLufs - *row.request.lufs),
                                  std::abs(row.curve.at(render).integratedLufs - *row.request.lufs));

            continue;
        }

        if (row.request.lufs)
        {
            EXPECT_TRUE(meets(result, row.request))
                << result.integratedLufs << " LUFS, " << result.strictTruePeakDbtp() << " dBTP";

            if (row.aboveLeast)
            {
                const auto least = leastLevel(row.curve, row.request);
                ASSERT_TRUE(least.has_value());
                EXPECT_GE(outcome.written.levelStep, *least);
                EXPECT_LE(outcome.written.levelStep, *least + *row.aboveLeast);
            }
        }
        else
        {
            EXPECT_EQ(outcome.written.levelStep, row.start.levelStep);
            // A hundredth of a dB stays free for the noise of the output's last bit.
            EXPECT_NEAR(outcome.written.outputStep, highestOutput(row.curve, row.request, row.start), 1);
        }
    }
}

// Where probes are cheap, the search probes its way to the least level and renders one final there,
// which meets the target.
TEST(TargetSearch, WhereProbesAreCheapOneFinalIsRendered)
{
    struct Row
    {
        const char* what;
        Curve curve;
        master::TargetRequest request;
    };

    const Row rows[] = {
        {"steep curve", {-20.0, -1.0, 0.9}, target(-8.0, -1.0)},
        {"club ceiling", {-24.0, -1.0, 0.95}, target(-9.0, -0.3)},
        {"bending curve", {-16.0, -6.0, 1.0, 0.027}, target(-8.0, -1.0)},
        {"shallow curve", {-20.0, -3.0, 0.5}, target(-14.0, -1.0)},
        {"flat curve", {-18.0, -3.0, 0.15}, target(-14.0, -1.0)},
        {"peaks barely limited", {-20.4, -2.9, 1.0, 0.01}, target(-14.0, -1.0)},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto outcome = search(row.curve, row.request, userDefaults, 0.4);

        EXPECT_TRUE(outcome.shortfall.isEmpty()) << outcome.shortfall;
        EXPECT_EQ(outcome.finals.size(), 1u);
        EXPECT_LE((int)outcome.renders.size(), master::TargetSearch::maxPasses);
        EXPECT_TRUE(meets(row.curve.at(outcome.written), row.request));

        const auto least = leastLevel(row.curve, row.request);
        ASSERT_TRUE(least.has_value());
        EXPECT_GE(outcome.written.levelStep, *least);
        EXPECT_LE(outcome.written.levelStep, *least + 1);
    }
}

// Where the limiter works on a few short stretches only (a probe renders a small share of the
// input), it takes the peaks down at almost no cost in loudness: the first guess counts on that,
// and lands close below the least level.
TEST(TargetSearch, AFewLimitedStretchesMakeAGoodFirstGuess)
{
    const Curve sparsePeaks{-20.4, -2.9, 1.0, 0.01};
    const auto request = target(-14.0, -1.0);
    const auto least = leastLevel(sparsePeaks, request);
    ASSERT_TRUE(least.has_value());

    const auto outcome = search(sparsePeaks, request, userDefaults, 0.2);
    EXPECT_LE(outcome.renders.front().levelStep, *least);
    EXPECT_GE(outcome.renders.front().levelStep, *least - (int)(0.3 * master::grid::stepsPerLevelDb));
    EXPECT_LE(outcome.renders.size(), 3u);
    EXPECT_EQ(outcome.finals.size(), 1u);
    EXPECT_TRUE(meets(sparsePeaks.at(outcome.written), request));

    // Where the limiter works on much of the input, the guess counts on the loudness it costs.
    EXPECT_GT(search(sparsePeaks, request, userDefaults, 0.4).renders.front().levelStep, *least);
}

// As the dynamic song's streaming master went: the first probe lands on the loudness, but the
// limited peaks read a tenth of a dB over the trim. The trim comes down by as much, and the level
// rises by as much again, where the probe shows that the limiter cost almost no loudness: the
// final follows at once.
TEST(TargetSearch, WhereTheLimiterCostAlmostNoLoudnessTheFinalFollowsOneProbe)
{
    const Curve sparsePeaks{-20.4, -2.9, 1.0, 0.001, 0.0, 0.11};
    const auto request = target(-14.0, -1.0);
    const auto least = leastLevel(sparsePeaks, request);
    ASSERT_TRUE(least.has_value());

    const auto outcome = search(sparsePeaks, request, userDefaults, 0.2);
    EXPECT_EQ(outcome.renders.size(), 2u);
    EXPECT_EQ(outcome.finals.size(), 1u);
    EXPECT_TRUE(meets(sparsePeaks.at(outcome.written), request));
    EXPECT_GE(outcome.written.levelStep, *least);
    EXPECT_LE(outcome.written.levelStep, *least + 1);
}

// As an album at the club preset once went: a final meets the target a few steps above the least
// level, and the next, at a lower level, meets it too but reads a thousandth of a LU further off.
// The lower one is written: it is limited no harder than the target needs.
TEST(TargetSearch, OfTheRendersThatMeetTheTargetTheLeastLevelIsWritten)
{
    const auto request = target(-8.0, -0.3);
    master::TargetSearch searching(request, Curve{-13.7, -0.8}.input(), userDefaults);

    const auto rendered = [](double lufs, double truePeak)
    {
        measure::Loudness figures;
        figures.integratedLufs = lufs;
        figures.truePeakDbtp = figures.oversampledPeakDbtp = figures.samplePeakDbfs = truePeak;
        return figures;
    };

    searching.record({given(5.472, -0.78), master::PassKind::final, rendered(-8.0058, -0.386)});
    searching.record({given(5.364, -0.70), master::PassKind::final, rendered(-8.0068, -0.306)});

    ASSERT_TRUE(searching.reached());
    EXPECT_EQ(searching.chosenPass(), std::optional<size_t>(1));
}

TEST(TargetSearch, AMeterThatWobblesEndsTheSearchInBoundsWithTheNearestRender)
{
    // Readings that jump by tenths of a LU from one step to the next: the search either meets the
    // target or says it did not within its renders, and either way writes its nearest render.
    for (const double wobble : {0.2, 0.5, 0.8})
    {
        SCOPED_TRACE(wobble);
        const Curve curve{-20.0, -1.0, 0.9, 0.0, wobble};
        const auto request = target(-8.0, -1.0);
        const auto outcome = search(curve, request, userDefaults);

        EXPECT_LE((int)outcome.renders.size(), master::TargetSearch::maxPasses + 1);
        const auto result = curve.at(outcome.written);

        if (outcome.shortfall.isEmpty())
        {
            EXPECT_TRUE(meets(result, request));
            continue;
        }

        EXPECT_TRUE(outcome.shortfall.startsWith("not reached")) << outcome.shortfall;

        for (const auto& render : outcome.finals)
            if (curve.at(render).strictTruePeakDbtp() <= request.ceiling())
                EXPECT_LE(std::abs(result.integratedLufs - *request.lufs),
                          std::abs(curve.at(render).integratedLufs - *request.lufs));
    }
}
} // namespace
