/*
 * Runs audio through hosted Korvane instances. Instance creates, queries and destroys its plug-in
 * through onMessageThread. renderAligned feeds the input block by block, keeps a queue of input
 * not yet matched by output, and cuts away the first latency samples of output. It hands the sink
 * each stretch of output beside the input that made it. unlimitedEnergies uses a second instance
 * at unity gain and renderAligned to measure windowed output energy before any limiting.
 */
#include "host/HostedRender.h"

#include "host/MessageThread.h"

namespace korvane::render::host
{
// The plug-in is created on the message thread and stored through the reference-captured plugin
// member.
Instance::Instance(const RenderSetup& setup, const PluginSettings& settings, double sampleRate,
                   int numChannels)
{
    onMessageThread(
        [&] {
            plugin =
                setup.limiter.instantiate(settings, setup.rawState, sampleRate, setup.blockSize, numChannels);
        });
}

// Destruction also goes through the message thread rather than the render thread.
Instance::~Instance()
{
    onMessageThread([this] { plugin.reset(); });
}

EffectiveSettings Instance::settings()
{
    EffectiveSettings effective;
    onMessageThread([&] { effective = HostedLimiter::readSettings(*plugin); });
    return effective;
}

juce::MemoryBlock Instance::state()
{
    juce::MemoryBlock block;
    onMessageThread([&] { block = HostedLimiter::saveRawState(*plugin); });
    return block;
}

int renderAligned(juce::AudioPluginInstance& instance, const juce::String& pluginName, int numChannels,
                  juce::int64 length, int blockSize, const Fill& fill, const Sink& sink,
                  const std::function<void(double)>& fractionDone)
{
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    juce::MidiBuffer midi;

    // Input not yet matched by output, from the next file position to be delivered on.
    std::vector<std::vector<float>> pending((size_t)numChannels);
    std::vector<float*> pendingPointers((size_t)numChannels);

    // The latency stays unknown until the first block has been processed. With no input, no block
    // may ever run, so the latency is asked for at once.
    std::optional<int> latency;
    juce::int64 read = 0, produced = 0;

    if (length == 0)
        latency = HostedLimiter::reportedLatency(instance);

    while (!latency || produced < length + *latency)
    {
        // Before the latency is known a whole block is run. Afterwards blocks stop at length +
        // latency: with length 1000, latency 64 and blockSize 512, the blocks are 512, 512 and 40.
        const int numSamples =
            latency ? (int)juce::jmin((juce::int64)blockSize, length + *latency - produced) : blockSize;
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), numChannels, numSamples);
        // Once the input runs out this is 0, and the cleared block feeds the plug-in silence.
        const int fromFile = (int)juce::jlimit((juce::int64)0, (juce::int64)numSamples, length - read);

        block.clear();

        if (fromFile > 0)
            fill(block, read, fromFile);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float* samples = block.getReadPointer(channel);
            pending[(size_t)channel].insert(pending[(size_t)channel].end(), samples, samples + fromFile);
        }

        read += fromFile;

        instance.processBlock(block, midi);
        // Emptied each time, since the plug-in may leave MIDI in the buffer.
        midi.clear();

        const int reported = HostedLimiter::reportedLatency(instance);

        // The cutting below assumes one fixed latency, so any change during the render is an
        // error.
        if (!latency)
            latency = reported;
        else if (reported != *latency)
            throw ToolError(pluginName + " changed its latency from " + juce::String(*latency) + " to " +
                            juce::String(reported) + " samples during the render");

        // Output sample `produced + i` belongs at file position `produced + i - latency`.
        const auto keepFrom = juce::jmax(produced, (juce::int64)*latency);
        // In the example, the first block keeps output 64 to 512 (448 samples, starting at 64),
        // the second 512 to 1024, and the third 1024 to 1064. That is 1000 in all.
        const auto keepTo = juce::jmin(produced + numSamples, length + *latency);

        if (keepTo > keepFrom)
        {
            const int start = (int)(keepFrom - produced), count = (int)(keepTo - keepFrom);

            // Pointers are taken again each time because the inserts above can move the vectors'
            // storage.
            for (int channel = 0; channel < numChannels; ++channel)
                pendingPointers[(size_t)channel] = pending[(size_t)channel].data();

            const juce::AudioBuffer<float> input(pendingPointers.data(), numChannels, count);
            juce::AudioBuffer<float> output(block.getArrayOfWritePointers(), numChannels, start, count);
            sink(input, output);

            // The matched input leaves the front of the queue. In the example, 64, 40 and then 0
            // samples remain after each block.
            for (auto& samples : pending)
                samples.erase(samples.begin(), samples.begin() + count);
        }

        produced += numSamples;
        const double total = (double)(length + *latency);
        // With no input and zero latency the total is 0, which is reported as done.
        fractionDone(total > 0.0 ? (double)produced / total : 1.0);
    }

    return *latency;
}

// audio is captured by reference and must outlive the returned Fill. Each block channel is copied
// from the same-numbered channel of audio.
Fill readFrom(const juce::AudioBuffer<float>& audio)
{
    return [&audio](juce::AudioBuffer<float>& block, juce::int64 position, int count)
    {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            block.copyFrom(channel, 0, audio, channel, (int)position, count);
    };
}

bool needsUnityRender(const EffectiveSettings& settings)
{
    return settings.truePeak && settings.enabled && !settings.bypass;
}

std::vector<double> unlimitedEnergies(const RenderSetup& setup, const EffectiveSettings& settings,
                                      double sampleRate, int numChannels, juce::int64 length,
                                      int windowFrames, const Fill& fill)
{
    if (!needsUnityRender(settings))
        return {};

    // A sample of 0.5 goes in as 0.0005. The output is divided by this factor again, so its square
    // adds 0.25 to the window.
    constexpr float down = 0.001f;
    // Every other setting, including the softness and the switches, stays as the user gave it.
    auto unity = setup.plugin;
    unity.levelDb = 0.0;
    unity.outputDb = 0.0;
    unity.truePeak = true;

    Instance instance(setup, unity, sampleRate, numChannels);
    std::vector<double> energies;
    double sum = 0.0;
    int framesInWindow = 0;

    renderAligned(
        *instance.plugin, setup.limiter.description().name, numChannels, length, setup.blockSize,
        [&](juce::AudioBuffer<float>& block, juce::int64 position, int count)
        {
            fill(block, position, count);
            block.applyGain(0, count, down);
        },
        [&](const juce::AudioBuffer<float>&, juce::AudioBuffer<float>& output)
        {
            // A window's energy sums the squares of all channels over windowFrames frames.
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                for (int channel = 0; channel < numChannels; ++channel)
                    sum += juce::square((double)output.getSample(channel, i) / down);

                if (++framesInWindow == windowFrames)
                {
                    energies.push_back(sum);
                    sum = 0.0;
                    framesInWindow = 0;
                }
            }
        },
        [](double) {});

    // A trailing partial window is kept: 1000 frames in windows of 400 give 3 energies, the last
    // over 200 frames.
    if (framesInWindow > 0)
        energies.push_back(sum);

    return energies;
}
} // namespace korvane::render::host
