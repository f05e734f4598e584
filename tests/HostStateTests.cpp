// The component states a host hands back to the built bundle through IComponent::setState, in
// every form the VST3 wrapper reads and damaged in the ways a bad project file is: each is taken
// whole (the plug-in's settings and the wrapper's bypass flag) or changes nothing.

#include "BundleHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

using namespace korvane::test;

namespace
{
constexpr size_t vstwHeaderSize = 16;  // "VstW", header length, version, bypass
constexpr size_t bankHeaderSize = 160; // "CcnK" bank up to its chunk

const char* const parameterNames[] = {"Enable",  "Level",   "Softness", "Output", "Auto Softness Control",
                                      "Monitor", "TruePeak"};

// The seven settings and the host's bypass, as the host sees them.
using Settings = std::array<float, 8>;

Settings settingsOf(juce::AudioPluginInstance& plugin)
{
    Settings settings{};

    for (size_t i = 0; i < 7; ++i)
        settings[i] = findParameter(plugin, parameterNames[i])->getValue();

    settings[7] = plugin.getBypassParameter()->getValue();
    return settings;
}

// Equal but for the rounding of the host's own copies of the values.
::testing::AssertionResult same(const Settings& actual, const Settings& expected)
{
    for (size_t i = 0; i < actual.size(); ++i)
        if (std::abs(actual[i] - expected[i]) > 1e-6f)
            return ::testing::AssertionFailure() << (i < 7 ? parameterNames[i] : "Bypass") << " is "
                                                 << actual[i] << ", expected " << expected[i];

    return ::testing::AssertionSuccess();
}

void apply(juce::AudioPluginInstance& plugin, const Settings& settings)
{
    for (size_t i = 0; i < 7; ++i)
        findParameter(plugin, parameterNames[i])->setValueNotifyingHost(settings[i]);

    plugin.getBypassParameter()->setValueNotifyingHost(settings[7]);
    pumpMessages(10);
}

juce::MemoryBlock bytes(const void* data, size_t size)
{
    return juce::MemoryBlock(data, size);
}

juce::MemoryBlock join(std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock joined;

    for (const auto& part : parts)
        joined.append(part.getData(), part.getSize());

    return joined;
}

juce::MemoryBlock littleEndian32(juce::uint32 value)
{
    const char data[] = {(char)value, (char)(value >> 8), (char)(value >> 16), (char)(value >> 24)};
    return bytes(data, 4);
}

juce::MemoryBlock littleEndian64(juce::uint64 value)
{
    return join({littleEndian32((juce::uint32)value), littleEndian32((juce::uint32)(value >> 32))});
}

juce::MemoryBlock withBigEndian32(juce::MemoryBlock block, size_t offset, juce::uint32 value)
{
    const char data[] = {(char)(value >> 24), (char)(value >> 16), (char)(value >> 8), (char)value};
    block.copyFrom(data, (int)offset, 4);
    return block;
}

juce::MemoryBlock withByte(juce::MemoryBlock block, size_t offset, char value)
{
    block[offset] = value;
    return block;
}

juce::MemoryBlock cut(const juce::MemoryBlock& block, size_t size)
{
    return bytes(block.getData(), size);
}

// A whole .vstpreset file, as some hosts hand it over: header, the component state, chunk list.
juce::MemoryBlock presetFile(const juce::MemoryBlock& component, juce::uint32 listOffset,
                             juce::uint64 chunkOffset)
{
    const char classId[] = "56535459796F6D6B6F7276616E650000";
    return join({bytes("VST3", 4), littleEndian32(1), bytes(classId, 32), littleEndian64(listOffset),
                 component, bytes("List", 4), littleEndian32(1), bytes("Comp", 4),
                 littleEndian64(chunkOffset), littleEndian64(component.getSize())});
}

struct Vst3State : ::testing::Test
{
    void SetUp() override
    {
        plugin = loadBundle();
        ASSERT_NE(plugin, nullptr);

        // The state to restore: every setting away from the starting one, bypass on.
        auto source = loadBundle();
        apply(*source, target);
        full = componentState(*source);
        ASSERT_GT(full.getSize(), vstwHeaderSize + bankHeaderSize + 187);
        ASSERT_EQ(std::memcmp(full.begin(), "VstW", 4), 0);

        bank = bytes(full.begin() + vstwHeaderSize, full.getSize() - vstwHeaderSize);
        chunk = bytes(bank.begin() + bankHeaderSize, bank.getSize() - bankHeaderSize);
        const auto blockSize = 9 + (size_t)juce::ByteOrder::littleEndianInt(chunk.begin() + 4);
        block = bytes(chunk.begin(), blockSize);
        trailer = bytes(chunk.begin() + blockSize, chunk.getSize() - blockSize);
        ASSERT_TRUE(juce::String(trailer.begin() + trailer.getSize() - 15, 15) == "JUCEPrivateData");
    }

