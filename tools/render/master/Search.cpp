#include "master/Search.h"

#include "master/ParameterGrid.h"

#include <algorithm>
#include <cmath>

namespace korvane::render::master
{
namespace
{
// Kept below the ceiling when a trim is predicted, for the noise of the output's last bit.
constexpr double guardDb = 0.01;

// The search aims a little inside the fitting ratio (excess below zero means the level
// suffices), and a level whose excess is no lower than -leastSlack counts as the least one.
constexpr double aimedExcess = -0.05;
constexpr double leastSlack = 0.4;

constexpr double stepsPerDb = grid::stepsPerLevelDb;

// How the peak-to-loudness ratio falls per dB of level once the limiter works, as a first guess.
constexpr double guessedRatioSlope = 0.7;

int levelStepFor(double levelDb)
{
    return juce::jlimit(0, grid::steps, (int)std::ceil(levelDb * stepsPerDb - 1.0e-6));
}
} // namespace

TargetSearch::TargetSearch(const TargetRequest& targetRequest, const measure::Loudness& inputLoudness,
                           GridSettings startAt)
    : request(targetRequest), input(inputLoudness), start(startAt)
{
    if (request.lufs && !std::isfinite(input.integratedLufs))
    {
        // Nothing to measure the level against: catch the peaks only.
        missed = "the input has no measurable loudness";
        request.lufs.reset();
        request.ceilingDbtp = targetRequest.ceiling();
        start.levelStep = 0;
    }

    if (!request.lufs)
    {
        next = start;
        return;
    }

    // A first guess from the input alone: louder by the loudness missing, and, where the ratio
    // of peak to loudness must fall, by enough limiting to bring it down.
    const double target = *request.lufs, loudness = input.integratedLufs;
    double peak = input.strictTruePeakDbtp();

    if (!std::isfinite(peak))
        peak = loudness;

    const double ratioExcess = (peak - loudness) - (request.ceiling() - guardDb - target);
    double levelDb = target - loudness;

    if (ratioExcess > aimedExcess)
        levelDb = std::max(levelDb, std::max(0.0, -peak) + (ratioExcess - aimedExcess) / guessedRatioSlope);

    const int levelStep = levelStepFor(levelDb);
    // Past the limiter's threshold the peak stays and the loudness rises as the ratio falls.
    const double overThreshold = peak + grid::levelFromStep(levelStep);
    const double predictedPeak = std::min(overThreshold, 0.0),
                 predictedLoudness =
                     predictedPeak - (peak - loudness) + std::max(0.0, overThreshold) * guessedRatioSlope;
    next = GridSettings{levelStep, juce::jlimit(0, grid::steps, outputFor(predictedLoudness, predictedPeak))};
}

double TargetSearch::excessAt(double loudness, double peak) const
{
    const double target = *request.lufs;
    return std::max(target - loudness, (peak - loudness) - (request.ceiling() - guardDb - target));
}

int TargetSearch::outputFor(double loudness, double peak) const
{
    const double ceiling = request.ceiling() - guardDb;
    const int forCeiling = grid::outputStepAtOrBelow(ceiling - peak);

    if (!request.lufs)
        return std::min(forCeiling, start.outputStep);

    const int forLoudness = grid::outputStepNearest(*request.lufs - loudness);
    return std::min({forCeiling, forLoudness, grid::steps});
}

void TargetSearch::record(const Pass& pass)
{
    history.push_back(pass);
    next = request.lufs ? afterTarget(pass) : afterCeilingOnly(pass);
}

std::optional<GridSettings> TargetSearch::afterCeilingOnly(const Pass& pass)
{
    const double peak = pass.loudness.strictTruePeakDbtp();

    if (peak <= request.ceiling())
        return std::nullopt;

    const auto& settings = pass.settings;

    if (settings.outputStep == 0 || (int)history.size() >= maxPasses)
    {
        missed = "the ceiling needs more than 20 dB of output trim";
        return std::nullopt;
    }

    // The trim is a plain gain: lower it by what the peak is over, at least one step.
    const double peakAtUnity = peak - grid::outputFromStep(settings.outputStep);
    const int lowered = std::min(outputFor(0.0, peakAtUnity), settings.outputStep - 1);
    return GridSettings{settings.levelStep, std::max(0, lowered)};
}

bool TargetSearch::levelIsLeast(const Point& point) const
{
    if (point.excess >= -leastSlack || point.levelStep == 0)
        return true;

    // One step less was not enough.
    return std::any_of(points.begin(), points.end(),
                       [&](const Point& other)
                       {
                           return other.levelStep < point.levelStep &&
                                  point.levelStep - other.levelStep <= 2 && other.excess > loudnessTolerance;
                       });
}

std::optional<GridSettings> TargetSearch::afterTarget(const Pass& pass)
{
    const auto& settings = pass.settings;
    const double trim = grid::outputFromStep(settings.outputStep);
    const auto& measured = pass.loudness;

    Point point{settings.levelStep, measured.integratedLufs - trim, measured.strictTruePeakDbtp() - trim,
                0.0};
    point.excess = excessAt(point.loudness, point.peak);
    points.push_back(point);

    const bool met = std::abs(measured.integratedLufs - *request.lufs) <= loudnessTolerance &&
                     measured.strictTruePeakDbtp() <= request.ceiling();

    if (met && levelIsLeast(point))
        return std::nullopt;

    auto alreadyRendered = [this](const GridSettings& candidate)
    {
        return std::any_of(history.begin(), history.end(),
                           [&](const Pass& done) { return done.settings == candidate; });
    };

    if ((int)history.size() >= maxPasses)
    {
        missed = "not reached in " + juce::String(maxPasses) + " renders";
        return std::nullopt;
    }

    const bool levelSuffices = point.excess <= loudnessTolerance;
    const bool levelAtTop = settings.levelStep == grid::steps;

    if ((levelSuffices && levelIsLeast(point)) || (!levelSuffices && levelAtTop))
    {
        // The level stays; the trim follows from this render's figures exactly.
        const int output = outputFor(point.loudness, point.peak);

        if (!levelSuffices)
            missed = "needs more than +18 dB of level";
        else if (output < 0)
            missed = "needs more than 20 dB of output trim";

        const GridSettings nearest{settings.levelStep, juce::jlimit(0, grid::steps, output)};

        if (nearest == settings || alreadyRendered(nearest))
        {
            if (missed.isEmpty())
                missed = "cannot be met on the plug-in's 0.02 dB output steps";

            return std::nullopt;
        }

        return nearest;
    }

    const int level = nextLevel(point);

    // The figures at the new level, interpolated between (or extended from) the nearest renders.
    auto sorted = points;
    std::sort(sorted.begin(), sorted.end(),
              [](const Point& a, const Point& b) { return a.levelStep < b.levelStep; });
    auto after = std::lower_bound(sorted.begin(), sorted.end(), level,
                                  [](const Point& p, int step) { return p.levelStep < step; });
    const Point* a = nullptr;
    const Point* b = nullptr;

    if (after == sorted.begin())
        a = &sorted[0], b = sorted.size() > 1 ? &sorted[1] : nullptr;
    else if (after == sorted.end())
        a = &sorted[sorted.size() - 1], b = sorted.size() > 1 ? &sorted[sorted.size() - 2] : nullptr;
    else
        a = &*(after - 1), b = &*after;

    double loudness = a->loudness, peak = a->peak;
    const double shift = (level - a->levelStep) / stepsPerDb;

    if (b != nullptr && b->levelStep != a->levelStep)
    {
        const double fraction = (double)(level - a->levelStep) / (b->levelStep - a->levelStep);
        loudness += fraction * (b->loudness - a->loudness);
        peak += fraction * (b->peak - a->peak);
    }
    else
    {
        const bool limiting = a->peak > -0.5;
        loudness += shift * (limiting ? guessedRatioSlope : 1.0);
        peak += shift * (limiting ? 0.0 : 1.0);
    }

    return GridSettings{level, juce::jlimit(0, grid::steps, outputFor(loudness, peak))};
}

int TargetSearch::nextLevel(const Point& latest) const
{
    const Point* tooLow = nullptr;  // the highest level whose excess is above the aim
    const Point* tooHigh = nullptr; // the lowest level whose excess is at or below it

    for (const auto& point : points)
    {
        if (point.excess > aimedExcess)
        {
            if (tooLow == nullptr || point.levelStep > tooLow->levelStep)
                tooLow = &point;
        }
        else if (tooHigh == nullptr || point.levelStep < tooHigh->levelStep)
            tooHigh = &point;
    }

    if (tooLow != nullptr && tooHigh != nullptr && tooLow->levelStep < tooHigh->levelStep)
    {
        if (tooHigh->levelStep - tooLow->levelStep <= 1)
            return tooHigh->levelStep;

        const double fraction = (aimedExcess - tooLow->excess) / (tooHigh->excess - tooLow->excess);
        const int level =
            (int)std::lround(tooLow->levelStep + fraction * (tooHigh->levelStep - tooLow->levelStep));
        return juce::jlimit(tooLow->levelStep + 1, tooHigh->levelStep - 1, level);
    }

    // All renders on one side: extend from the nearest two, or from a guessed slope.
    const Point& from = tooLow != nullptr ? *tooLow : *tooHigh;
    const Point* other = nullptr;

    for (const auto& point : points)
        if (point.levelStep != from.levelStep &&
            (other == nullptr ||
             std::abs(point.levelStep - from.levelStep) < std::abs(other->levelStep - from.levelStep)))
            other = &point;

    double levelDb = from.levelStep / stepsPerDb;

    if (other != nullptr && other->excess != from.excess)
    {
        const double slope =
            (from.excess - other->excess) / ((from.levelStep - other->levelStep) / stepsPerDb);
        levelDb += (aimedExcess - from.excess) / juce::jlimit(-2.0, -0.15, slope);
    }
    else
    {
        const double loudnessShort = *request.lufs - from.loudness;
        const bool ratioRules = from.excess > loudnessShort;

        if (ratioRules && from.excess > aimedExcess)
            levelDb += std::max(0.0, -from.peak) + (from.excess - aimedExcess) / guessedRatioSlope;
        else
            levelDb += (from.excess - aimedExcess) / (ratioRules ? guessedRatioSlope : 1.0);
    }

    int level = juce::jlimit(0, grid::steps, (int)std::lround(levelDb * stepsPerDb));

    if (level == latest.levelStep)
        level = juce::jlimit(0, grid::steps, level + (from.excess > aimedExcess ? 1 : -1));

    return level;
}
} // namespace korvane::render::master
