#pragma once

// The plug-in keeps its continuous parameters on a grid of 0.001 (so the level moves in steps of
// 0.018 dB and the output in steps of 0.02 dB): settings the tool finds are positions on that
// grid, 0 to 1000, so that the plug-in holds exactly what was measured. The grid and the
// conversions between parameter values and the user's units are the plug-in's own
// (Parameters.h).

#include "Parameters.h"

#include <cmath>

namespace korvane::render::master::grid
{
namespace parameters = korvane::parameters;

constexpr int stepsOf(const parameters::Parameter& parameter)
{
    return (int)((parameter.maximum - parameter.minimum) / parameter.step + 0.5);
}

constexpr int steps = stepsOf(parameters::level);
static_assert(stepsOf(parameters::output) == steps, "the level and the output share one grid");

constexpr double stepsPerLevelDb = steps / parameters::level.shown.fromValue(1.0);

constexpr double levelFromStep(int step)
{
    return parameters::level.shown.fromValue((double)step / steps);
}

constexpr double outputFromStep(int step)
{
    return parameters::output.shown.fromValue((double)step / steps);
}

// The highest grid position at or below a value (with a little slack for the decimals the
// numbers are printed with).
inline int stepAtOrBelow(double value)
{
    return (int)std::floor(value * steps + 1.0e-6);
}

inline int levelStepAtOrBelow(double levelDb)
{
    return stepAtOrBelow(parameters::level.shown.toValue(levelDb));
}

inline int outputStepAtOrBelow(double outputDb)
{
    return stepAtOrBelow(parameters::output.shown.toValue(outputDb));
}

// The nearest grid position to an output.
inline int outputStepNearest(double outputDb)
{
    return (int)std::lround(parameters::output.shown.toValue(outputDb) * steps);
}
} // namespace korvane::render::master::grid
