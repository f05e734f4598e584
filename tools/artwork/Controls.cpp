// The moving parts: knob, fader cap and its shadow, the three kinds of switch, and the logo.

#include "Artwork.h"
#include "Drawing.h"
#include "Geometry.h"

#include <cmath>

namespace korvane::artwork
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// A small 3D vector for surface normals; normalised() needs a vector of non-zero length.
struct Vec
{
    float x, y, z;

    Vec operator+(Vec o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec operator*(float s) const { return {x * s, y * s, z * s}; }
    float dot(Vec o) const { return x * o.x + y * o.y + z * o.z; }
    Vec normalised() const { return *this * (1.0f / std::sqrt(dot(*this))); }
};

// Light from the upper left and in front, as for every picture on the panel.
const Vec light = Vec{-0.4f, -0.75f, 0.55f}.normalised();
// The half-vector between the light and a viewer looking down the z axis; the specular term in lit
// measures the normal against it.
const Vec halfway = (light + Vec{0.0f, 0.0f, 1.0f}).normalised();

// Returns an unclamped brightness: albedo times an ambient 0.3 plus 0.9 of the diffuse term, plus
// shine times a highlight narrowed by sharpness. At the flat cap centre, diffuse is about 0.54 and
// 0.88 to the 8th is about 0.35, so lit gives 0.52 × 0.79 + 0.12 × 0.35 ≈ 0.45.
float lit(Vec normal, float albedo, float shine, float sharpness)
{
    const float diffuse = juce::jmax(0.0f, normal.dot(light));
    const float specular = std::pow(juce::jmax(0.0f, normal.dot(halfway)), sharpness);
    return albedo * (0.3f + 0.9f * diffuse) + shine * specular;
}

// Clamps the level to 0..1 and tints it slightly towards blue, capping blue at 1.
Shade grey(float level, float alpha = 1.0f)
{
    level = juce::jlimit(0.0f, 1.0f, level);
    return {level * 0.98f, level * 0.99f, juce::jmin(1.0f, level * 1.02f), alpha}; // a cool metal
}

// One knob frame turned by `turn` radians, centred in a 70 x 70 square: a brushed cap, a chamfer and a
// knurled rim of 24 ridges, so that eight steps of 45/8 degrees make three whole ridges and loop.
Shade knobAt(float x, float y, float turn)
{
    // Radii from the centre at (35, 35): beyond 31 there is shadow only, 25 to 31 is the rim, 22.5
    // to 25 the chamfer, and inside that the cap.
    constexpr float outer = 31.0f, rim = 25.0f, cap = 22.5f, ridges = 24.0f;
    const float dx = x - 35.0f, dy = y - 35.0f;
    const float radius = std::sqrt(dx * dx + dy * dy);

    if (radius > outer)
    {
        // Soft shadow on the panel, slightly below the knob.
        const float sy = dy - 1.5f, shadowRadius = std::sqrt(dx * dx + sy * sy);
        // The shadow circle sits 1.5 lower and fades from full at radius 30 to none at 34: at 31,
        // t = 0.75 and alpha = 0.55 × 0.5625 ≈ 0.31.
        const float t = juce::jlimit(0.0f, 1.0f, (outer + 3.0f - shadowRadius) / 4.0f);
        return {0.0f, 0.0f, 0.0f, 0.55f * t * t};
    }

    const float angle = std::atan2(dy, dx);
    // The 0.001 floor keeps the centre sample from dividing by zero.
    const Vec radial{dx / juce::jmax(radius, 0.001f), dy / juce::jmax(radius, 0.001f), 0.0f};
    const Vec tangent{-radial.y, radial.x, 0.0f};

    if (radius >= rim)
    {
        // phase counts ridges around the rim, shifted back by the turn so the ridges rotate with
        // the knob; only its fractional part matters, which the next line keeps in 0..1.
        float phase = (angle - turn) * ridges / (2.0f * pi);
        phase -= std::floor(phase);
        // Scaling the sine by 1.6 before clamping flattens the flanks, so most of each ridge tilts
        // fully one way or the other.
        const float slope = juce::jlimit(-1.0f, 1.0f, 1.6f * std::sin(2.0f * pi * phase));
        const auto normal = (radial * 0.75f + Vec{0.0f, 0.0f, 0.66f} + tangent * (0.6f * slope)).normalised();
        // Brightest at phase 0 (1.0) and darkest at phase 0.5 (0.2), the groove between ridges.
        const float groove = 0.6f + 0.4f * std::cos(2.0f * pi * phase);
        const float edge = radius > outer - 1.0f ? 0.6f : 1.0f;
        return grey(lit(normal, 0.26f, 0.6f, 20.0f) * groove * edge);
    }

    if (radius >= cap)
    {
        // The chamfer leans outward more than the cap; its first 0.8 pixel reads as a darker seam
        // at 0.75.
        const auto normal = (radial * 0.62f + Vec{0.0f, 0.0f, 0.78f}).normalised();
        return grey(lit(normal, 0.5f, 0.45f, 30.0f) * (radius < cap + 0.8f ? 0.75f : 1.0f));
    }

    // Concentric brushing: the highlight runs along the light's direction through the centre.
    const float lightAngle = std::atan2(light.y, light.x);
    // The angle is doubled so the brightening peaks twice, along the light's angle and opposite
    // it, and dims at right angles to it.
    const float brushed = 0.13f * std::cos(2.0f * (angle - lightAngle));
    // noise lies in -1..1 and changes every third of a pixel of radius, giving rings of ±0.025
    // that do not depend on the turn.
    const float rings = 0.025f * noise((int)(radius * 3.0f), 0, 11);
    // The cap domes slightly: the normal tilts outward by up to 0.12 at the cap's edge.
    const auto normal = (Vec{0.0f, 0.0f, 1.0f} + radial * (0.12f * radius / cap)).normalised();
    return grey(lit(normal, 0.52f, 0.12f, 8.0f) + brushed + rings);
}

// The enable switch's lightning bolt, in a 44 x 44 frame.
juce::Path bolt()
{
    juce::Path p;
    p.startNewSubPath(25.0f, 7.0f);
    p.lineTo(14.5f, 24.0f);
    p.lineTo(21.5f, 24.0f);
    p.lineTo(18.0f, 37.0f);
    p.lineTo(30.0f, 19.0f);
    p.lineTo(23.5f, 19.0f);
    p.lineTo(29.0f, 7.0f);
    p.closeSubPath();
    return p;
}

void drawEnableFrame(juce::Graphics& g, int top, bool on)
{
    // top is the frame's y offset within the strip; every shape is placed relative to it, so each
    // frame draws only into its own 44 × 44 area.
    const juce::Rectangle<float> body{2.5f, (float)top + 2.5f, 39.0f, 39.0f};
    juce::Path outline;
    outline.addRoundedRectangle(body, 7.0f);
    drawGlow(g, outline, {0, top, 44, 44}, 1.5f, juce::Colours::black.withAlpha(0.7f));

    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff4c4f55), 0.0f, body.getY(),
                                           juce::Colour(0xff25272a), 0.0f, body.getBottom(), false));
    g.fillRoundedRectangle(body, 7.0f);
    const auto face = body.reduced(2.5f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff2a2c30), 0.0f, face.getY(),
                                           juce::Colour(0xff34373b), 0.0f, face.getBottom(), false));
    g.fillRoundedRectangle(face, 5.0f);
    g.setColour(colours::edgeDark);
    g.drawRoundedRectangle(body.reduced(0.5f), 7.0f, 1.0f);
    g.setColour(juce::Colours::white.withAlpha(0.12f));
    g.fillRect(body.getX() + 6.0f, body.getY() + 1.0f, body.getWidth() - 12.0f, 1.0f);

    const auto symbol = bolt().createPathWithRoundedCorners(1.0f);
    const auto placed = juce::AffineTransform::translation(0.0f, (float)top);

    if (on)
    {
        // Saving the state restores the clip at the end of this block, because the same Graphics
        // goes on to draw the strip's other frame.
        juce::Graphics::ScopedSaveState state(g);
        // Clipping to the face keeps the glow inside the recess.
        g.reduceClipRegion(face.toNearestInt());
        juce::Path placedSymbol(symbol);
        placedSymbol.applyTransform(placed);
        drawGlow(g, placedSymbol, {0, top, 44, 44}, 3.0f, colours::litGlow.withAlpha(0.9f));
        g.setColour(colours::litSegment);
        g.fillPath(placedSymbol);
        // A hotter core along the middle of the bolt.
        g.setColour(juce::Colour(0xffffd9a8).withAlpha(0.5f));
        // Scaling by 0.6 about (22, 22), the frame's centre, before placing keeps the smaller core
        // roughly centred in the bolt.
        g.fillPath(symbol, juce::AffineTransform::scale(0.6f, 0.6f, 22.0f, 22.0f).followedBy(placed));
    }
    else
    {
        // Engraved: a dark edge above, a light one below.
        g.setColour(juce::Colours::black.withAlpha(0.6f));
        // Drawn dark above and light below, then the grey bolt on top, so only a thin edge of each
        // shows.
        g.fillPath(symbol, placed.translated(0.0f, -0.8f));
        g.setColour(juce::Colours::white.withAlpha(0.08f));
        g.fillPath(symbol, placed.translated(0.0f, 0.8f));
        g.setColour(juce::Colour(0xff6c7078));
        g.fillPath(symbol, placed);
    }
}

