#pragma once

// The plug-in's parameters hold 0 to 1; people think in decibels and percent. Every conversion
// the tool makes between the two lives here, in the editor's units: level dB = value x 18,
// softness % = value x 100, output dB = value x 20 - 20. The plug-in keeps its values on a grid
// of 0.001, so level moves in steps of 0.018 dB and output in steps of 0.02 dB.

#include <cmath>

namespace korvane::render::units
{
constexpr double levelRangeDb = 18.0;
constexpr double outputRangeDb = 20.0;
constexpr int gridSteps = 1000; // the parameters' step of 0.001

constexpr double levelFromValue(double value)
{
    return value * levelRangeDb;
}

constexpr double valueFromLevel(double levelDb)
{
    return levelDb / levelRangeDb;
}

constexpr double outputFromValue(double value)
{
    return value * outputRangeDb - outputRangeDb;
}

constexpr double valueFromOutput(double outputDb)
{
    return (outputDb + outputRangeDb) / outputRangeDb;
}

constexpr double softnessFromValue(double value)
{
    return value * 100.0;
}

constexpr double valueFromSoftness(double percent)
{
    return percent / 100.0;
}

// Positions on the parameters' grid, 0 to 1000.
constexpr double levelFromStep(int step)
{
    return levelFromValue((double)step / gridSteps);
}

constexpr double outputFromStep(int step)
{
    return outputFromValue((double)step / gridSteps);
}

// The highest grid position at or below a level or an output (with a little slack for the
// decimals the numbers are printed with).
inline int stepAtOrBelow(double value)
{
    return (int)std::floor(value * gridSteps + 1.0e-6);
}

inline int levelStepAtOrBelow(double levelDb)
{
    return stepAtOrBelow(valueFromLevel(levelDb));
}

inline int outputStepAtOrBelow(double outputDb)
{
    return stepAtOrBelow(valueFromOutput(outputDb));
}

inline double gainFromDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Minus infinity for silence.
inline double dbFromGain(double gain)
{
    return 20.0 * std::log10(gain);
}
} // namespace korvane::render::units
