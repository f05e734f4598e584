#pragma once

// One render through a plug-in instance, block by block, with the output lined up with the input
// that made it.

#include "CommandLine.h"
#include "HostedLimiter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

namespace korvane::render
{
using Fill = std::function<void(juce::AudioBuffer<float>& block, juce::int64 position, int count)>;
using Sink = std::function<void(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)>;

// A plug-in instance made and destroyed on the message thread, as the VST3 hosting wants.
struct Instance
{
    Instance(HostedLimiter& limiter, const PluginSettings& settings, const juce::MemoryBlock* rawState,
             double sampleRate, int blockSize, int numChannels);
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

// Reads the file's frames in blocks, as far as its reader says it has them.
Fill readFrom(juce::AudioFormatReader& reader, const juce::File& file);

// Copies from audio held in memory.
Fill readFrom(const juce::AudioBuffer<float>& audio);

// Whether a render with these settings needs unlimitedEnergies: in true-peak mode, unless the
// plug-in passes the audio through.
bool needsUnityRender(const EffectiveSettings& settings);

// In true-peak mode, the energy per timeline window of what the plug-in puts out when it does
// not limit: the input 60 dB down, so that nothing reaches the limiter, at level and output 0 dB,
// brought back up. Elsewhere nothing: the input itself serves.
std::vector<double> unlimitedEnergies(HostedLimiter& limiter, const Options& options,
                                      const juce::MemoryBlock* rawState, const EffectiveSettings& settings,
                                      double sampleRate, int numChannels, juce::int64 length,
                                      const Fill& fill);
} // namespace korvane::render
