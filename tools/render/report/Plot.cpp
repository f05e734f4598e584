/*
 * Draws the report of one rendered file, or of an album, into a fixed-size RGB image and writes it
 * as a PNG. drawPlot paints a header and three stacked panels (waveform, gain reduction and
 * short-term loudness) over one time axis spanning the file's length. drawAlbumPlot paints a
 * header and a single loudness panel whose axis spans the tracks laid end to end. Each panel draws
 * its frame, value ticks and time grid before its data, and its legend last, so the data lies over
 * the grid.
 */
#include "report/Plot.h"

#include "files/OutputFiles.h"
#include "measure/Decibels.h"
#include "report/PlotLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace korvane::render::report
{
namespace
{
namespace colours
{
const juce::Colour background{0xff1c1d20};
const juce::Colour panel{0xff232529};
const juce::Colour grid{0xff33363c};
const juce::Colour axis{0xff8b9098};
const juce::Colour text{0xffd4d7dc};
const juce::Colour dimText{0xff8b9098};
const juce::Colour before{0xff7d8590};
const juce::Colour after{0xffff8f26};
const juce::Colour afterRms{0xffffb25e};
// The reduction colour comes from the plot layout, while the other colours are set here.
const juce::Colour reduction{plot::reductionColour};
const juce::Colour target{0xff4fc3f7};
const juce::Colour warning{0xffff5a4a};
} // namespace colours

// Text is set in DejaVu Sans where it is installed, so the picture does not depend on the
// machine's font configuration; otherwise in the default sans-serif face.
juce::Font font(float height, bool bold = false)
{
    // The loader is static, so each typeface is read once, on the first call, and kept; a file
    // that is missing or unreadable leaves a null pointer and the fallback below.
    static const auto load = [](const char* path) -> juce::Typeface::Ptr
    {
        juce::MemoryBlock data;

        if (!juce::File(path).loadFileAsData(data))
            return nullptr;

        return juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
    };

    static const auto regular = load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    static const auto heavy = load("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    const auto& face = bold ? heavy : regular;

    // Without the file, the default sans-serif face is used at the same height, bold or plain as
    // asked.
    if (face == nullptr)
        return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);

    return juce::Font(face).withHeight(height);
}

juce::String decibels(double value, int decimals = 1)
{
    // Non-finite values, such as the minus infinity of silence, print as -inf. Positive values get
    // an explicit sign: 0.5 prints +0.5 and -0.5 stays -0.5, while 0 gets no sign.
    if (!std::isfinite(value))
        return "-inf";

    const auto text = juce::String(value, decimals);
    return value > 0.0 ? "+" + text : text;
}

struct TimeAxis
{
    double seconds;

    float x(double time) const
    {
        // A zero length puts every time at the left edge instead of dividing by zero.
        return (float)(plot::left + (seconds > 0.0 ? time / seconds : 0.0) * (plot::right - plot::left));
    }

    // A round step that gives some ten ticks.
    double tickStep() const
    {
        // The first step giving twelve ticks or fewer wins. For 200 s, 15 s steps give 13.3 ticks
        // and 30 s steps give 6.7, so the step is 30 s. Beyond 7200 s every listed step fails, so
        // 1200 s is used and the tick count can pass twelve.
        for (double step : {0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0})
            if (seconds / step <= 12.0)
                return step;

        return 1200.0;
    }

    static juce::String label(double time)
    {
        // Time is rounded to whole seconds before splitting, so 59.6 s prints 1:00; minutes are
        // not folded into hours, so 3725 s prints 62:05.
        const int whole = (int)std::lround(time);
        return juce::String(whole / 60) + ":" + juce::String(whole % 60).paddedLeft('0', 2);
    }
};

void drawPanel(juce::Graphics& g, int top, int bottom, const juce::String& title, const juce::String& unit)
{
    g.setColour(colours::panel);
    g.fillRect(juce::Rectangle<int>(plot::left, top, plot::right - plot::left, bottom - top));

    g.setColour(colours::text);
    g.setFont(font(15.0f, true));
    // The title takes the 24 pixels above the panel, so the layout must leave that space free.
    g.drawText(title, plot::left, top - 24, 600, 20, juce::Justification::bottomLeft);

    // The axis unit, turned along the left edge.
    g.saveState();
    // Rotating a quarter turn back around (18, middle of the panel) makes the unit read upward.
    // The text rectangle is centred on that same point, so the label stays centred on the panel's
    // height.
    g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, 18.0f,
                                                   (float)(top + bottom) / 2.0f));
    g.setColour(colours::dimText);
    g.setFont(font(13.0f));
    g.drawText(unit,
               juce::Rectangle<float>(18.0f - 120.0f, (float)(top + bottom) / 2.0f - 8.0f, 240.0f, 16.0f),
               juce::Justification::centred);
    // Restoring drops the rotation, along with the font and colour, so the drawing that follows is
    // unrotated.
    g.restoreState();
}

