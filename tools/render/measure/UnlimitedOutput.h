#pragma once

// What the plug-in puts out in true-peak mode when it does not limit, worked out here instead of
// rendered through it. Its true-peak path raises each block with JUCE's half-band polyphase
// IIR oversampler (four times, twice from 96 kHz up), runs the core at that rate and takes
// every fourth (second) sample back. Without limiting the core only delays the signal by its
// look-ahead and multiplies it by the level and output gains, which the caller applies; so the
// filters' part, which moves energy by a few samples, is all there is to reproduce.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace korvane::render::measure
{
// The energy (sum of squares over the channels) per window of `windowFrames`, the last window
// partial, of the plug-in's true-peak output at unity gain for `input`, lined up with it as an
// aligned render lines it up, and rounded to single precision as the plug-in hands it back.
// The oversampler takes the input in the render's blocks of `blockSize` frames, as it does in
// the plug-in: its filters flush tiny values to zero at the end of each block.
std::vector<double> unlimitedEnergies(const juce::AudioBuffer<float>& input, double sampleRate,
                                      int windowFrames, int blockSize = 512);
} // namespace korvane::render::measure
