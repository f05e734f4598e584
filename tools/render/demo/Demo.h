#pragma once

// A short stereo mix of our own to try the limiter on: drums, bass, chords and an arpeggio,
// the same on every run.

#include <juce_audio_basics/juce_audio_basics.h>

namespace korvane::render::demo
{
// About 13 seconds, peaking at -1 dBFS.
juce::AudioBuffer<float> synthesiseDemo(double sampleRate);
} // namespace korvane::render::demo