void drawValueTick(juce::Graphics& g, float y, const juce::String& label)
{
    g.setColour(colours::grid);
    // The line and the label use the same rounded row, so they agree. The label is right-aligned
    // in the 60 pixels left of the panel.
    g.drawHorizontalLine(juce::roundToInt(y), (float)plot::left, (float)plot::right);
    g.setColour(colours::axis);
    g.setFont(font(12.0f));
    g.drawText(label, plot::left - 60, juce::roundToInt(y) - 8, 52, 16, juce::Justification::centredRight);
}

void drawTimeGrid(juce::Graphics& g, const TimeAxis& time, int top, int bottom, bool labels)
{
    const double step = time.tickStep();

    // The small allowance keeps the last tick when summed steps overshoot the length by rounding
    // error. Labels are only drawn where the caller asks, which is the bottom panel.
    for (double t = 0.0; t <= time.seconds + 1.0e-9; t += step)
    {
        const float x = time.x(t);
        g.setColour(colours::grid);
        g.drawVerticalLine(juce::roundToInt(x), (float)top, (float)bottom);

        if (labels)
        {
            g.setColour(colours::axis);
            g.setFont(font(12.0f));
            g.drawText(TimeAxis::label(t), juce::roundToInt(x) - 30, bottom + 4, 60, 16,
                       juce::Justification::centredTop);
        }
    }
}

// Before and after, named above a panel's right end, with swatches as the panel draws them:
// lines or areas.
void drawLegend(juce::Graphics& g, int panelTop, const juce::String& before, const juce::String& after,
                bool asLines)
{
    const int y = panelTop - 22;
    g.setFont(font(13.0f));

    // When the panel draws areas, the input's swatch is an outline, matching the outline the
    // waveform draws around the input.
    for (const auto& [x, colour, label] : {std::tuple{plot::right - 300, colours::before, before},
                                           std::tuple{plot::right - 150, colours::after, after}})
    {
        g.setColour(colour);

        if (asLines)
            g.fillRect(x, y + 8, 14, 3);
        else if (colour == colours::before)
            g.drawRect(x, y + 4, 14, 10, 1); // the input is drawn as an outline
        else
            g.fillRect(x, y + 4, 14, 10);

        g.setColour(colours::text);
        g.drawText(label, x + 20, y, 130, 18, juce::Justification::centredLeft);
    }
}

