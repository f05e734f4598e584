#pragma once

// Drawing helpers shared by every picture: colours, captions from a font file, glows, per-pixel
// shading and grain. Everything here is deterministic: the same program draws the same pixels.

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace korvane::artwork
{
namespace colours
{
const juce::Colour panelTop{0xff2e3034};
const juce::Colour panelBottom{0xff222427};
const juce::Colour header{0xff1b1c1f};
const juce::Colour recess{0xff131416};
const juce::Colour edgeLight{0xff45484e};
const juce::Colour edgeDark{0xff0b0b0c};
const juce::Colour caption{0xffc6cad0};
const juce::Colour scale{0xff8b9098};
const juce::Colour scaleMinor{0xff5c6168};
const juce::Colour print{0xff61666d};     // engraved marks: the emblem
const juce::Colour unitPrint{0xff7a4a22}; // units printed on the display glass

const juce::Colour displayGlass{0xff0c0b0a};
const juce::Colour unlitSegment{0xff2c1c12};
const juce::Colour litSegment{0xffff8f26};
const juce::Colour litGlow{0xffff6200};

const juce::Colour ledGreen{0xff43e06a}, ledGreenOff{0xff12301b};
const juce::Colour ledYellow{0xffffcf33}, ledYellowOff{0xff33300f};
const juce::Colour ledRed{0xffff3b2d}, ledRedOff{0xff3a1512};
} // namespace colours

// Captions are set in a typeface read from a font file, never from the system's font configuration.
bool loadTypeface(const juce::File& fontFile);

// Outline of a line of text with its baseline at y = 0 and its first glyph at x = 0, at a given height
// of the capital letters. `tracking` adds space between letters as a fraction of the font height.
juce::Path textPath(const juce::String& text, float capHeight, float tracking = 0.0f,
                    float widthScale = 1.0f);

enum class Align
{
    left,
    centre,
    right
};

// A printed caption: text at a baseline, aligned on x, with a dark shadow one pixel below it.
void drawCaption(juce::Graphics& g, const juce::String& text, float x, float baseline, Align align,
                 float capHeight, juce::Colour colour, float tracking = 0.1f, float widthScale = 1.0f);

// `shape` filled with `colour`, blurred by a Gaussian of the given deviation, within `area`.
void drawGlow(juce::Graphics& g, const juce::Path& shape, juce::Rectangle<int> area, float deviation,
              juce::Colour colour);

// A colour with linear components for shading: premultiplied by nothing, alpha 0 to 1.
struct Shade
{
    float r = 0, g = 0, b = 0, a = 0;
};

inline Shade shadeOf(juce::Colour c, float alpha = 1.0f)
{
    return {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), alpha * c.getFloatAlpha()};
}

// An image whose pixels average `samples` x `samples` evaluations of `shade` at points inside them.
juce::Image shadePixels(int width, int height, int samples,
                        const std::function<Shade(float x, float y)>& shade);

// Noise in -1 to 1 that depends only on its arguments.
float noise(int x, int y, juce::uint32 seed);

// Adds neutral grain of `amount` levels (of 255) to an opaque area.
void addGrain(juce::Image& image, juce::Rectangle<int> area, float amount, juce::uint32 seed);
} // namespace korvane::artwork
