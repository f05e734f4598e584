#pragma once

// Finding the plug-in's Level and Output for a delivery target. The output trim is a plain gain
// after the limiter, so one render at a level tells the loudness and true peak at every trim;
// integrated loudness rises and the peak-to-loudness ratio falls monotonically with the level.
// The search brackets the least level whose ratio fits between the target and the ceiling,
// interpolating between the renders it has, then sets the trim from the last render's figures.

#include "master/Targets.h"
#include "measure/Loudness.h"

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

struct Pass
{
    GridSettings settings;
    measure::Loudness loudness; // of the output as it would be written
    double seconds = 0.0;
};

class TargetSearch
{
public:
    // Loudness within this of the target counts as reached; some room stays for other meters.
    static constexpr double loudnessTolerance = 0.08;

    // At most this many renders; a search that needs more keeps the nearest result.
    static constexpr int maxPasses = 8;

    // `input` is the measured input; `start` the settings the user gave (the level for a
    // ceiling alone, the output it may lower).
    TargetSearch(const TargetRequest& request, const measure::Loudness& input, GridSettings start);

    // The settings of the next render, or nothing when the last render is the result.
    std::optional<GridSettings> nextPass() const { return next; }

    void record(const Pass& pass);

    bool reached() const { return missed.isEmpty(); }

    // Why the target was not reached ("needs more than +18 dB of level").
    const juce::String& shortfall() const { return missed; }

    const std::vector<Pass>& passes() const { return history; }

private:
    struct Point
    {
        int levelStep;
        double loudness, peak; // at an output of 0 dB
        double excess;         // how far the level falls short; <= 0 once it suffices
    };

    double excessAt(double loudness, double peak) const;
    int outputFor(double loudness, double peak) const;
    bool levelIsLeast(const Point& point) const;
    int nextLevel(const Point& latest) const;
    std::optional<GridSettings> afterCeilingOnly(const Pass& pass);
    std::optional<GridSettings> afterTarget(const Pass& pass);

    TargetRequest request;
    measure::Loudness input;
    GridSettings start;
    std::optional<GridSettings> next;
    juce::String missed;
    std::vector<Pass> history;
    std::vector<Point> points; // by render order
};
} // namespace korvane::render::master