// The windows of the timeline that fall into each pixel column of the time axis.
template <typename Visit> void forEachColumn(const measure::RenderTimeline& timeline, Visit&& visit)
{
    const auto& windows = timeline.windows();
    const int columns = plot::right - plot::left;

    if (windows.empty())
        return;

    for (int column = 0; column < columns; ++column)
    {
        // Windows are split among pixel columns in proportion. With 3000 windows and 1000 columns,
        // column 10 covers windows 30 to 32. With fewer windows than columns the clamps give each
        // column at least one window: with 500 windows, column 0 gets first 0 and last 0, which is
        // raised to 1.
        auto first = (size_t)((double)column / columns * (double)windows.size());
        auto last = (size_t)((double)(column + 1) / columns * (double)windows.size());
        first = std::min(first, windows.size() - 1);
        last = std::max(last, first + 1);
        last = std::min(last, windows.size());

        // Each column keeps the largest value of each measure among its windows, so a short peak
        // is not averaged away when many windows share one pixel; merging starts from Window's
        // default values.
        measure::RenderTimeline::Window merged;

        for (size_t i = first; i < last; ++i)
        {
            const auto& window = windows[i];
            merged.inputPeak = std::max(merged.inputPeak, window.inputPeak);
            merged.outputPeak = std::max(merged.outputPeak, window.outputPeak);
            merged.inputRms = std::max(merged.inputRms, window.inputRms);
            merged.outputRms = std::max(merged.outputRms, window.outputRms);
            merged.reductionDb = std::max(merged.reductionDb, window.reductionDb);
        }

        visit(plot::left + column, merged);
    }
}

void drawWaveform(juce::Graphics& g, const PlotData& data, const TimeAxis& time)
{
    drawPanel(g, plot::waveTop, plot::waveBottom, "Waveform", "Amplitude (dBFS)");
    // The amplitude axis is linear in gain about the centre line, with full scale 6 pixels inside
    // the panel. Ticks at the gains of 0, -6 and -12 dB are mirrored above and below the centre.
    const float middle = (plot::waveTop + plot::waveBottom) / 2.0f;
    const float halfHeight = (plot::waveBottom - plot::waveTop) / 2.0f - 6.0f;

    for (double db : {0.0, -6.0, -12.0})
    {
        const float offset = (float)measure::decibels::toGain(db) * halfHeight;
        drawValueTick(g, middle - offset, juce::String((int)db));
        drawValueTick(g, middle + offset, juce::String((int)db));
    }

    // The centre line is zero gain, labelled -inf.
    drawValueTick(g, middle, "-inf");
    drawTimeGrid(g, time, plot::waveTop, plot::waveBottom, false);

    // After, in the plug-in's orange, behind the input drawn as a grey outline.
    juce::Path beforeOutline;
    bool started = false;

    // Peaks and RMS are capped at 1.05, so overs just clear the 0 dB tick instead of leaving the
    // panel. Each column gets two 1-pixel bars, symmetric about the centre: the translucent peak
    // bar, then the opaque RMS bar drawn over it.
    forEachColumn(data.timeline,
                  [&](int x, const measure::RenderTimeline::Window& w)
                  {
                      const float peak = juce::jmin(1.05f, w.outputPeak) * halfHeight;
                      const float rms = juce::jmin(1.05f, w.outputRms) * halfHeight;
                      g.setColour(colours::after.withAlpha(0.55f));
                      g.fillRect((float)x, middle - peak, 1.0f, 2.0f * peak);
                      g.setColour(colours::afterRms);
                      g.fillRect((float)x, middle - rms, 1.0f, 2.0f * rms);
                  });

    // The input's peaks are collected first, then joined left to right along the top and back
    // right to left mirrored below the centre (2 * middle - y), so one closed path outlines both
    // halves.
    std::vector<juce::Point<float>> upper;

    forEachColumn(
        data.timeline,
        [&](int x, const measure::RenderTimeline::Window& w) {
            upper.push_back({(float)x + 0.5f, middle - juce::jmin(1.05f, w.inputPeak) * halfHeight});
        });

    for (const auto& point : upper)
    {
        if (!started)
            beforeOutline.startNewSubPath(point);
        else
            beforeOutline.lineTo(point);

        started = true;
    }

    for (auto point = upper.rbegin(); point != upper.rend(); ++point)
        beforeOutline.lineTo(point->x, 2.0f * middle - point->y);

    // With no windows nothing was added and the outline is skipped.
    if (started)
    {
        beforeOutline.closeSubPath();
        g.setColour(colours::before.withAlpha(0.18f));
        g.fillPath(beforeOutline);
        g.setColour(colours::before);
        g.strokePath(beforeOutline, juce::PathStrokeType(1.2f));
    }

    drawLegend(g, plot::waveTop, "before (input)", "after (peak, RMS)", false);
}

