// Any bytes as a saved state: the processor either takes a state the block reader accepts or
// changes nothing; what it then saves reads back to the same bytes; and the next block it
// processes is finite and held under the output trim.

#include "FuzzTarget.h"
#include "PluginProcessor.h"
#include "StateBlock.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
// The processor is prepared once at these values, and each checked block is this many samples
// long.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

// Made once in LLVMFuzzerInitialize and shared by every input, so each input must first put it
// back to its defaults.
KorvaneAudioProcessor* processor = nullptr;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "state fuzzer: %s\n", what);
    std::abort();
}

// The first seven parameters' normalised values and the decibel flag. They are compared with float
// ==, so +0 equals -0 and a NaN never equals itself.
struct Settings
{
    std::array<float, 7> values{};
    bool decibel = false;

    bool operator==(const Settings& other) const
    {
        return values == other.values && decibel == other.decibel;
    }
};

// Indexes parameters 0 to 6, so it needs the processor to expose at least seven.
Settings read(KorvaneAudioProcessor& p)
{
    Settings settings;
    const auto& parameters = p.getParameters();

    for (size_t i = 0; i < settings.values.size(); ++i)
        settings.values[i] = parameters[(int)i]->getValue();

    settings.decibel = p.isDecibel;
    return settings;
}

juce::MemoryBlock save(KorvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// A loud block, far over full scale, the same every time.
void fill(juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(ch, i, (float)(4.0 * std::sin(0.05 * i + ch) + (i % 7 == 0 ? 3.0 : 0.0)));
}

// Checks that every sample is finite. With dbEnable off, the sample must equal its input. With it
// on and monitoring off, the sample must stay within the output trim.
void checkProcessedBlock(KorvaneAudioProcessor& p)
{
    juce::AudioBuffer<float> buffer(2, blockSize), input(2, blockSize);
    fill(buffer);
    input.makeCopyOf(buffer);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);

    const bool enabled = p.dbEnable->get();
    // The normalised trim 0 to 1 maps to -20 to 0 dB. For example, 0.5 gives -10 dB, so a limit of
    // about 0.316, checked with a relative margin of 1e-6.
    const double trim = std::pow(10.0, (p.dbOutput->get() * 20.0 - 20.0) / 20.0);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
        {
            const float sample = buffer.getSample(ch, i);

            if (!std::isfinite(sample))
                fail("a processed sample is not finite");

            if (!enabled && sample != input.getSample(ch, i))
                fail("a disabled processor changed the audio");

            if (enabled && !p.dbMonitor->get() && std::abs(sample) > trim * (1.0 + 1e-6))
                fail("a processed sample is over the output trim");
        }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    processor = new KorvaneAudioProcessor();
    processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // setStateInformation takes an int size, so longer inputs are skipped rather than truncated.
    if (size > (size_t)std::numeric_limits<int>::max())
        return 0;

    auto& p = *processor;

    // Every input starts from the defaults.
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost(parameter->getDefaultValue());

    // Not a parameter, so the reset above does not reach it.
    p.isDecibel = false;
    const auto before = read(p);

    p.setStateInformation(data, (int)size);
    const auto after = read(p);

    // Only a block the reader refuses must leave the settings alone; an accepted one may change
    // them.
    if (!korvane::readStateBlock(data, size) && !(after == before))
        fail("a refused block changed the settings");

    // Written as a negated range test so that a NaN value fails too.
    for (float value : after.values)
        if (!(value >= 0.0f && value <= 1.0f))
            fail("a parameter left 0 to 1");

    // A round trip: the saved block must be one the reader accepts, and restoring it then saving
    // again must give the same bytes.
    const auto saved = save(p);

    if (!korvane::readStateBlock(saved.getData(), saved.getSize()))
        fail("the saved block does not read back");

    p.setStateInformation(saved.getData(), (int)saved.getSize());

    if (save(p) != saved)
        fail("saving a restored block changed it");

    checkProcessedBlock(p);
    return 0;
}
