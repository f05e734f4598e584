// The editor's pictures in assets/: what the editor relies on when it picks frames, glyph cells and LED
// segments by pixel numbers, and that the committed files are exactly what the generator draws.

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace
{
const juce::File assets = juce::File(KORVANE_SOURCE_DIR).getChildFile("assets");

juce::Image load(const juce::String& name)
{
    return juce::ImageFileFormat::loadFrom(assets.getChildFile(name + ".png"));
}

// Colour type from the PNG header: 2 RGB, 3 palette, 6 RGBA.
int pngColourType(const juce::String& name)
{
    juce::MemoryBlock data;
    assets.getChildFile(name + ".png").loadFileAsData(data);
    return data.getSize() > 25 ? (int)(juce::uint8)data[25] : -1;
}

juce::Colour pixel(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y);
}

bool anyPixel(const juce::Image& image, juce::Rectangle<int> area,
              const std::function<bool(juce::Colour)>& test)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test(pixel(image, x, y)))
                return true;

    return false;
}

bool samePixels(const juce::Image& image, juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (pixel(image, a.getX() + x, a.getY() + y) != pixel(image, b.getX() + x, b.getY() + y))
                return false;

    return true;
}

// How orange an area glows: red above blue, weighted by coverage.
double orange(const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = pixel(image, x, y);
            sum += c.getFloatAlpha() * juce::jmax(0, (int)c.getRed() - (int)c.getBlue());
        }

    return sum;
}

enum class Alpha
{
    opaque,      // has an alpha channel and every pixel is opaque
    noChannel,   // no alpha channel at all
    transparent, // every pixel fully transparent
    shaped       // some pixels fully transparent, some visible
};

struct CatalogueEntry
{
    const char* name;
    int width, height, frames;
    Alpha alpha;
};

const CatalogueEntry catalogue[] = {
    {"temp2", 400, 756, 1, Alpha::opaque},  {"temp3", 93, 41, 1, Alpha::noChannel},
    {"temp4", 29, 56, 2, Alpha::shaped},    {"temp5", 1, 1, 1, Alpha::transparent},
    {"temp6", 70, 560, 8, Alpha::shaped},   {"temp7", 8, 34, 1, Alpha::shaped},
    {"temp8", 44, 88, 2, Alpha::shaped},    {"temp9", 350, 103, 1, Alpha::shaped},
    {"temp10", 190, 16, 1, Alpha::shaped},  {"temp11", 65, 35, 1, Alpha::shaped},
    {"temp12", 190, 16, 1, Alpha::shaped},  {"temp13", 188, 52, 1, Alpha::shaped},
    {"temp14", 65, 35, 1, Alpha::shaped},   {"temp15", 20, 341, 11, Alpha::shaped},
    {"temp16", 350, 146, 1, Alpha::shaped}, {"temp17", 76, 40, 2, Alpha::shaped},
};

// Display geometry as the editor draws numbers: cells of 20 px from (x, y), right-aligned; in a
// one-decimal number the point's pen is at x + 20 (cells - 2) and the last digit 4 px after it.
struct DisplayCell
{
    int x, y;
    int glyph; // cell of the digit strip to compare with; -1 for the decimal point
};

std::vector<DisplayCell> displayCells(int x, int y, int cells, bool oneDecimal, int leftmostGlyph)
{
    std::vector<DisplayCell> result;
    const int whole = oneDecimal ? cells - 2 : cells;

    for (int i = 0; i < whole; ++i)
        result.push_back({x + 20 * i, y, i == 0 ? leftmostGlyph : 8});

    if (oneDecimal)
    {
        const int pen = x + 20 * (cells - 2);
        result.push_back({pen - 2, y, -1});
        result.push_back({pen + 4, y, 8});
    }

    return result;
}

// Mean warmth (red minus blue) of the background under the opaque core of a glyph, minus that under
// the glyph's empty pixels: high when unlit segments lie exactly where the lit ones will be drawn.
double segmentContrast(const juce::Image& background, const juce::Image& glyph, juce::Rectangle<int> source,
                       juce::Point<int> at)
{
    double core = 0.0, empty = 0.0;
    int coreCount = 0, emptyCount = 0;

    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
        {
            const auto alpha = pixel(glyph, source.getX() + x, source.getY() + y).getAlpha();
            const auto under = pixel(background, at.x + x, at.y + y);
            const double warmth = (int)under.getRed() - (int)under.getBlue();

            if (alpha == 255)
                core += warmth, ++coreCount;
            else if (alpha < 64)
                empty += warmth, ++emptyCount;
        }

    return core / juce::jmax(1, coreCount) - empty / juce::jmax(1, emptyCount);
}
} // namespace