void drawGainReduction(juce::Graphics& g, const PlotData& data, const TimeAxis& time)
{
    const auto& reduction = data.report.gainReduction;
    drawPanel(g, plot::reductionTop, plot::reductionBottom, "Gain reduction", "dB");

    // A round scale that holds the largest reduction.
    double range = 1.0;

    // The first scale at or above the largest reduction is taken, or 36 dB if none holds it: a 4.2
    // dB maximum gives 6 dB. Reduction grows downward from the panel's top.
    for (double candidate : {1.0, 2.0, 3.0, 6.0, 12.0, 18.0, 24.0, 36.0})
    {
        range = candidate;

        if (reduction.maxDb <= candidate)
            break;
    }

    const float height = (float)(plot::reductionBottom - plot::reductionTop - 4);
    auto y = [&](double db) { return plot::reductionTop + 2.0f + (float)(db / range) * height; };
    // Ticks are a quarter dB up to a 1 dB scale, a half up to 2, whole dB up to 6, and quarters of
    // the range above that, so 24 dB ticks every 6 dB. Each label gets only the decimals it needs:
    // 0.25 gets two, 0.5 one, 3 none.
    const double tick = range <= 1.0 ? 0.25 : range <= 2.0 ? 0.5 : range <= 6.0 ? 1.0 : range / 4.0;

    for (double db = 0.0; db <= range + 1.0e-9; db += tick)
        drawValueTick(g, y(db),
                      juce::String(db, db == std::floor(db)               ? 0
                                       : db * 2.0 == std::floor(db * 2.0) ? 1
                                                                          : 2));

    drawTimeGrid(g, time, plot::reductionTop, plot::reductionBottom, false);

    // Only where the limiter works: whole pixels in one colour, so every drawn column shows it.
    g.setColour(colours::reduction);

    forEachColumn(
        data.timeline,
        [&](int x, const measure::RenderTimeline::Window& w)
        {
            // Windows at or under the limiting threshold are left out, so only limiting shows.
            // Each drawn bar runs from reductionTop + 2 and is at least one pixel tall.
            if (w.reductionDb <= measure::RenderTimeline::limitingThresholdDb)
                return;

            const int bottom = juce::jmax(plot::reductionTop + 3, juce::roundToInt(y(w.reductionDb)));
            g.fillRect(juce::Rectangle<int>(x, plot::reductionTop + 2, 1, bottom - plot::reductionTop - 2));
        });

    g.setColour(colours::dimText);
    g.setFont(font(13.0f));
    // limitingShare is a fraction, turned here into a whole percent.
    const auto summary = "max " + juce::String(reduction.maxDb, 1) + " dB, average " +
                         juce::String(reduction.averageWhileLimitingDb, 1) + " dB while limiting, limiting " +
                         juce::String(juce::roundToInt(reduction.limitingShare * 100.0)) + " % of the time";
    g.drawText(summary, plot::right - 700, plot::reductionTop - 24, 700, 20,
               juce::Justification::bottomRight);
}