void drawRoundSwitchFrame(juce::Graphics& g, int top, bool on)
{
    const juce::Point<float> centre{14.5f, (float)top + 14.0f};
    const juce::Rectangle<int> frame{0, top, 29, 28};
    juce::Path body;
    body.addEllipse(juce::Rectangle<float>(20.0f, 20.0f).withCentre(centre));
    drawGlow(g, body, frame, 1.2f, juce::Colours::black.withAlpha(0.8f));

    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff5a5e64), centre.x, centre.y - 10.0f,
                                           juce::Colour(0xff232528), centre.x, centre.y + 10.0f, false));
    g.fillPath(body);
    g.setColour(colours::edgeDark);
    g.strokePath(body, juce::PathStrokeType(0.8f));

    const auto lens = juce::Rectangle<float>(11.0f, 11.0f).withCentre(centre);
    juce::Path lensShape;
    lensShape.addEllipse(lens);

    if (on)
    {
        drawGlow(g, lensShape, frame, 2.5f, colours::litGlow.withAlpha(0.85f));
        // Radial gradients that start just above the lens centre: pale to the lit segment colour
        // when on, dark brown when off.
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xffffd39a), centre.x, centre.y - 1.0f,
                                               colours::litSegment, centre.x + 5.5f, centre.y + 3.0f, true));
    }
    else
    {
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3b2618), centre.x, centre.y - 1.0f,
                                               juce::Colour(0xff1c120c), centre.x + 5.5f, centre.y + 3.0f,
                                               true));
    }

    g.fillPath(lensShape);
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.strokePath(lensShape, juce::PathStrokeType(0.7f));
    g.setColour(juce::Colours::white.withAlpha(on ? 0.45f : 0.15f));
    g.fillEllipse(juce::Rectangle<float>(4.0f, 2.5f).withCentre(centre.translated(-1.5f, -3.0f)));
}