TEST(Artwork, EveryPictureHasItsCatalogueSizeFramesAndTransparency)
{
    for (const auto& entry : catalogue)
    {
        SCOPED_TRACE(entry.name);
        const auto image = load(entry.name);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), entry.width);
        EXPECT_EQ(image.getHeight(), entry.height);

        const auto all = image.getBounds();
        const auto clear = [](juce::Colour c) { return c.getAlpha() == 0; };
        const auto visible = [](juce::Colour c) { return c.getAlpha() > 0; };

        switch (entry.alpha)
        {
        case Alpha::opaque:
            EXPECT_TRUE(image.hasAlphaChannel());
            EXPECT_FALSE(anyPixel(image, all, [](juce::Colour c) { return c.getAlpha() != 255; }));
            break;
        case Alpha::noChannel:
            EXPECT_FALSE(image.hasAlphaChannel());
            EXPECT_EQ(pngColourType(entry.name), 2);
            break;
        case Alpha::transparent:
            EXPECT_FALSE(anyPixel(image, all, visible));
            EXPECT_EQ(pngColourType(entry.name), 3); // a palette image whose one entry is transparent
            break;
        case Alpha::shaped:
            EXPECT_TRUE(anyPixel(image, all, clear));
            EXPECT_TRUE(anyPixel(image, all, visible));
            break;
        }

        // Frames are bands of the full width, stacked; each shows something and no two are the same.
        const int frameHeight = entry.height / entry.frames;

        for (int i = 0; i < entry.frames; ++i)
        {
            const juce::Rectangle<int> frame{0, i * frameHeight, entry.width, frameHeight};
            EXPECT_TRUE(entry.alpha == Alpha::transparent || anyPixel(image, frame, visible))
                << "frame " << i;

            for (int j = 0; j < i; ++j)
                EXPECT_FALSE(samePixels(image, frame, frame.withY(j * frameHeight)))
                    << "frames " << j << ", " << i;
        }
    }
}

TEST(Artwork, SwitchesKeepTheirLitFrameWhereTheEditorLooksForIt)
{
    // The round switches have the lit frame on top; the enable switch and the true-peak caption below.
    const struct
    {
        const char* name;
        int litFrame;
    } switches[] = {{"temp4", 0}, {"temp8", 1}, {"temp17", 1}};

    for (const auto& s : switches)
    {
        SCOPED_TRACE(s.name);
        const auto image = load(s.name);
        const int half = image.getHeight() / 2;
        const juce::Rectangle<int> lit{0, s.litFrame * half, image.getWidth(), half};
        const auto unlit = lit.withY((1 - s.litFrame) * half);
        EXPECT_GT(orange(image, lit), 2.0 * orange(image, unlit) + 100.0);
    }
}

TEST(Artwork, LedBarsLightExactlyTheirEightSegmentsInTheirColours)
{
    const auto green = [](juce::Colour c) { return c.getGreen() > 160 && c.getRed() < 150; };
    const auto yellow = [](juce::Colour c)
    { return c.getRed() > 200 && c.getGreen() > 160 && c.getBlue() < 120; };
    const auto red = [](juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 120; };

    const struct
    {
        const char* name;
        std::function<bool(juce::Colour)> colours[8];
    } bars[] = {{"temp12", {green, green, green, green, yellow, yellow, red, red}},
                {"temp10", {yellow, yellow, yellow, yellow, yellow, yellow, yellow, yellow}}};

    for (const auto& bar : bars)
    {
        SCOPED_TRACE(bar.name);
        const auto image = load(bar.name);
        ASSERT_EQ(image.getWidth(), 190);
        const int middle = image.getHeight() / 2;

        for (int x = 0; x < image.getWidth(); ++x)
        {
            const int k = (x - 4) / 23;
            const bool inSegment = x >= 4 && k < 8 && x <= 23 + 23 * k;
            const juce::Rectangle<int> column{x, 0, 1, image.getHeight()};

            if (inSegment)
                EXPECT_EQ(pixel(image, x, middle).getAlpha(), 255) << "column " << x;
            else
                EXPECT_FALSE(anyPixel(image, column, [](juce::Colour c) { return c.getAlpha() > 0; }))
                    << "column " << x;
        }

        for (int k = 0; k < 8; ++k)
            EXPECT_TRUE(bar.colours[k](pixel(image, 14 + 23 * k, middle))) << "segment " << k;
    }
}

