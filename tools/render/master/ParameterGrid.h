#pragma once

// The plug-in keeps its continuous parameters on a grid of 0.001 (so the level moves in steps of
// 0.018 dB and the output in steps of 0.02 dB): settings the tool finds are positions on that
// grid, 0 to 1000, so that the plug-in holds exactly what was measured. The conversions between
// parameter values and the user's units are the plug-in's own (Units.h).

#include "Units.h"

#include <cmath>

namespace korvane::render::master::grid
{
constexpr int steps = 1000;

constexpr double stepsPerLevelDb = steps / korvane::units::levelDbFromValue(1.0);

constexpr double levelFromStep(int step)
{
    return korvane::units::levelDbFromValue((double)step / steps);
}

constexpr double outputFromStep(int step)
{
    return korvane::units::outputDbFromValue((double)step / steps);
}

// The highest grid position at or below a value (with a little slack for the decimals the
// numbers are printed with).
inline int stepAtOrBelow(double value)
{
    return (int)std::floor(value * steps + 1.0e-6);
}

inline int levelStepAtOrBelow(double levelDb)
{
    return stepAtOrBelow(korvane::units::valueFromLevelDb(levelDb));
}

inline int outputStepAtOrBelow(double outputDb)
{
    return stepAtOrBelow(korvane::units::valueFromOutputDb(outputDb));
}

// The nearest grid position to an output.
inline int outputStepNearest(double outputDb)
{
    return (int)std::lround(korvane::units::valueFromOutputDb(outputDb) * steps);
}
} // namespace korvane::render::master::grid