void drawTruePeakFrame(juce::Graphics& g, int top, bool on)
{
    // The half-pixel offset puts the one-pixel outline on whole pixels; the corner of 9.5 is half
    // the height, giving fully round ends.
    const juce::Rectangle<float> pill{0.5f, (float)top + 0.5f, 75.0f, 19.0f};
    g.setColour(juce::Colour(0xff17181a));
    g.fillRoundedRectangle(pill, 9.5f);
    g.setColour(on ? juce::Colour(0xff7a4214) : juce::Colour(0xff3b3e43));
    g.drawRoundedRectangle(pill, 9.5f, 1.0f);

    const juce::Point<float> led{11.0f, (float)top + 10.0f};
    juce::Path dot;
    dot.addEllipse(juce::Rectangle<float>(4.6f, 4.6f).withCentre(led));

    auto caption = textPath("TRUE PEAK", 6.0f, 0.14f);
    const auto b = caption.getBounds();
    // textPath builds glyphs on a baseline at y 0, so this centres the caption at x 43, right of
    // the indicator at 11, with its baseline at top + 13.
    caption.applyTransform(juce::AffineTransform::translation(43.0f - b.getCentreX(), (float)top + 13.0f));

    const juce::Rectangle<int> frame{0, top, 76, 20};

    if (on)
    {
        drawGlow(g, dot, frame, 2.0f, colours::litGlow.withAlpha(0.9f));
        drawGlow(g, caption, frame, 1.5f, colours::litGlow.withAlpha(0.55f));
        g.setColour(colours::litSegment);
        g.fillPath(dot);
        g.setColour(juce::Colour(0xffffa548));
        g.fillPath(caption);
    }
    else
    {
        g.setColour(juce::Colour(0xff3b2618));
        g.fillPath(dot);
        g.setColour(colours::scale);
        g.fillPath(caption);
    }
}
// A switch's two frames stacked: the state drawn on top, then the other one.
juce::Image switchStrip(int width, int frameHeight, bool onInTopFrame,
                        void (*drawFrame)(juce::Graphics&, int, bool))
{
    // The image starts fully transparent; frame 0 is drawn at y 0 and the other state at
    // frameHeight.
    juce::Image image(juce::Image::ARGB, width, 2 * frameHeight, true);
    juce::Graphics g(image);
    drawFrame(g, 0, onInTopFrame);
    drawFrame(g, frameHeight, !onInTopFrame);
    return image;
}
} // namespace