void drawLoudness(juce::Graphics& g, const PlotData& data, const TimeAxis& time)
{
    const auto& report = data.report;
    drawPanel(g, plot::loudnessTop, plot::loudnessBottom, "Short-term loudness (3 s)", "LUFS");

    std::optional<double> target;

    if (report.target && report.target->request.lufs)
        target = *report.target->request.lufs;

    // The range from the loudest reading down by 30 LU, in steps of 6, holding the target.
    double top = -6.0;
    // loudest starts far below any reading. With no readings, or only non-finite ones, it stays
    // under -200 and the default top of -6 LUFS is kept.
    float loudest = -1000.0f;

    for (const auto* series : {&data.shortTermBefore, &data.shortTermAfter})
        for (float value : *series)
            loudest = std::max(loudest, value);

    // The top is the loudest reading plus 1 LU, rounded up to a multiple of 6: -9.5 gives
    // ceil(-8.5 / 6) * 6 = -6. The target is kept at least 3 LU below the top, the top never
    // passes 0 LUFS, and the panel spans the 30 LU under it.
    if (loudest > -200.0f)
        top = std::ceil(((double)loudest + 1.0) / 6.0) * 6.0;

    if (target)
        top = std::max(top, std::ceil((*target + 3.0) / 6.0) * 6.0);

    top = std::min(top, 0.0);
    const double bottom = top - 30.0;
    const float height = (float)(plot::loudnessBottom - plot::loudnessTop);
    auto y = [&](double lufs) {
        // Readings outside the range are clamped to the panel's edges.
        return plot::loudnessTop + (float)((top - juce::jlimit(bottom, top, lufs)) / (top - bottom)) * height;
    };

    for (double lufs = top; lufs >= bottom - 1.0e-9; lufs -= 6.0)
        drawValueTick(g, y(lufs), juce::String((int)lufs));

    drawTimeGrid(g, time, plot::loudnessTop, plot::loudnessBottom, true);

    g.setColour(colours::axis);
    g.setFont(font(13.0f));
    g.drawText("Time (m:ss)", plot::left, plot::loudnessBottom + 22, plot::right - plot::left, 18,
               juce::Justification::centred);

    auto curve = [&](const std::vector<float>& series, juce::Colour colour, float thickness)
    {
        juce::Path path;
        bool drawing = false;

        for (size_t i = 0; i < series.size(); ++i)
        {
            // A reading belongs to the end of its hop; silence leaves a gap.
            if (!std::isfinite(series[i]) || series[i] < bottom)
            {
                drawing = false;
                continue;
            }

            // Reading i belongs at (i + 1) hops, the end of its hop. A non-finite reading, or one
            // below the panel, ends the current line, so the next visible reading starts a new one
            // instead of joining across the gap.
            const juce::Point<float> point{time.x((double)(i + 1) * measure::LoudnessMeter::hopSeconds),
                                           y(series[i])};

            if (drawing)
                path.lineTo(point);
            else
                path.startNewSubPath(point);

            drawing = true;
        }

        g.setColour(colour);
        g.strokePath(path, juce::PathStrokeType(thickness, juce::PathStrokeType::curved));
    };

    curve(data.shortTermBefore, colours::before, 1.5f);
    curve(data.shortTermAfter, colours::after, 2.2f);

    if (target)
    {
        juce::Path line;
        line.startNewSubPath((float)plot::left, y(*target));
        line.lineTo((float)plot::right, y(*target));
        juce::Path dashed;
        const float dashes[] = {8.0f, 6.0f};
        // createDashedStroke turns the line into the outline of 8-pixel dashes with 6-pixel gaps,
        // which is why it is filled rather than stroked.
        juce::PathStrokeType(1.5f).createDashedStroke(dashed, line, dashes, 2);
        g.setColour(colours::target);
        g.fillPath(dashed);
        g.setFont(font(13.0f, true));
        g.drawText("target " + juce::String(*target, 1) + " LUFS", plot::right - 220,
                   juce::roundToInt(y(*target)) - 20, 214, 18, juce::Justification::centredRight);
    }

    drawLegend(g, plot::loudnessTop, "before", "after", true);
}

