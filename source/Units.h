#pragma once

// The three continuous parameters hold 0 to 1, the number that host, editor, saved state and
// limiter exchange. These are the quantities a user reads from them: the level as 0 to +18 dB,
// the output as -20 to 0 dB and the softness as a percentage. Plain arithmetic in the caller's
// precision (the editor's displays work in single precision), and no framework, so that
// command-line tools can use it too.

namespace korvane::units
{
template <typename Number> constexpr Number levelDbFromValue(Number value)
{
    return value * Number(18);
}

template <typename Number> constexpr Number valueFromLevelDb(Number decibels)
{
    return decibels / Number(18);
}

template <typename Number> constexpr Number outputDbFromValue(Number value)
{
    return value * Number(20) - Number(20);
}

template <typename Number> constexpr Number valueFromOutputDb(Number decibels)
{
    return (decibels + Number(20)) / Number(20);
}

template <typename Number> constexpr Number percentFromValue(Number value)
{
    return value * Number(100);
}

template <typename Number> constexpr Number valueFromPercent(Number percent)
{
    return percent / Number(100);
}
} // namespace korvane::units
