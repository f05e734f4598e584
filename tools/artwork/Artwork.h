#pragma once

// The sixteen pictures of the editor window, temp2 to temp17.

#include "Geometry.h"

#include <juce_graphics/juce_graphics.h>

#include <map>

namespace korvane::artwork
{
// temp2: the front panel, with the percent mark lit on the main display; with `decibelLit` the decibel
// mark is lit instead (the panel that temp3 is cut from).
juce::Image drawPanel(bool decibelLit);
juce::Image drawMainPanelDecibel(); // temp3

juce::Image drawRoundSwitch();      // temp4: lit frame on top
juce::Image drawKnob();             // temp6
juce::Image drawPoint();            // temp7
juce::Image drawEnableSwitch();     // temp8: off frame on top
juce::Image drawFaderShadow();      // temp9
juce::Image drawLedBar(bool input); // temp12 (input) and temp10 (gain reduction), fully lit
juce::Image drawInfWord();          // temp11
juce::Image drawLogo();             // temp13
juce::Image drawMonWord();          // temp14
juce::Image drawDigits();           // temp15
juce::Image drawFaderThumb();       // temp16
juce::Image drawTruePeakCaption();  // temp17: unlit frame on top

// Parts of the panel that other pictures repeat exactly.
void drawUnlitDisplay(juce::Graphics& g, const Display& display);
void drawUnlitLedBar(juce::Graphics& g, juce::Point<int> position, bool input);

juce::MemoryBlock encodePng(const juce::Image& image);
juce::MemoryBlock transparentPixelPng(); // temp5: a one-entry palette whose entry is fully transparent

// Every picture as PNG data, by name: "temp2" to "temp17".
std::map<juce::String, juce::MemoryBlock> drawCatalogue();

// The window as the editor paints it in two sample states side by side, from the decoded pictures.
juce::Image composePreview(const std::map<juce::String, juce::MemoryBlock>& catalogue);
} // namespace korvane::artwork
