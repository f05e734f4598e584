#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's controls drawn from the plug-in's own images. Each class replaces one or two
// drawing operations and keeps everything else of the framework's look-and-feel.

class CustomLookAndFeel_MainSlider : public juce::LookAndFeel_V4
{
public:
    ~CustomLookAndFeel_MainSlider() override;

    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                          juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                               juce::Slider&) override;
};

class CustomLookAndFeel_RotarySlider : public juce::LookAndFeel_V4
{
public:
    ~CustomLookAndFeel_RotarySlider() override;

    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

class CustomLookAndFeel_TPBtn : public juce::LookAndFeel_V4
{
public:
    ~CustomLookAndFeel_TPBtn() override;

    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool shouldDrawButtonAsHighlighted,
                     bool shouldDrawButtonAsDown) override;
};

class CustomLookAndFeel_MonitorBtn : public juce::LookAndFeel_V4
{
public:
    ~CustomLookAndFeel_MonitorBtn() override;

    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool shouldDrawButtonAsHighlighted,
                     bool shouldDrawButtonAsDown) override;
};

class CustomLookAndFeel_EnableBtn : public juce::LookAndFeel_V4
{
public:
    ~CustomLookAndFeel_EnableBtn() override;

    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool shouldDrawButtonAsHighlighted,
                     bool shouldDrawButtonAsDown) override;
};

class CustomLookAndFeel_NoticationBtn : public juce::LookAndFeel_V4
{
public:
    ~CustomLookAndFeel_NoticationBtn() override;

    void drawImageButton(juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                         const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;
};

namespace korvane
{
// An embedded image through the framework's image cache: decoded once per process.
juce::Image embeddedImage(const char* data, int size);

// Copies one frame of a strip image (frames stacked from the top) to (0, 0) at natural size.
void drawFrame(juce::Graphics&, const juce::Image& strip, int frameHeight, int frameIndex);
} // namespace korvane
