/*
 * Helpers shared by the artwork: text as filled paths sized by capital height, soft glows and
 * shadows, supersampled per-pixel shading, and seeded noise. The typeface lives in one
 * function-static slot that loadTypeface fills; capitalRatio measures it on first use and keeps
 * that value, so loadTypeface must run before any text is drawn. drawGlow fills a shape into a
 * single-channel mask, blurs it with two one-dimensional Gaussian passes, and paints the mask in
 * one colour.
 */
#include "Drawing.h"

#include <cmath>
#include <vector>

namespace korvane::artwork
{
namespace
{
juce::Typeface::Ptr& typeface()
{
    static juce::Typeface::Ptr face;
    return face;
}

// Height of a capital letter for a font height of 1.
float capitalRatio()
{
    static const float ratio = []
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(juce::Font(typeface()).withHeight(100.0f), "H", 0.0f, 0.0f);
        // The ink height of "H" at font height 100, scaled back down: if it measured 70, textPath
        // with capHeight 6 would ask for a font of height 6 / 0.7 ≈ 8.6.
        return glyphs.getBoundingBox(0, -1, false).getHeight() / 100.0f;
    }();
    return ratio;
}

// A normalised Gaussian kernel of half-width 3 deviations.
std::vector<float> gaussian(float deviation)
{
    // There is at least one tap on each side; deviation 1.5 gives radius ceil(4.5) = 5, which is
    // eleven taps.
    const int radius = juce::jmax(1, (int)std::ceil(deviation * 3.0f));
    std::vector<float> kernel((size_t)(2 * radius + 1));
    float sum = 0.0f;

    for (int i = -radius; i <= radius; ++i)
        sum += kernel[(size_t)(i + radius)] = std::exp(-(float)(i * i) / (2.0f * deviation * deviation));

    // Normalised to sum to 1, so a flat area keeps its value; near the image edge the taps that
    // fall outside add nothing, and the result darkens.
    for (auto& k : kernel)
        k /= sum;

    return kernel;
}

// Blurs a single-channel image in place; outside the image counts as empty.
void blur(juce::Image& mask, float deviation)
{
    const auto kernel = gaussian(deviation);
    const int radius = (int)kernel.size() / 2;
    const int w = mask.getWidth(), h = mask.getHeight();
    // values holds the mask as 0..1; the horizontal pass writes into pass, and the vertical pass
    // writes back into values.
    std::vector<float> values((size_t)(w * h)), pass((size_t)(w * h));

    {
        const juce::Image::BitmapData data(mask, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                values[(size_t)(y * w + x)] = *data.getPixelPointer(x, y) / 255.0f;
    }

    const auto convolve = [&](const std::vector<float>& src, std::vector<float>& dst, int dx, int dy)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                float sum = 0.0f;

                for (int k = -radius; k <= radius; ++k)
                {
                    const int sx = x + k * dx, sy = y + k * dy;

                    if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                        sum += src[(size_t)(sy * w + sx)] * kernel[(size_t)(k + radius)];
                }

                dst[(size_t)(y * w + x)] = sum;
            }
    };

    // Two one-dimensional passes equal the square Gaussian at 2(2r + 1) taps per pixel instead of
    // (2r + 1)².
    convolve(values, pass, 1, 0);
    convolve(pass, values, 0, 1);

    const juce::Image::BitmapData data(mask, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            *data.getPixelPointer(x, y) =
                (juce::uint8)juce::jlimit(0, 255, juce::roundToInt(values[(size_t)(y * w + x)] * 255.0f));
}
} // namespace

bool loadTypeface(const juce::File& fontFile)
{
    juce::MemoryBlock data;

    if (!fontFile.loadFileAsData(data) || data.isEmpty())
        return false;

    typeface() = juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
    return typeface() != nullptr && juce::Font(typeface()).getStringWidthFloat("H") > 0.0f;
}

juce::Path textPath(const juce::String& text, float capHeight, float tracking, float widthScale)
{
    auto font =
        juce::Font(typeface()).withHeight(capHeight / capitalRatio()).withExtraKerningFactor(tracking);
    font.setHorizontalScale(widthScale);

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);

    juce::Path path;
    // Glyphs sit on a baseline at y 0, so the path lies mostly above 0 and callers translate it to
    // their own baseline.
    glyphs.createPath(path);
    return path;
}