void drawHeader(juce::Graphics& g, const FileReport& report)
{
    g.setColour(colours::text);
    g.setFont(font(22.0f, true));
    g.drawText(report.input.getFileName() + juce::String::fromUTF8("  \xe2\x86\x92  ") +
                   report.output.getFileName(),
               plot::left, 14, 1000, 28, juce::Justification::centredLeft);

    // The figures a delivery is judged by.
    const auto& after = report.after;
    juce::String figures;
    // Both true-peak readings of the output are shown side by side, truePeakDbtp first, then
    // oversampledPeakDbtp.
    figures << juce::String(after.integratedLufs, 1) << " LUFS integrated    true peak "
            << decibels(after.truePeakDbtp, 2) << " / " << decibels(after.oversampledPeakDbtp, 2)
            << juce::String::fromUTF8(" dBTP (4\xc3\x97 / 8\xc3\x97)    LRA ")
            << juce::String(after.rangeLu, 1) << " LU    PLR " << juce::String(after.plrDb(), 1) << " dB";

    g.setFont(font(15.0f));
    g.setColour(colours::after);
    g.drawText(figures, plot::left, 44, 1000, 20, juce::Justification::centredLeft);

    g.setColour(colours::dimText);
    g.setFont(font(14.0f));
    g.drawText(settingsAsFlags(report.settings), plot::left, 64, 1000, 18, juce::Justification::centredLeft);

    // Each codec's decoded true peak, against the ceiling where there is one.
    if (!report.codecs.empty())
    {
        juce::String line = "after the codecs:";
        bool over = false;

        for (const auto& codec : report.codecs)
        {
            const double peak = codec.decoded.strictTruePeakDbtp();
            line << "   " << codecs::nameOf(codec.choice.codec) << " " << decibels(peak, 2);
            // over turns true if any codec's decoded peak passes the delivery ceiling. Without a
            // delivery there is no ceiling, and the line is never marked as over.
            over = over || (report.delivery && peak > report.delivery->ceiling());
        }

        line << " dBTP";

        if (report.delivery)
            line << (over ? "  (over the ceiling of " : "  (under the ceiling of ")
                 << juce::String(report.delivery->ceiling(), 1) << ")";

        // On the right, under the target, clear of the waveform's title.
        g.setColour(over ? colours::warning : colours::target);
        g.drawText(line, plot::right - 860, 64, 860, 18, juce::Justification::centredRight);
    }

    if (const auto& target = report.target)
    {
        juce::String asked;

        if (target->request.lufs)
            asked << "target " << juce::String(*target->request.lufs, 1) << " LUFS, ";

        asked << "ceiling " << juce::String(target->request.ceiling(), 1) << " dBTP";

        if (target->request.preset.isNotEmpty())
            asked = target->request.preset + ": " + asked;

        // A target counts as met when no shortfall was recorded; the number of passes is then
        // given as the number of renders it took.
        const bool met = target->shortfall.isEmpty();
        g.setFont(font(15.0f, true));
        g.setColour(met ? colours::target : colours::warning);
        g.drawText(asked, plot::right - 560, 18, 560, 20, juce::Justification::centredRight);
        g.setFont(font(14.0f));
        g.drawText(met ? "met in " + juce::String((int)target->passes.size()) + " renders"
                       : "not met: " + target->shortfall,
                   plot::right - 860, 42, 860, 20, juce::Justification::centredRight);
    }
}

