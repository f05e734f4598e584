#include "master/Search.h"

#include "master/ParameterGrid.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace korvane::render::master
{
namespace
{
// Kept below the ceiling when a trim is predicted, for the noise of the output's last bit.
constexpr double guardDb = 0.01;

// The level the search aims at: the least one at which the loudness can reach the target with
// the peak still under the ceiling (less the guard above). Aiming further inside would cost more
// level than the target needs wherever the loudness rises slowly with the level.
constexpr double aimedExcess = 0.0;

constexpr double stepsPerDb = grid::stepsPerLevelDb;

// A probe that renders less than this share of the input costs a fraction of a final.
constexpr double cheapShare = 0.5;

// Where a probe renders less than this share, the limiter works on a few short stretches only: it
// takes the peaks down at almost no cost in loudness.
constexpr double sparseShare = 0.3;

// Renders this near a level tell its figures well enough for a final there; where the limiter
// works on a few short stretches only, the curve runs almost straight, and renders further away
// tell them as well.
constexpr int nearSteps = (int)(0.1 * stepsPerDb);
constexpr int sparseNearSteps = (int)(0.3 * stepsPerDb);

// A render shows the limiter working on a few short stretches only where it cost at most this
// much loudness (LU) per dB it took off the peaks.
constexpr double sparseCostPerDb = 0.02;

// How the peak-to-loudness ratio falls per dB of level once the limiter works, as a first guess.
constexpr double guessedRatioSlope = 0.7;

constexpr double infinity = std::numeric_limits<double>::infinity();

int levelStepFor(double levelDb)
{
    return juce::jlimit(0, grid::steps, (int)std::ceil(levelDb * stepsPerDb - 1.0e-6));
}

// The stricter of the two true-peak readings.
double peakOf(const measure::Loudness& loudness)
{
    return loudness.strictTruePeakDbtp();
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
        next = PassPlan{start, PassKind::final};
        return;
    }

    planFirst();
}

void TargetSearch::setProbeShare(std::function<double(int levelStep)> share)
{
    probeShare = std::move(share);

    if (history.empty() && request.lufs)
        planFirst();
}

bool TargetSearch::cheapProbeAt(int levelStep) const
{
    return probeShare && probeShare(levelStep) < cheapShare;
}

// The loudness the limiter cost at a render, against the input made louder by the level alone,
// for how far it took the peaks down.
bool TargetSearch::limitsSparsely(const Point& point) const
{
    const double levelDb = grid::levelFromStep(point.levelStep);
    const double overDb = peakOf(input) + levelDb;
    const double costLu = input.integratedLufs + levelDb - point.loudness;
    return overDb > 0.0 && std::isfinite(costLu) && costLu <= sparseCostPerDb * overDb;
}

// How the peak-to-loudness ratio falls per dB of level beyond a render where the limiter works,
// as far as other renders do not tell: as fast as the level rises where it works on a few short
// stretches only.
double TargetSearch::ratioSlopeFrom(const Point& point) const
{
    return limitsSparsely(point) ? 1.0 : guessedRatioSlope;
}

void TargetSearch::planFirst()
{
    const int level = firstGuess();
    const auto predicted = predictAt(level);
    const GridSettings settings{
        level, juce::jlimit(0, grid::steps, outputFor(level, predicted.loudness, predicted.peak))};

    // At level 0 the plug-in barely touches the input, whose figures tell the render's: the first
    // render may as well be the one written.
    next = PassPlan{settings, level == 0 ? PassKind::final : PassKind::probe};
}

// How much true peak the codecs add at a level: as measured at the levels checked, in between
// them interpolated, beyond them as at the nearest. A codec's errors grow as the limiter packs
// the master denser, so the overshoot moves with the level.
double TargetSearch::codecOvershootAt(int levelStep) const
{
    if (codecOvershoots.empty())
        return 0.0;

    auto sorted = codecOvershoots;
    std::sort(sorted.begin(), sorted.end());

    if (levelStep <= sorted.front().first)
        return sorted.front().second;

    if (levelStep >= sorted.back().first)
        return sorted.back().second;

    const auto above = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(levelStep, -1.0e9));
    const auto below = above - 1;

    if (above->first == below->first)
        return std::max(above->second, below->second);

    const double fraction = (double)(levelStep - below->first) / (above->first - below->first);
    return below->second + fraction * (above->second - below->second);
}

