#pragma once

// Shared by the editor tests: a processor with an editor, and images with known colours in
// place of the artwork, so that a painted pixel tells which image, frame or glyph cell the
// editor drew there.

#include "BinaryData.h"
#include "Localisation.h"
#include "MessagePump.h"
#include "PluginEditor.h"
#include "UpdateCheck.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace korvane::test
{
inline juce::Colour code(int r, int g, int b)
{
    return juce::Colour((juce::uint8)r, (juce::uint8)g, (juce::uint8)b);
}

// Puts images with known colours into the image cache under the embedded images' keys.
class CodedImages
{
public:
    static inline const juce::Colour background = code(10, 20, 30);
    static inline const juce::Colour unitMark = code(200, 0, 1);
    static inline const juce::Colour point = code(250, 0, 250);
    static inline const juce::Colour inf = code(1, 200, 1);
    static inline const juce::Colour mon = code(2, 201, 2);

    // Glyph cells carry their column in red, so that equal neighbours still show where each begins.
    static juce::Colour glyph(int cell, int column) { return code(column, 100 + cell, 50); }
    static juce::Colour knobFrame(int frame) { return code(3, 3, 10 + frame); }
    static juce::Colour inputLed(int column) { return code(column, 1, 255); }
    static juce::Colour grLed(int column) { return code(column, 2, 255); }
    static juce::Colour switchFrame(int image, int frame) { return code(image, image, 1 + frame); }
    // Fader pictures: the shadow fills columns 0..9, the thumb 10..19, each row its own green.
    static juce::Colour shadowRow(int row) { return code(7, row, 7); }
    static juce::Colour thumbRow(int row) { return code(8, row, 8); }

    CodedImages()
    {
        install(BinaryData::temp2, solid(400, 756, background));
        install(BinaryData::temp3, solid(93, 41, unitMark));
        install(BinaryData::temp7, solid(8, 34, point));
        install(BinaryData::temp11, solid(65, 35, inf));
        install(BinaryData::temp14, solid(65, 35, mon));
        install(BinaryData::temp15, glyphStrip());
        install(BinaryData::temp6, strip(70, 70, 8, knobFrame));
        install(BinaryData::temp8, strip(44, 44, 2, [](int f) { return switchFrame(8, f); }));
        install(BinaryData::temp4, strip(29, 28, 2, [](int f) { return switchFrame(4, f); }));
        install(BinaryData::temp17, strip(76, 20, 2, [](int f) { return switchFrame(17, f); }));
        install(BinaryData::temp12, columns(190, 16, inputLed));
        install(BinaryData::temp10, columns(190, 16, grLed));
        install(BinaryData::temp9, rows(350, 103, 0, shadowRow));
        install(BinaryData::temp16, rows(350, 146, 10, thumbRow));
    }

    ~CodedImages()
    {
        // The next test decodes the real pictures again.
        juce::ImageCache::releaseUnusedImages();
    }

private:
    template <typename Data> void install(Data data, juce::Image image)
    {
        juce::ImageCache::addImageToCache(image, (juce::int64)(juce::pointer_sized_int)data);
        keep.push_back(image);
    }

    static juce::Image solid(int w, int h, juce::Colour colour)
    {
        juce::Image image(juce::Image::ARGB, w, h, false);
        image.clear(image.getBounds(), colour);
        return image;
    }

    template <typename ColourOf>
    static juce::Image strip(int w, int frameHeight, int frames, ColourOf colourOf)
    {
        juce::Image image(juce::Image::ARGB, w, frameHeight * frames, false);

        for (int f = 0; f < frames; ++f)
            image.clear({0, f * frameHeight, w, frameHeight}, colourOf(f));

        return image;
    }

    static juce::Image glyphStrip()
    {
        juce::Image image(juce::Image::ARGB, 20, 341, false);

        for (int cell = 0; cell < 11; ++cell)
            for (int x = 0; x < 20; ++x)
                image.clear({x, cell * 31, 1, 31}, glyph(cell, x));

        return image;
    }

    template <typename ColourOf> static juce::Image columns(int w, int h, ColourOf colourOf)
    {
        juce::Image image(juce::Image::ARGB, w, h, false);

        for (int x = 0; x < w; ++x)
            image.clear({x, 0, 1, h}, colourOf(x));

        return image;
    }

    template <typename ColourOf> static juce::Image rows(int w, int h, int firstColumn, ColourOf colourOf)
    {
        juce::Image image(juce::Image::ARGB, w, h, true);

        for (int y = 0; y < h; ++y)
            image.clear({firstColumn, y, 10, 1}, colourOf(y));

        return image;
    }

    std::vector<juce::Image> keep;
};

// An editor on a fresh processor, with every parameter change and gesture recorded.
struct EditorTest : ::testing::Test, juce::AudioProcessorListener
{
    void SetUp() override
    {
        korvane::preferredLanguagesOverride = [] { return juce::StringArray{"en-US"}; };
        korvane::endpoints().updateCheck =
            juce::URL("http://127.0.0.1:9/korvane_update.php"); // refused at once
        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->addListener(this);
    }

    void TearDown() override
    {
        editor.reset();
        processor->removeListener(this);
        korvane::preferredLanguagesOverride = nullptr;
        korvane::openHomePageOverride = nullptr;
        korvane::startThreadOverride = nullptr;
        deliverPosted(); // what closing the editor posted, such as its dialogs' modal callbacks
    }

    KorvaneAudioProcessorEditor& openEditor()
    {
        editor = std::make_unique<KorvaneAudioProcessorEditor>(*processor);
        return *editor;
    }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        events.push_back("set " + std::to_string(index) + " " + juce::String(value, 3).toStdString());
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        events.push_back("begin " + std::to_string(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.push_back("end " + std::to_string(index));
    }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<KorvaneAudioProcessorEditor> editor;
    std::vector<std::string> events;
};

// The editor tests proper, with a way to set a parameter as the host does.
struct Editor : EditorTest
{
    void setValue(juce::RangedAudioParameter* parameter, float value)
    {
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }
};
} // namespace korvane::test