// The album's whole time line in one panel: every track's short-term loudness, each after the
// one before it, with the tracks named at their start.
void drawAlbumLoudness(juce::Graphics& g, const AlbumPlotData& data, const TimeAxis& time)
{
    // The one panel spans from the waveform panel's top to the loudness panel's bottom, the space
    // the three panels of a file's plot take.
    constexpr int top = plot::waveTop, bottom = plot::loudnessBottom;
    drawPanel(g, top, bottom, "Short-term loudness (3 s), track after track", "LUFS");

    std::optional<double> target;

    if (data.album.target && data.album.target->request.lufs)
        target = *data.album.target->request.lufs;

    float loudest = -1000.0f;

    for (const auto* series : {&data.shortTermBefore, &data.shortTermAfter})
        for (const auto& track : *series)
            for (float value : track)
                loudest = std::max(loudest, value);

    // The scale is found as in a file's loudness panel, but it reaches 36 LU deep, six steps of 6.
    double high = loudest > -200.0f ? std::ceil(((double)loudest + 1.0) / 6.0) * 6.0 : -6.0;

    if (target)
        high = std::max(high, std::ceil((*target + 3.0) / 6.0) * 6.0);

    high = std::min(high, 0.0);
    const double low = high - 36.0;
    const float height = (float)(bottom - top);
    const auto y = [&](double lufs)
    { return top + (float)((high - juce::jlimit(low, high, lufs)) / (high - low)) * height; };

    for (double lufs = high; lufs >= low - 1.0e-9; lufs -= 6.0)
        drawValueTick(g, y(lufs), juce::String((int)lufs));

    drawTimeGrid(g, time, top, bottom, true);
    g.setColour(colours::axis);
    g.setFont(font(13.0f));
    g.drawText("Time (m:ss)", plot::left, bottom + 22, plot::right - plot::left, 18,
               juce::Justification::centred);

    double trackStart = 0.0;

    // Each index is used in trackSeconds, in both loudness series and in the track list, so all of
    // them need at least as many entries as trackSeconds. trackStart adds up the track lengths, so
    // each track starts where the one before it ended.
    for (size_t index = 0; index < data.trackSeconds.size(); ++index)
    {
        const float x = time.x(trackStart);
        g.setColour(colours::axis);
        g.drawVerticalLine(juce::roundToInt(x), (float)top, (float)bottom);
        g.setColour(colours::text);
        g.setFont(font(13.0f, true));
        // The name is clipped to its track's span less 10 pixels; the final true asks drawText to
        // shorten text that does not fit.
        g.drawText(juce::String((int)index + 1) + "  " +
                       data.album.tracks[(int)index].getFileNameWithoutExtension(),
                   juce::roundToInt(x) + 6, top + 6,
                   juce::roundToInt(time.x(trackStart + data.trackSeconds[index]) - x) - 10, 18,
                   juce::Justification::centredLeft, true);

        const auto curve = [&](const std::vector<float>& series, juce::Colour colour, float thickness)
        {
            juce::Path path;
            bool drawing = false;

            for (size_t i = 0; i < series.size(); ++i)
            {
                if (!std::isfinite(series[i]) || series[i] < low)
                {
                    drawing = false;
                    continue;
                }

                // Drawn like a file's curve, shifted along the axis by the track's start.
                const juce::Point<float> point{
                    time.x(trackStart + (double)(i + 1) * measure::LoudnessMeter::hopSeconds), y(series[i])};

                if (drawing)
                    path.lineTo(point);
                else
                    path.startNewSubPath(point);

                drawing = true;
            }

            g.setColour(colour);
            g.strokePath(path, juce::PathStrokeType(thickness, juce::PathStrokeType::curved));
        };

        curve(data.shortTermBefore[index], colours::before, 1.5f);
        curve(data.shortTermAfter[index], colours::after, 2.2f);
        trackStart += data.trackSeconds[index];
    }

    const auto dashedLine = [&](double lufs, juce::Colour colour, const juce::String& label)
    {
        juce::Path line;
        line.startNewSubPath((float)plot::left, y(lufs));
        line.lineTo((float)plot::right, y(lufs));
        juce::Path dashed;
        const float dashes[] = {8.0f, 6.0f};
        juce::PathStrokeType(1.5f).createDashedStroke(dashed, line, dashes, 2);
        g.setColour(colour);
        g.fillPath(dashed);
        g.setFont(font(13.0f, true));
        g.drawText(label, plot::right - 260, juce::roundToInt(y(lufs)) - 20, 254, 18,
                   juce::Justification::centredRight);
    };

    if (target)
        dashedLine(*target, colours::target, "album target " + juce::String(*target, 1) + " LUFS");

    drawLegend(g, top, "before", "after", true);
}

