#pragma once

// Where the picture of a render puts its panels, in pixels from the top-left corner.

namespace korvane::render::report::plot
{
constexpr int width = 1600, height = 900;
constexpr int left = 96, right = 1568; // the time axis of every panel

constexpr int waveTop = 112, waveBottom = 446;
constexpr int reductionTop = 482, reductionBottom = 622;
constexpr int loudnessTop = 658, loudnessBottom = 838;

// Gain reduction is filled in this colour, exactly, column by column.
constexpr unsigned int reductionColour = 0xffe8553f;
} // namespace korvane::render::report::plot
