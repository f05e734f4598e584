#pragma once

// Levels in decibels and the gains they stand for.

#include <cmath>

namespace korvane::render::measure::decibels
{
inline double toGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Minus infinity for silence.
inline double fromGain(double gain)
{
    return 20.0 * std::log10(gain);
}
} // namespace korvane::render::measure::decibels