void drawAlbumHeader(juce::Graphics& g, const AlbumPlotData& data)
{
    const auto& album = data.album;
    g.setColour(colours::text);
    g.setFont(font(22.0f, true));
    g.drawText("Album: " + juce::String(album.tracks.size()) + " tracks", plot::left, 14, 1000, 28,
               juce::Justification::centredLeft);

    const auto& after = album.after;
    juce::String figures;
    figures << juce::String(after.integratedLufs, 1) << " LUFS integrated over every track    LRA "
            << juce::String(after.rangeLu, 1) << " LU    highest true peak "
            << decibels(after.truePeakDbtp, 2) << " / " << decibels(after.oversampledPeakDbtp, 2)
            << juce::String::fromUTF8(" dBTP (4\xc3\x97 / 8\xc3\x97)");
    g.setFont(font(15.0f));
    g.setColour(colours::after);
    g.drawText(figures, plot::left, 44, 1100, 20, juce::Justification::centredLeft);

    // The settings line is only drawn when the album has settings.
    if (album.settings)
    {
        g.setColour(colours::dimText);
        g.setFont(font(14.0f));
        g.drawText("every track: " + settingsAsFlags(*album.settings), plot::left, 64, 1000, 18,
                   juce::Justification::centredLeft);
    }

    // The request and its outcome are written as in a file's header, but from the album's target.
    if (const auto& target = album.target)
    {
        juce::String asked;

        if (target->request.lufs)
            asked << "target " << juce::String(*target->request.lufs, 1) << " LUFS, ";

        asked << "ceiling " << juce::String(target->request.ceiling(), 1) << " dBTP";

        if (target->request.preset.isNotEmpty())
            asked = target->request.preset + ": " + asked;

        const bool met = target->shortfall.isEmpty();
        g.setFont(font(15.0f, true));
        g.setColour(met ? colours::target : colours::warning);
        g.drawText(asked, plot::right - 560, 18, 560, 20, juce::Justification::centredRight);
        g.setFont(font(14.0f));
        g.drawText(met ? "met in " + juce::String((int)target->passes.size()) + " renders"
                       : "not met: " + target->shortfall,
                   plot::right - 860, 42, 860, 20, juce::Justification::centredRight);
    }
}
void writePng(const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;

    // The PNG is encoded in memory first, so a failed encoding throws before anything is written
    // to the file.
    if (!format.writeImageToStream(image, png))
        throw ToolError("cannot draw the plot " + file.getFullPathName());

    files::writeWholeFile(file, png.getData(), png.getDataSize());
}
} // namespace

juce::Image drawPlot(const PlotData& data)
{
    juce::Image image(juce::Image::RGB, plot::width, plot::height, true);
    juce::Graphics g(image);
    g.fillAll(colours::background);

    // The axis spans the file's frames at its rate; a rate of zero or less gives a zero length,
    // which puts every point at the left edge.
    const TimeAxis time{data.report.sampleRate > 0.0 ? (double)data.report.numFrames / data.report.sampleRate
                                                     : 0.0};
    drawHeader(g, data.report);
    drawWaveform(g, data, time);
    drawGainReduction(g, data, time);
    drawLoudness(g, data, time);
    return image;
}

void writePlot(const PlotData& data, const juce::File& file)
{
    writePng(drawPlot(data), file);
}
juce::Image drawAlbumPlot(const AlbumPlotData& data)
{
    juce::Image image(juce::Image::RGB, plot::width, plot::height, true);
    juce::Graphics g(image);
    g.fillAll(colours::background);

    double seconds = 0.0;

    // The album's length is the sum of the track lengths, the same sum drawAlbumLoudness builds up
    // as it places the tracks.
    for (double trackSeconds : data.trackSeconds)
        seconds += trackSeconds;

    drawAlbumHeader(g, data);
    drawAlbumLoudness(g, data, TimeAxis{seconds});
    return image;
}

void writeAlbumPlot(const AlbumPlotData& data, const juce::File& file)
{
    writePng(drawAlbumPlot(data), file);
}
} // namespace korvane::render::report