double TargetSearch::ceilingAt(int levelStep) const
{
    return request.ceiling() - codecOvershootAt(levelStep);
}

double TargetSearch::excessAt(int levelStep, double loudness, double peak) const
{
    const double target = *request.lufs;
    return std::max(target - loudness, (peak - loudness) - (ceilingAt(levelStep) - guardDb - target));
}

int TargetSearch::outputFor(int levelStep, double loudness, double peak) const
{
    const int forCeiling = grid::outputStepAtOrBelow(ceilingAt(levelStep) - guardDb - peak);

    if (!request.lufs)
        return std::min(forCeiling, start.outputStep);

    const int forLoudness = grid::outputStepNearest(*request.lufs - loudness);
    return std::min({forCeiling, forLoudness, grid::steps});
}

bool TargetSearch::meets(const Pass& pass) const
{
    const auto& loudness = pass.loudness;
    const double ceiling = ceilingAt(pass.settings.levelStep);
    const bool underCeiling = loudness.truePeakDbtp <= ceiling && loudness.oversampledPeakDbtp <= ceiling;

    if (!request.lufs)
        return underCeiling;

    return underCeiling && std::abs(loudness.integratedLufs - *request.lufs) <= loudnessTolerance;
}

std::optional<TargetSearch::Point> TargetSearch::pointAt(int levelStep) const
{
    std::optional<Point> found;

    for (const auto& point : points)
        if (point.levelStep == levelStep && (!found || point.exact || !found->exact))
            found = point;

    return found;
}

// The figures at a level: measured there, or interpolated between (or extended from) the
// nearest renders, or guessed from the input.
TargetSearch::Point TargetSearch::predictAt(int levelStep) const
{
    if (const auto measured = pointAt(levelStep))
        return *measured;

    if (points.empty())
    {
        // Below the limiter's threshold the level adds to both; past it the peak stays and the
        // loudness rises as the ratio falls.
        const double loudness = input.integratedLufs;
        double peak = peakOf(input);

        if (!std::isfinite(peak))
            peak = loudness;

        const double overThreshold = peak + grid::levelFromStep(levelStep);
        const double predictedPeak = std::min(overThreshold, 0.0);
        return {levelStep,
                predictedPeak - (peak - loudness) + std::max(0.0, overThreshold) * guessedRatioSlope,
                predictedPeak, false};
    }

    auto sorted = points;
    std::sort(sorted.begin(), sorted.end(),
              [](const Point& a, const Point& b) { return a.levelStep < b.levelStep; });
    const auto after = std::lower_bound(sorted.begin(), sorted.end(), levelStep,
                                        [](const Point& p, int step) { return p.levelStep < step; });
    const Point* a = nullptr;
    const Point* b = nullptr;

    if (after == sorted.begin())
        a = &sorted[0], b = sorted.size() > 1 ? &sorted[1] : nullptr;
    else if (after == sorted.end())
        a = &sorted[sorted.size() - 1], b = sorted.size() > 1 ? &sorted[sorted.size() - 2] : nullptr;
    else
        a = &*(after - 1), b = &*after;

    Point predicted{levelStep, a->loudness, a->peak, false};

    if (b != nullptr && b->levelStep != a->levelStep)
    {
        const double fraction = (double)(levelStep - a->levelStep) / (b->levelStep - a->levelStep);
        predicted.loudness += fraction * (b->loudness - a->loudness);
        predicted.peak += fraction * (b->peak - a->peak);
    }
    else
    {
        const double shift = (levelStep - a->levelStep) / stepsPerDb;
        const bool limiting = a->peak > -0.5;
        predicted.loudness += shift * (limiting ? ratioSlopeFrom(*a) : 1.0);
        predicted.peak += shift * (limiting ? 0.0 : 1.0);
    }

    return predicted;
}

