/*
 * Draws the editor's controls from embedded picture strips, each fetched through the framework's
 * image cache. A strip stacks its frames from the top: drawFrame copies one frame, drawSwitch
 * picks one of two halves from the switch state, and the rotary knob picks one of eight frames
 * from its position. The fader draws only a shadow and a thumb at the slider's left edge. The
 * update badge is built from shapes, not images.
 */
#include "LookAndFeels.h"

#include "BinaryData.h"
#include "Layout.h"

namespace korvane
{
juce::Image embeddedImage(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

void drawFrame(juce::Graphics& g, const juce::Image& strip, int frameHeight, int frameIndex)
{
    const int width = strip.getWidth();
    // The source rectangle starts frameIndex frames down: with frames 22 pixels high, frame 1 is
    // read from rows 22 to 43 and lands at (0, 0) at the same size.
    g.drawImage(strip, 0, 0, width, frameHeight, 0, frameIndex * frameHeight, width, frameHeight);
}
} // namespace korvane

namespace
{
// Two-frame switch images: which half shows when the switch is on.
void drawSwitch(juce::Graphics& g, const juce::Image& image, bool ticked, bool litFrameOnTop)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    const int frameHeight = image.getHeight() / 2;
    // Frame 0 is the top half: with litFrameOnTop false an on switch shows the bottom half, and
    // with it true the top half.
    korvane::drawFrame(g, image, frameHeight, ticked == litFrameOnTop ? 0 : 1);
}
} // namespace

//==============================================================================
CustomLookAndFeel_MainSlider::~CustomLookAndFeel_MainSlider() = default;

void CustomLookAndFeel_MainSlider::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                                    float sliderPos, float minSliderPos, float maxSliderPos,
                                                    juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // The track is part of the window's background: only the thumb and its shadow move.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    // Only the thumb drawing runs, so the slider itself paints no track or background.
    drawLinearSliderThumb(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

void CustomLookAndFeel_MainSlider::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width,
                                                         int height, float sliderPos, float minSliderPos,
                                                         float maxSliderPos, juce::Slider::SliderStyle style,
                                                         juce::Slider& slider)
{
    // Any style other than a vertical fader falls back to the framework's own thumb.
    if (style != juce::Slider::LinearVertical)
    {
        LookAndFeel_V4::drawLinearSliderThumb(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                              style, slider);
        return;
    }

    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);

    const float r = (float)getSliderThumbRadius(slider);

    const auto shadow = korvane::embeddedImage(BinaryData::temp9, BinaryData::temp9Size);
    // The shadow is drawn first so the thumb covers it; both sit at x 0, which is why the editor
    // makes the slider exactly as wide as the thumb image.
    g.drawImageAt(shadow, 0, korvane::layout::faderShadowTop(r, maxSliderPos, sliderPos, shadow.getHeight()));

    const auto thumb = korvane::embeddedImage(BinaryData::temp16, BinaryData::temp16Size);
    g.drawImageAt(thumb, 0, korvane::layout::faderThumbTop(r, maxSliderPos, sliderPos, thumb.getHeight()));
}

//==============================================================================
CustomLookAndFeel_RotarySlider::~CustomLookAndFeel_RotarySlider() = default;

void CustomLookAndFeel_RotarySlider::drawRotarySlider(juce::Graphics& g, int, int, int width, int height,
                                                      float sliderPosProportional, float, float,
                                                      juce::Slider&)
{
    // One of eight turning steps of the knurled rim per 1/360 of the range.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    // The position is scaled to 0 to 360 and taken modulo 8: 0.25 gives 90 % 8 = 2, 0.5 gives 180
    // % 8 = 4, and 1.0 gives frame 0 again.
    const int frame = (int)((double)sliderPosProportional * 360.0) % 8;
    const auto knob = korvane::embeddedImage(BinaryData::temp6, BinaryData::temp6Size);
    // Frames are read at the component's own width and height, so the strip's frames have to match
    // the knob's bounds.
    g.drawImage(knob, 0, 0, width, height, 0, frame * height, width, height);
}

//==============================================================================
CustomLookAndFeel_TPBtn::~CustomLookAndFeel_TPBtn() = default;

void CustomLookAndFeel_TPBtn::drawTickBox(juce::Graphics& g, juce::Component&, float, float, float, float,
                                          bool ticked, bool, bool, bool)
{
    drawSwitch(g, korvane::embeddedImage(BinaryData::temp17, BinaryData::temp17Size), ticked, false);
}

CustomLookAndFeel_MonitorBtn::~CustomLookAndFeel_MonitorBtn() = default;

void CustomLookAndFeel_MonitorBtn::drawTickBox(juce::Graphics& g, juce::Component&, float, float, float,
                                               float, bool ticked, bool, bool, bool)
{
    // This image has its lit frame on top.
    drawSwitch(g, korvane::embeddedImage(BinaryData::temp4, BinaryData::temp4Size), ticked, true);
}

CustomLookAndFeel_EnableBtn::~CustomLookAndFeel_EnableBtn() = default;

void CustomLookAndFeel_EnableBtn::drawTickBox(juce::Graphics& g, juce::Component&, float, float, float, float,
                                              bool ticked, bool, bool, bool)
{
    drawSwitch(g, korvane::embeddedImage(BinaryData::temp8, BinaryData::temp8Size), ticked, false);
}

//==============================================================================
CustomLookAndFeel_NoticationBtn::~CustomLookAndFeel_NoticationBtn() = default;

void CustomLookAndFeel_NoticationBtn::drawImageButton(juce::Graphics& g, juce::Image*, int, int, int, int,
                                                      const juce::Colour&, float, juce::ImageButton&)
{
    // A red disc with a white exclamation mark, whatever image the button carries.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.setColour(juce::Colours::red);
    // The badge rectangles are in the button's coordinates; the 24-pixel disc fills the 24-by-24
    // button.
    g.fillEllipse(korvane::layout::badgeDisc);

    juce::Path mark;
    mark.addRectangle(korvane::layout::badgeMarkStroke);
    mark.addRectangle(korvane::layout::badgeMarkDot);
    g.setColour(juce::Colours::white);
    g.fillPath(mark);
}
