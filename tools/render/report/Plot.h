#pragma once

// A picture of one render for a screen: the waveform envelope before and after, the gain
// reduction over time and the short-term loudness against the target.

#include "report/Report.h"

namespace korvane::render::report
{
struct PlotData
{
    const FileReport& report;
    const measure::RenderTimeline& timeline;
    const std::vector<float>& shortTermBefore; // every LoudnessMeter::hopSeconds
    const std::vector<float>& shortTermAfter;
};

juce::Image drawPlot(const PlotData& data);

// An album on one time line: each track's short-term loudness before and after, one track after
// another in the album's order, against the album's target.
struct AlbumPlotData
{
    const AlbumReport& album;
    std::vector<double> trackSeconds;
    std::vector<std::vector<float>> shortTermBefore, shortTermAfter; // per track
};

juce::Image drawAlbumPlot(const AlbumPlotData& data);

// Draws the album and writes it as a PNG; throws ToolError when it cannot be written.
void writeAlbumPlot(const AlbumPlotData& data, const juce::File& file);

// Draws the picture and writes it as a PNG; throws ToolError when it cannot be written.
void writePlot(const PlotData& data, const juce::File& file);
} // namespace korvane::render::report