// From the input alone: louder by the loudness missing, and, where the ratio of peak to
// loudness must fall, by enough limiting to bring it down. Where the limiter would work on a
// few short stretches only, the ratio falls by as much as the level rises.
int TargetSearch::firstGuess() const
{
    const double target = *request.lufs, loudness = input.integratedLufs;
    double peak = peakOf(input);

    if (!std::isfinite(peak))
        peak = loudness;

    const double ratioExcess = (peak - loudness) - (request.ceiling() - guardDb - target);
    const auto levelFor = [&](double ratioSlope)
    {
        double levelDb = target - loudness;

        if (ratioExcess > aimedExcess)
            levelDb = std::max(levelDb, std::max(0.0, -peak) + (ratioExcess - aimedExcess) / ratioSlope);

        return levelStepFor(levelDb);
    };

    if (const int sparse = levelFor(1.0); probeShare && probeShare(sparse) < sparseShare)
        return sparse;

    return levelFor(guessedRatioSlope);
}

// The least level whose excess the renders so far put at or below the aim: between the
// highest level found too low and the lowest found enough, or beyond them. A level one step
// below it may still meet the target exactly, with nothing to spare: the least level is found
// to within one step.
int TargetSearch::leastLevel() const
{
    const Point* tooLow = nullptr; // the highest level whose excess is above the aim
    const Point* enough = nullptr; // the lowest level whose excess is at or below it

    for (const auto& point : points)
    {
        if (excess(point) > aimedExcess)
        {
            if (tooLow == nullptr || point.levelStep > tooLow->levelStep)
                tooLow = &point;
        }
        else if (enough == nullptr || point.levelStep < enough->levelStep)
            enough = &point;
    }

    if (enough != nullptr && enough->levelStep == 0)
        return 0;

    if (tooLow != nullptr && enough != nullptr && tooLow->levelStep < enough->levelStep)
    {
        if (enough->levelStep - tooLow->levelStep <= 1)
            return enough->levelStep;

        const double low = excess(*tooLow), high = excess(*enough);
        const double fraction = (aimedExcess - low) / (high - low);
        const double exact = tooLow->levelStep + fraction * (enough->levelStep - tooLow->levelStep);
        return juce::jlimit(tooLow->levelStep + 1, enough->levelStep, (int)std::ceil(exact - 1.0e-9));
    }

    // Every render on one side: extend from the nearest two, or from a guessed slope.
    const Point& from = enough != nullptr && (tooLow == nullptr || tooLow->levelStep > enough->levelStep)
                            ? *enough
                            : (tooLow != nullptr ? *tooLow : *enough);
    // The slope comes from the nearest render far enough away that the measurements' own noise
    // does not make it: renders a few steps apart can read almost anything.
    const Point* other = nullptr;
    constexpr int slopeSpan = (int)(0.3 * stepsPerDb);

    for (const auto& point : points)
        if (std::abs(point.levelStep - from.levelStep) >= slopeSpan &&
            (other == nullptr ||
             std::abs(point.levelStep - from.levelStep) < std::abs(other->levelStep - from.levelStep)))
            other = &point;

    const double fromExcess = excess(from);
    double levelDb = from.levelStep / stepsPerDb;

    if (other != nullptr && excess(*other) != fromExcess)
    {
        const double slope =
            (fromExcess - excess(*other)) / ((from.levelStep - other->levelStep) / stepsPerDb);
        levelDb += (aimedExcess - fromExcess) / juce::jlimit(-2.0, -0.15, slope);
    }
    else
    {
        const double loudnessShort = *request.lufs - from.loudness;
        const bool ratioRules = fromExcess > loudnessShort;
        const double ratioSlope = ratioSlopeFrom(from);

        if (ratioRules && fromExcess > aimedExcess)
            levelDb += std::max(0.0, -from.peak) + (fromExcess - aimedExcess) / ratioSlope;
        else
            levelDb += (fromExcess - aimedExcess) / (ratioRules ? ratioSlope : 1.0);
    }

    int level = juce::jlimit(0, grid::steps, (int)std::ceil(levelDb * stepsPerDb - 1.0e-9));

    // Never back onto a level already found too low, nor past one already found enough.
    if (tooLow != nullptr && level <= tooLow->levelStep)
        level = std::min(grid::steps, tooLow->levelStep + 1);

    if (enough != nullptr && level > enough->levelStep)
        level = enough->levelStep;

    return level;
}

