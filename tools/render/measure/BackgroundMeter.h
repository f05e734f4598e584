#pragma once

// Loudness measured on a thread of its own while the render goes on: the machine's other core
// meters what this one renders. The audio is handed over in the pieces and the order it is
// given and measured by the same calls that would be made in place, so every figure is the same.

#include "files/AudioFiles.h"
#include "measure/Loudness.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace korvane::render::measure
{
class BackgroundMeter
{
public:
    // With `asWritten`, each piece is first rounded (and dithered) as that output writes it.
    // Without `ownThread` (where the run has no core to spare) each piece is measured at once, on
    // the caller's thread.
    BackgroundMeter(int numChannels, double sampleRate, const files::OutputFormat* asWritten = nullptr,
                    bool ownThread = true);
    ~BackgroundMeter();

    BackgroundMeter(const BackgroundMeter&) = delete;
    BackgroundMeter& operator=(const BackgroundMeter&) = delete;

    // Copies the samples and queues them as one piece; waits while a few seconds are queued.
    void add(const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    // Waits until every piece is measured; the meter is then the caller's to read.
    LoudnessMeter& finish();

private:
    void measureQueued();
    void measure(juce::AudioBuffer<float>& piece);

    LoudnessMeter meter;
    std::optional<files::Quantiser> quantiser;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<juce::AudioBuffer<float>> queue, spare; // spare: measured pieces, for reuse
    juce::AudioBuffer<float> scratch;                  // the piece measured at once, without a thread
    juce::int64 queuedFrames = 0;
    juce::int64 maxQueuedFrames;
    bool measuring = false, closing = false;
    std::exception_ptr failure;
    std::thread thread;
};
} // namespace korvane::render::measure