juce::Image drawKnob()
{
    juce::Image image(juce::Image::ARGB, knobSize, knobSize * knobFrames, true);
    juce::Graphics g(image);

    for (int frame = 0; frame < knobFrames; ++frame)
    {
        // The turn grows by pi/4 / knobFrames per frame, so a frame after the last would be turned
        // 45 degrees, three whole 15-degree ridges, and would match frame 0.
        const float turn = (float)frame * (pi / 4.0f) / (float)knobFrames;
        g.drawImageAt(
            shadePixels(knobSize, knobSize, 4, [turn](float x, float y) { return knobAt(x, y, turn); }), 0,
            frame * knobSize);
    }

    return image;
}

juce::Image drawFaderThumb()
{
    juce::Image image(juce::Image::ARGB, thumbWidth, thumbHeight, true);
    juce::Graphics g(image);

    constexpr float width = 112.0f, height = 51.0f, corner = 4.0f;
    // The cap's 51 rows start 25 above thumbCentreRow, so the centre row is its middle one, at
    // index 25.
    const juce::Rectangle<float> cap{(thumbWidth - width) * 0.5f, (float)thumbCentreRow - 25.0f, width,
                                     height};
    juce::Path body;
    body.addRoundedRectangle(cap, corner);
    // The shadow's area reaches 8 pixels past the cap so the blur is not cut off.
    drawGlow(g, body, cap.expanded(8.0f).toNearestInt(), 1.6f, juce::Colours::black.withAlpha(0.8f));

    // Concave top: light at both edges, darkest along the centre line.
    juce::ColourGradient face(juce::Colour(0xff6d7178), 0.0f, cap.getY(), juce::Colour(0xff5b5f65), 0.0f,
                              cap.getBottom(), false);
    face.addColour(0.12, juce::Colour(0xff4c5056));
    face.addColour(0.5, juce::Colour(0xff26282c));
    face.addColour(0.88, juce::Colour(0xff42454b));
    g.setGradientFill(face);
    g.fillPath(body);

    // Grip ridges above and below the centre line.
    for (int row = (int)cap.getY() + 5; row < (int)cap.getBottom() - 3; row += 4)
    {
        // Ridges fall every 4 rows from top + 5 to top + 45; with the centre line at top + 25, the
        // rows at top + 21, 25 and 29 are skipped, leaving a clear band around it.
        if (std::abs(row - thumbCentreRow) < 6)
            continue;

        g.setColour(juce::Colours::black.withAlpha(0.35f));
        g.fillRect(cap.getX() + 7.0f, (float)row, cap.getWidth() - 14.0f, 1.0f);
        g.setColour(juce::Colours::white.withAlpha(0.1f));
        g.fillRect(cap.getX() + 7.0f, (float)row + 1.0f, cap.getWidth() - 14.0f, 1.0f);
    }

    // Rounded ends.
    juce::ColourGradient ends(juce::Colours::black.withAlpha(0.35f), cap.getX(), 0.0f,
                              juce::Colours::black.withAlpha(0.35f), cap.getRight(), 0.0f, false);
    // Dark at both ends and clear from 10% to 90% of the width, which shades the rounded ends.
    ends.addColour(0.1, juce::Colours::transparentBlack);
    ends.addColour(0.9, juce::Colours::transparentBlack);
    g.setGradientFill(ends);
    g.fillPath(body);

    // The centre line that points at the scale.
    const juce::Rectangle<float> line{cap.getX() + 3.0f, (float)thumbCentreRow, cap.getWidth() - 6.0f, 1.0f};
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.fillRect(line.expanded(0.0f, 1.0f));
    g.setColour(colours::litSegment);
    g.fillRect(line);

    g.setColour(colours::edgeDark);
    g.drawRoundedRectangle(cap.reduced(0.5f), corner, 1.0f);
    g.setColour(juce::Colours::white.withAlpha(0.3f));
    g.fillRect(cap.getX() + corner, cap.getY() + 1.0f, cap.getWidth() - 2.0f * corner, 1.0f);
    return image;
}