// A level is the least one when a level one step lower would not reach the aim: at the bottom
// of the range, or where the renders show it, measured one step lower or read from the curve
// through renders on both sides of it or through two renders beside it.
bool TargetSearch::provenLeast(int levelStep) const
{
    if (levelStep == 0)
        return true;

    const bool bracketed = std::any_of(
        points.begin(), points.end(),
        [&](const Point& point) { return point.levelStep < levelStep && excess(point) > aimedExcess; });

    if (!bracketed && points.size() < 2)
        return false;

    return excess(predictAt(levelStep - 1)) > aimedExcess;
}

bool TargetSearch::rendered(const GridSettings& settings) const
{
    return std::any_of(history.begin(), history.end(),
                       [&](const Pass& done)
                       { return done.kind == PassKind::final && done.settings == settings; });
}

void TargetSearch::record(const Pass& pass)
{
    history.push_back(pass);
    overAfterCodecs.push_back(std::nullopt);
    const double trim = grid::outputFromStep(pass.settings.outputStep);
    const Point point{pass.settings.levelStep, pass.loudness.integratedLufs - trim,
                      peakOf(pass.loudness) - trim, pass.kind == PassKind::final};

    // A continuous render's figures replace a probe's at the same level.
    points.erase(std::remove_if(points.begin(), points.end(),
                                [&](const Point& p) { return p.levelStep == point.levelStep && !p.exact; }),
                 points.end());

    if (!pointAt(point.levelStep) || point.exact)
        points.push_back(point);

    if (!missed.isEmpty() && request.lufs)
    {
        next.reset(); // the last, nearest render is in
        return;
    }

    next = request.lufs ? afterTarget() : afterCeilingOnly(pass);
}

void TargetSearch::recordCodecCheck(double decodedPeakDbtp, double masterPeakDbtp, double margin,
                                    const juce::String& why)
{
    auto& last = history.back();
    const int level = last.settings.levelStep;
    const double over = decodedPeakDbtp - request.ceiling();
    last.afterCodecsDbtp = decodedPeakDbtp;
    overAfterCodecs.back() = over;
    codecOvershoots.push_back({level, decodedPeakDbtp - masterPeakDbtp + margin});

    if (over > 0.0)
        codecReason = why;
    else if (missed.isEmpty())
        return; // met, through the codecs too

    missed.clear();

    if (request.lufs)
    {
        next = afterTarget();
        return;
    }

    // A ceiling alone: the same level, the trim lowered for the codecs' peak.
    const double peakAtUnity = peakOf(last.loudness) - grid::outputFromStep(last.settings.outputStep);
    const int lowered = std::min(outputFor(level, 0.0, peakAtUnity), last.settings.outputStep - 1);

    if (lowered < 0)
        next = finish("the ceiling needs more than 20 dB of output trim");
    else
        next = PassPlan{{level, lowered}, PassKind::final};
}

std::optional<PassPlan> TargetSearch::finish(const juce::String& reason)
{
    missed = codecReason.isNotEmpty() ? codecReason + ", and " + reason : reason;
    return std::nullopt;
}

std::optional<PassPlan> TargetSearch::afterCeilingOnly(const Pass& pass)
{
    if (meets(pass))
        return std::nullopt;

    const auto& settings = pass.settings;

    if (settings.outputStep == 0 || (int)history.size() >= maxPasses)
        return finish("the ceiling needs more than 20 dB of output trim");

    // The trim is a plain gain: lower it by what the peak is over, at least one step.
    const double peakAtUnity = peakOf(pass.loudness) - grid::outputFromStep(settings.outputStep);
    const int lowered = std::min(outputFor(settings.levelStep, 0.0, peakAtUnity), settings.outputStep - 1);
    return PassPlan{{settings.levelStep, std::max(0, lowered)}, PassKind::final};
}