    // Restores the bytes into a plug-in that holds the starting settings; gives what it holds then.
    Settings restore(const juce::MemoryBlock& component)
    {
        apply(*plugin, start);
        restoreComponentState(*plugin, component);
        pumpMessages(10);
        return settingsOf(*plugin);
    }

    // The private section's size field, replaced.
    juce::MemoryBlock withPrivateSize(juce::MemoryBlock data, juce::uint64 size)
    {
        data.copyFrom(littleEndian64(size).getData(), (int)data.getSize() - 23, 8);
        return data;
    }

    const Settings start{1.0f, 0.25f, 0.0f, 0.75f, 0.0f, 0.0f, 0.0f, 0.0f};
    const Settings target{0.0f, 0.6f, 0.3f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
    Settings targetWithoutBypass() const
    {
        auto settings = target;
        settings[7] = start[7];
        return settings;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::MemoryBlock full, bank, chunk, block, trailer;
};
} // namespace

TEST_F(Vst3State, EveryFormTheWrapperWritesOrReadsRestoresWhole)
{
    const std::pair<const char*, juce::MemoryBlock> forms[] = {
        {"as saved", full},
        {"bank without its header", bank},
        {"chunk without the bank", chunk},
        {"whole preset file", presetFile(full, (juce::uint32)(48 + full.getSize()), 48)},
    };

    for (const auto& [name, data] : forms)
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(same(restore(data), target));
    }

    EXPECT_TRUE(same(restore(block), targetWithoutBypass()));
}

TEST_F(Vst3State, DamagedStatesChangeNothing)
{
    const auto blockAndTail = [&](juce::uint64 size) {
        return join({block, littleEndian64(size), bytes("JUCEPrivateData", 15)});
    };
    const auto damagedTree = withByte(chunk, block.getSize() + 8 + 3, 'X');
    const auto damagedBlock = withByte(chunk, 40, '<');
    const auto damagedBlockInFull = withByte(full, vstwHeaderSize + bankHeaderSize + 40, '<');

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        {"private size 0x7fffffff", withPrivateSize(chunk, 0x7fffffff)},
        {"private size 0x7fffffff, saved form", withPrivateSize(full, 0x7fffffff)},
        {"private size all ones", withPrivateSize(chunk, ~(juce::uint64)0)},
        {"private size one too large", withPrivateSize(chunk, trailer.getSize() - 23 - 8 + 1)},
        {"block and a 23-byte tail, size 0", blockAndTail(0)},
        {"block and a 23-byte tail, size 1", blockAndTail(1)},
        {"block and a 23-byte tail, size 187", blockAndTail(187)},
        {"block and a 23-byte tail, size 0x7fffffff", blockAndTail(0x7fffffff)},
        {"private section damaged", damagedTree},
        {"block damaged, private section whole", damagedBlock},
        {"block damaged in the saved form", damagedBlockInFull},
        {"header length past the end", withBigEndian32(full, 4, 0x7ffffff0)},
        {"header length wrapping around", withBigEndian32(full, 4, 0xfffffffc)},
        {"negative chunk size", withBigEndian32(full, vstwHeaderSize + 156, 0x80000000)},
        {"preset list past the end", presetFile(full, 0x7fffffff, 48)},
        {"preset list before the start", presetFile(full, 0xfffffff0, 48)},
        {"preset chunk past the end",
         presetFile(full, (juce::uint32)(48 + full.getSize()), 0x7ffffffffffffff0)},
        {"bare header", bytes("VstW", 4)},
        {"bare bank magic", bytes("CcnK", 4)},
    };