juce::Image drawFaderShadow()
{
    juce::Image image(juce::Image::ARGB, thumbWidth, shadowHeight, true);
    juce::Graphics g(image);
    juce::Path blob;
    // The blob is a little smaller than the cap and is blurred with deviation 9.5, a kernel radius
    // of 29 pixels, across the whole image.
    blob.addRoundedRectangle(
        juce::Rectangle<float>(104.0f, 40.0f).withCentre({thumbWidth * 0.5f, shadowHeight * 0.5f}), 12.0f);
    drawGlow(g, blob, image.getBounds(), 9.5f, juce::Colours::black.withAlpha(0.5f));
    return image;
}

juce::Image drawEnableSwitch()
{
    return switchStrip(44, 44, false, drawEnableFrame);
}

juce::Image drawRoundSwitch()
{
    return switchStrip(29, 28, true, drawRoundSwitchFrame);
}

juce::Image drawTruePeakCaption()
{
    return switchStrip(76, 20, false, drawTruePeakFrame);
}

juce::Image drawLogo()
{
    juce::Image image(juce::Image::ARGB, layout::logoButton.getWidth(), layout::logoButton.getHeight(), true);
    juce::Graphics g(image);

    // The mark: a wave whose peaks are held flat under an orange ceiling; then the wordmark. The whole
    // stays left of the corner where the update badge appears.
    constexpr float markWidth = 30.0f, space = 8.0f, ceiling = 12.0f, baseline = 34.0f;
    auto word = textPath("Korvane", 24.0f, -0.01f);
    const auto wb = word.getBounds();
    // The mark, the gap and the word are centred together on x 84 and snapped to a whole pixel.
    const float left = std::round(84.0f - (markWidth + space + wb.getWidth()) * 0.5f);
    const float wordLeft = left + markWidth + space;
    // Subtracting the word's own left edge puts its ink, not its origin, at wordLeft; the y move
    // puts the baseline at 34.
    word.applyTransform(juce::AffineTransform::translation(wordLeft - wb.getX(), baseline));

    juce::Path wave;

    for (int i = 0; i <= 52; ++i)
    {
        const float t = (float)i / 52.0f;
        // sin(t·3π) spans one and a half periods: y = 23 − 11 sin falls to 12 at t = 1/6 and 5/6,
        // but the floor at ceiling + 3 holds those peaks flat at 15, while the trough at t = 0.5
        // reaches 34, the baseline.
        const float y = juce::jmax(ceiling + 3.0f, baseline - 11.0f - 11.0f * std::sin(t * 3.0f * pi));
        i == 0 ? wave.startNewSubPath(left + t * markWidth, y) : wave.lineTo(left + t * markWidth, y);
    }

    juce::Path mark;
    // Stroked 2 wide, so the flat tops reach up to 14, just under the bar that is drawn from 12 to
    // 13.8.
    juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(mark, wave);

    // Shadow copies of the word and the mark, 1.5 pixels lower, which the lit fills below then
    // cover.
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.fillPath(word, juce::AffineTransform::translation(0.0f, 1.5f));
    g.fillPath(mark, juce::AffineTransform::translation(0.0f, 1.5f));
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xfff5f6f8), 0.0f, baseline - 24.0f,
                                           juce::Colour(0xffaeb3bb), 0.0f, baseline, false));
    g.fillPath(word);
    g.fillPath(mark);

    juce::Path line;
    line.addRectangle(left - 1.0f, ceiling, markWidth + 2.0f, 1.8f);
    drawGlow(g, line, image.getBounds(), 1.5f, colours::litGlow.withAlpha(0.6f));
    g.setColour(colours::litSegment);
    g.fillPath(line);

    // The small caption is right-aligned to the end of the wordmark, on a baseline at 47.
    drawCaption(g, "VRELK-AUDIO", wordLeft + wb.getWidth(), 47.0f, Align::right, 6.0f,
                juce::Colour(0xff9da2aa), 0.3f);
    return image;
}
} // namespace korvane::artwork