std::optional<PassPlan> TargetSearch::afterTarget()
{
    const auto& last = history.back();
    const int level = leastLevel();
    const auto predicted = predictAt(level);
    const int output = outputFor(level, predicted.loudness, predicted.peak);
    const bool least = provenLeast(level);

    // A final that meets the target at a level one step under which would not is the answer,
    // whatever the guard kept under the ceiling would have the search try next.
    if (last.kind == PassKind::final && meets(last) && provenLeast(last.settings.levelStep))
        return std::nullopt;

    // What the range cannot reach, told once the render at its end shows it; the nearest
    // result there is rendered to be written, unless it is in already.
    const auto nearestAt = [&](int levelStep, const juce::String& reason) -> std::optional<PassPlan>
    {
        finish(reason);
        const auto point = predictAt(levelStep);
        const GridSettings nearest{
            levelStep, juce::jlimit(0, grid::steps, outputFor(levelStep, point.loudness, point.peak))};

        if (rendered(nearest))
            return std::nullopt;

        return PassPlan{nearest, PassKind::final};
    };

    if (level == grid::steps && pointAt(grid::steps) && excess(predicted) > loudnessTolerance)
        return nearestAt(grid::steps, "needs more than +18 dB of level");

    if (level == 0 && pointAt(0) && output < 0)
        return nearestAt(0, "needs more than 20 dB of output trim");

    if ((int)history.size() >= maxPasses)
    {
        const auto chosen = chosenPass();
        const auto reason = "not reached in " + juce::String(maxPasses) + " renders";

        if (chosen)
            return finish(reason);

        return nearestAt(level, reason);
    }

    const GridSettings settings{level, juce::jlimit(0, grid::steps, output)};

    if (rendered(settings))
    {
        // The render the figures ask for is in: it is the answer when it meets the target,
        // and otherwise no other settings are nearer.
        const auto same = std::find_if(history.begin(), history.end(),
                                       [&](const Pass& done)
                                       { return done.kind == PassKind::final && done.settings == settings; });

        if (meets(*same))
            return std::nullopt;

        return finish("not reached: the render at " + juce::String(grid::levelFromStep(level), 3) +
                      " dB of level misses it");
    }

    // Once the least level is known from renders on both sides of it, or a render at it, each
    // render is one that may be written; before that, probes find the way. Where a probe costs a
    // fraction of a final, a level read off renders far from it is probed first: the curve bends
    // between them, and a final there would often not be the least.
    bool known = least || pointAt(level).has_value();

    if (cheapProbeAt(level) && !pointAt(level))
    {
        known = least && std::any_of(points.begin(), points.end(),
                                     [&](const Point& point)
                                     {
                                         const int near = limitsSparsely(point) ? sparseNearSteps : nearSteps;
                                         return std::abs(point.levelStep - level) <= near;
                                     });
    }

    return PassPlan{settings, known ? PassKind::final : PassKind::probe};
}

std::optional<size_t> TargetSearch::chosenPass() const
{
    std::optional<size_t> best;

    // Under the ceiling first, after the codecs too (a render not checked through them is taken
    // to go as far over as the ceiling has had to come down so far); then, of the renders within
    // the loudness tolerance, the one at the least level, which is limited no harder than the
    // target needs; otherwise the nearest to the target.
    const auto rank = [this](size_t index)
    {
        const auto& loudness = history[index].loudness;
        const double ceilingOver =
            overAfterCodecs[index]
                ? std::max({0.0, peakOf(loudness) - request.ceiling(), *overAfterCodecs[index]})
                : std::max(0.0, peakOf(loudness) + codecOvershootAt(history[index].settings.levelStep) -
                                    request.ceiling());
        const double loudnessOff = request.lufs ? std::abs(loudness.integratedLufs - *request.lufs) : 0.0;
        const bool onTarget = ceilingOver == 0.0 && loudnessOff <= loudnessTolerance;
        return std::make_tuple(ceilingOver > 0.0 ? 1 : 0, onTarget ? 0 : 1,
                               onTarget ? history[index].settings.levelStep : 0, ceilingOver + loudnessOff);
    };

    for (size_t i = 0; i < history.size(); ++i)
        if (history[i].kind == PassKind::final && (!best || rank(i) < rank(*best)))
            best = i;

    return best;
}
} // namespace korvane::render::master
