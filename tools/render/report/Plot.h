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

// Draws the picture and writes it as a PNG; throws ToolError when it cannot be written.
void writePlot(const PlotData& data, const juce::File& file);
} // namespace korvane::render::report