TEST(Artwork, GlyphsPointAndWordsKeepTheirPlacesInTheirCells)
{
    // The point: a lit 2 x 2 dot at columns 3-4, rows 27-28, in a glow fainter than the dot.
    const auto point = load("temp7");

    for (int y = 0; y < point.getHeight(); ++y)
        for (int x = 0; x < point.getWidth(); ++x)
        {
            const bool dot = (x == 3 || x == 4) && (y == 27 || y == 28);
            const auto alpha = pixel(point, x, y).getAlpha();
            EXPECT_TRUE(dot ? alpha == 255 : alpha < 128) << x << ", " << y;
        }

    EXPECT_TRUE(anyPixel(point, {2, 26, 4, 4},
                         [](juce::Colour c) { return c.getAlpha() > 0 && c.getAlpha() < 255; }));

    // Every glyph of the strip lies inside the outline of the 8, so one set of unlit segments serves all.
    const auto strip = load("temp15");

    for (int cell = 0; cell < 11; ++cell)
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 20; ++x)
                if (pixel(strip, x, cell * 31 + y).getAlpha() == 255)
                    EXPECT_GE(pixel(strip, x, 8 * 31 + y).getAlpha(), 224)
                        << "cell " << cell << " at " << x << ", " << y;

    // INF leaves its first 13 columns empty.
    const auto inf = load("temp11");
    EXPECT_FALSE(anyPixel(inf, {0, 0, 13, inf.getHeight()}, [](juce::Colour c) { return c.getAlpha() > 0; }));
    EXPECT_TRUE(
        anyPixel(inf, {13, 0, 8, inf.getHeight()}, [](juce::Colour c) { return c.getAlpha() == 255; }));
}

TEST(Artwork, UnlitSegmentsAndLedsLieExactlyUnderTheLitOnes)
{
    const auto background = load("temp2");
    const auto strip = load("temp15");
    const auto point = load("temp7");

    // (x, y, cells, one decimal, what the leftmost cell can show) of the five displays.
    std::vector<DisplayCell> cells;

    for (const auto& list : {displayCells(72, 17, 5, true, 1), displayCells(110, 609, 3, false, 1),
                             displayCells(210, 609, 5, true, 10), displayCells(257, 660, 5, true, 10),
                             displayCells(277, 714, 4, true, 8)})
        cells.insert(cells.end(), list.begin(), list.end());

    for (const auto& cell : cells)
    {
        SCOPED_TRACE(juce::String(cell.x) + ", " + juce::String(cell.y) + ": glyph " +
                     juce::String(cell.glyph));
        const auto contrast =
            cell.glyph < 0
                ? segmentContrast(background, point, point.getBounds(), {cell.x, cell.y})
                : segmentContrast(background, strip, {0, cell.glyph * 31, 20, 31}, {cell.x, cell.y});
        EXPECT_GT(contrast, 20.0); // about 23 when aligned, below 17 with a vertical bar one pixel off
    }

    // The unlit LEDs: coloured inside each segment, neutral in the gaps between them.
    const auto saturation = [&](juce::Rectangle<int> area)
    {
        double sum = 0.0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = pixel(background, x, y);
                sum += juce::jmax(c.getRed(), c.getGreen(), c.getBlue()) -
                       juce::jmin(c.getRed(), c.getGreen(), c.getBlue());
            }

        return sum / area.getWidth() / area.getHeight();
    };

    for (const int barY : {677, 728})
        for (int k = 0; k < 8; ++k)
        {
            SCOPED_TRACE("bar at " + juce::String(barY) + ", segment " + juce::String(k));
            const int left = 50 + 4 + 23 * k;
            EXPECT_GT(saturation({left + 1, barY + 5, 18, 6}), 15.0);
            EXPECT_LT(saturation({left + 20, barY + 5, 3, 6}), 6.0);
        }
}