void drawCaption(juce::Graphics& g, const juce::String& text, float x, float baseline, Align align,
                 float capHeight, juce::Colour colour, float tracking, float widthScale)
{
    auto path = textPath(text, capHeight, tracking, widthScale);
    const auto bounds = path.getBounds();
    // x is the left edge, centre or right edge of the ink; subtracting bounds.getX() allows for
    // ink that does not start at 0.
    const float left = align == Align::left     ? x
                       : align == Align::centre ? x - bounds.getWidth() * 0.5f
                                                : x - bounds.getWidth();
    path.applyTransform(juce::AffineTransform::translation(left - bounds.getX(), baseline));

    g.setColour(juce::Colours::black.withAlpha(0.55f));
    g.fillPath(path, juce::AffineTransform::translation(0.0f, 1.0f));
    g.setColour(colour);
    g.fillPath(path);
}

void drawGlow(juce::Graphics& g, const juce::Path& shape, juce::Rectangle<int> area, float deviation,
              juce::Colour colour)
{
    // The mask covers only area: anything outside it is cut off, and the blur fades towards its
    // edges, so callers pass an area with room around the shape.
    juce::Image mask(juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);

    {
        juce::Graphics mg(mask);
        mg.setColour(juce::Colours::white);
        mg.fillPath(shape, juce::AffineTransform::translation((float)-area.getX(), (float)-area.getY()));
    }

    blur(mask, deviation);
    g.setColour(colour);
    // With the last argument true, the mask serves as the alpha for the current colour.
    g.drawImageAt(mask, area.getX(), area.getY(), true);
}

juce::Image shadePixels(int width, int height, int samples,
                        const std::function<Shade(float x, float y)>& shade)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    // samples gives the number of points per axis at evenly spaced offsets: 4 gives 0.125, 0.375,
    // 0.625 and 0.875, with a weight of 1/16 each.
    const float step = 1.0f / (float)samples, weight = 1.0f / (float)(samples * samples);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            Shade sum;

            for (int j = 0; j < samples; ++j)
                for (int i = 0; i < samples; ++i)
                {
                    const auto s =
                        shade((float)x + ((float)i + 0.5f) * step, (float)y + ((float)j + 0.5f) * step);
                    // Colours are weighted by their alpha, so fully transparent samples add no
                    // colour and the average comes out premultiplied.
                    sum.r += s.r * s.a;
                    sum.g += s.g * s.a;
                    sum.b += s.b * s.a;
                    sum.a += s.a;
                }

            const auto level = [&](float v)
            { return (juce::uint8)juce::jlimit(0, 255, juce::roundToInt(v * weight * 255.0f)); };
            auto* pixel = (juce::PixelARGB*)data.getPixelPointer(x, y);
            pixel->setARGB(level(sum.a), level(sum.r), level(sum.g), level(sum.b)); // already premultiplied
        }

    return image;
}

float noise(int x, int y, juce::uint32 seed)
{
    // Pure integer hashing: the same x, y and seed always give the same value, so the pictures are
    // repeatable.
    auto h = (juce::uint32)x * 374761393u + (juce::uint32)y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (float)(h & 0xffffu) / 32767.5f - 1.0f;
}

void addGrain(juce::Image& image, juce::Rectangle<int> area, float amount, juce::uint32 seed)
{
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    area = area.getIntersection(image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            // Fine grain plus faint horizontal streaks, like a bead-blasted and brushed plate.
            const float n = amount * (0.7f * noise(x, y, seed) + 0.3f * noise(x / 7, y, seed + 1));
            const auto c = data.getPixelColour(x, y);
            const auto shift = [n](juce::uint8 v)
            { return (juce::uint8)juce::jlimit(0, 255, juce::roundToInt((float)v + n)); };
            // The colour written back has no alpha of its own, so each touched pixel becomes
            // opaque.
            data.setPixelColour(x, y,
                                juce::Colour(shift(c.getRed()), shift(c.getGreen()), shift(c.getBlue())));
        }
}
} // namespace korvane::artwork
