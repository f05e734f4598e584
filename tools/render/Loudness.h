#pragma once

// Loudness and peaks per ITU-R BS.1770 (with EBU R 128's loudness range), measured by
// libebur128.

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <vector>

namespace korvane::render
{
// Minus infinity stands for silence (or, for the integrated loudness, too little audio).
struct Loudness
{
    double integratedLufs = 0.0;
    double rangeLu = 0.0;
    double samplePeakDbfs = 0.0;
    double truePeakDbtp = 0.0;
};

class LoudnessMeter
{
public:
    LoudnessMeter(int numChannels, double sampleRate);
    ~LoudnessMeter();

    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const juce::AudioBuffer<float>& buffer, int start, int numSamples);
    Loudness result() const;

private:
    ebur128_state* state = nullptr;
    std::vector<float> interleaved;
};

// The loudness of a whole buffer.
Loudness measure(const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace korvane::render
