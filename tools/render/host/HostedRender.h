#pragma once

// One render through a plug-in instance, block by block, with the output lined up with the input
// that made it.

#include "host/HostedLimiter.h"

#include <functional>
#include <memory>
#include <vector>

namespace korvane::render::host
{
using Fill = std::function<void(juce::AudioBuffer<float>& block, juce::int64 position, int count)>;
using Sink = std::function<void(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)>;

// What every render of a run is made with: the loaded bundle, the block size, the user's
// settings and the saved state they start from.
struct RenderSetup
{
    HostedLimiter& limiter;
    int blockSize = 512;
    PluginSettings plugin;
    const juce::MemoryBlock* rawState = nullptr;
    int threads = 1; // the cores one file's work may keep busy at once
};

// A plug-in instance made and destroyed on the message thread, as the VST3 hosting wants.
struct Instance
{
    Instance(const RenderSetup& setup, const PluginSettings& settings, double sampleRate, int numChannels);
    ~Instance();

    EffectiveSettings settings();
    juce::MemoryBlock state();

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Runs `length` frames through the instance and hands each stretch of output to `sink`
// together with the input that made it. The plug-in tells its latency for these settings once
// it has run: it is read after the first block. Its output is that many samples late, so that
// many samples of silence follow the input, and as many output samples are dropped from the
// start. Returns the latency.
int renderAligned(juce::AudioPluginInstance& instance, const juce::String& pluginName, int numChannels,
                  juce::int64 length, int blockSize, const Fill& fill, const Sink& sink,
                  const std::function<void(double)>& fractionDone);

// Copies from audio held in memory.
Fill readFrom(const juce::AudioBuffer<float>& audio);

// Whether a render with these settings needs unlimitedEnergies: in true-peak mode, unless the
// plug-in passes the audio through.
bool needsUnityRender(const EffectiveSettings& settings);

// In true-peak mode, the energy per window of `windowFrames` of what the plug-in puts out when it
// does not limit: the input 60 dB down, so that nothing reaches the limiter, at level and output
// 0 dB, brought back up. Elsewhere nothing: the input itself serves.
std::vector<double> unlimitedEnergies(const RenderSetup& setup, const EffectiveSettings& settings,
                                      double sampleRate, int numChannels, juce::int64 length,
                                      int windowFrames, const Fill& fill);
} // namespace korvane::render::host