    for (const auto& [name, data] : cases)
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(same(restore(data), start));
    }
}

// Cut anywhere: within the headers and the plug-in's block nothing changes; once the block is
// whole, its settings are taken without the bypass flag of the cut-off private section, or,
// where the cut leaves what looks like a damaged private section, nothing changes.
TEST_F(Vst3State, CutStatesChangeNothingUntilTheBlockIsWhole)
{
    // The block's text is whole before its closing zero byte.
    const auto blockEnd = vstwHeaderSize + bankHeaderSize + block.getSize() - 1;

    for (size_t size = 1; size < full.getSize(); ++size)
    {
        SCOPED_TRACE(size);
        const auto restored = restore(cut(full, size));

        if (size < blockEnd)
            ASSERT_TRUE(same(restored, start));
        else
            ASSERT_TRUE(same(restored, targetWithoutBypass()) || same(restored, start));
    }
}

// VST3 forbids blocks longer than announced; the wrapper refuses them rather than copying them
// into buffers of the announced length: the host's audio stays as it was handed over, and the
// plug-in runs on afterwards as if the refused blocks had never come.
TEST(Vst3Blocks, LongerThanAnnouncedIsRefusedWithoutHarm)
{
    constexpr int latency = 1440; // 30 ms at 48 kHz

    for (const auto& layout : {juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()})
    {
        SCOPED_TRACE(layout.getDescription());
        auto plugin = loadBundle(48000.0, 512);
        ASSERT_NE(plugin, nullptr);
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add(layout);
        buses.outputBuses.add(layout);
        ASSERT_TRUE(plugin->setBusesLayout(buses));
        plugin->prepareToPlay(48000.0, 512);

        const int numChannels = layout.size();
        juce::AudioBuffer<float> buffer(numChannels, 600);
        juce::MidiBuffer midi;

        for (int round = 0; round < 8; ++round)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample(ch, i, 0.5f * std::sin(0.01f * (float)(i + ch)));

            juce::AudioBuffer<float> handed(buffer);
            plugin->processBlock(buffer, midi);

            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_EQ(buffer.getSample(ch, i), handed.getSample(ch, i)) << ch << ", " << i;
        }

        // Blocks of the announced length are processed: at 0 dB of trim an impulse comes out
        // alone, exactly the latency later, with nothing of the refused blocks before it.
        findParameter(*plugin, "Output")->setValueNotifyingHost(1.0f);
        pumpMessages(10);
        juce::AudioBuffer<float> announced(numChannels, 512);
        std::vector<std::vector<float>> out((size_t)numChannels);
        const float impulse[] = {0.5f, -0.25f};

        for (int block = 0; block < 6; ++block)
        {
            announced.clear();

            if (block == 1)
                for (int ch = 0; ch < numChannels; ++ch)
                    announced.setSample(ch, 0, impulse[ch]);

            plugin->processBlock(announced, midi);

            for (int ch = 0; ch < numChannels; ++ch)
                out[(size_t)ch].insert(out[(size_t)ch].end(), announced.getReadPointer(ch),
                                       announced.getReadPointer(ch) + 512);
        }

        for (int ch = 0; ch < numChannels; ++ch)
            for (size_t i = 0; i < out[(size_t)ch].size(); ++i)
                ASSERT_EQ(out[(size_t)ch][i], i == 512 + latency ? impulse[ch] : 0.0f) << ch << ", " << i;

        plugin->releaseResources();
    }
}