TEST(Artwork, DecibelPanelIsTheBackgroundsMainPanelWithTheOtherUnitLit)
{
    // temp3 covers the main display at (78, 12); it may differ only to the right of the last digit cell.
    const auto background = load("temp2");
    const auto panel = load("temp3");
    const int lastDigitEnd = 72 + 20 * 5 - 36 + 20;
    bool marksDiffer = false;

    for (int y = 0; y < panel.getHeight(); ++y)
        for (int x = 0; x < panel.getWidth(); ++x)
        {
            const bool same = pixel(panel, x, y) == pixel(background, 78 + x, 12 + y);

            if (78 + x < lastDigitEnd)
                EXPECT_TRUE(same) << x << ", " << y;
            else
                marksDiffer |= !same;
        }

    EXPECT_TRUE(marksDiffer);
}

TEST(Artwork, FaderAndKnobPicturesStayInPlaceAsTheyMove)
{
    // The thumb: a cap centred across the 350 px slider, on its centre row 73, with clear surroundings.
    const auto thumb = load("temp16");
    int left = -1, right = -1;

    for (int x = 0; x < thumb.getWidth(); ++x)
        if (pixel(thumb, x, 73).getAlpha() == 255)
            right = x, left = left < 0 ? x : left;

    ASSERT_GE(left, 0);
    EXPECT_NEAR(left + right, thumb.getWidth() - 1, 1);
    EXPECT_GT(right - left, 60);

    for (const auto corner : {juce::Point<int>{0, 0}, {349, 0}, {0, 145}, {349, 145}})
        EXPECT_EQ(pixel(thumb, corner.x, corner.y).getAlpha(), 0);

    // The shadow is soft: nowhere opaque, fading out before its edges.
    const auto shadow = load("temp9");
    EXPECT_FALSE(anyPixel(shadow, shadow.getBounds(), [](juce::Colour c) { return c.getAlpha() > 200; }));
    EXPECT_GT(pixel(shadow, 175, 51).getAlpha(), 60);
    EXPECT_FALSE(anyPixel(shadow, {0, 0, 350, 1}, [](juce::Colour c) { return c.getAlpha() > 8; }));
    EXPECT_FALSE(anyPixel(shadow, {0, 102, 350, 1}, [](juce::Colour c) { return c.getAlpha() > 8; }));

    // The knob turns inside a fixed outline: every frame has the same silhouette.
    const auto knob = load("temp6");

    for (int frame = 1; frame < 8; ++frame)
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 70; ++x)
                ASSERT_EQ(pixel(knob, x, frame * 70 + y).getAlpha(), pixel(knob, x, y).getAlpha())
                    << "frame " << frame << " at " << x << ", " << y;
}

TEST(Artwork, GeneratorRedrawsTheCommittedFilesByteForByte)
{
#ifndef KORVANE_ARTWORK_GENERATOR
    GTEST_SKIP() << "built without the artwork generator";
#else
    struct ScratchFolder
    {
        ~ScratchFolder() { path.deleteRecursively(); }
        juce::File path = juce::File::createTempFile("korvane-artwork");
    } folder;

    juce::ChildProcess generator;
    ASSERT_TRUE(generator.start(
        juce::StringArray{KORVANE_ARTWORK_GENERATOR, "--out", folder.path.getFullPathName()}));
    ASSERT_TRUE(generator.waitForProcessToFinish(120000));
    ASSERT_EQ(generator.getExitCode(), 0u);

    for (const auto& entry : catalogue)
    {
        SCOPED_TRACE(entry.name);
        juce::MemoryBlock drawn, committed;
        ASSERT_TRUE(folder.path.getChildFile(juce::String(entry.name) + ".png").loadFileAsData(drawn));
        ASSERT_TRUE(assets.getChildFile(juce::String(entry.name) + ".png").loadFileAsData(committed));
        EXPECT_TRUE(drawn == committed);
    }

    EXPECT_EQ(folder.path.getNumberOfChildFiles(juce::File::findFiles), 16);
#endif
}
