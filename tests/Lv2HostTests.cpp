// The built LV2 bundle as an LV2 host sees it: identity, parameters, latency, audio and state,
// and a state saved by the VST3 build restoring in it.

#include "BundleHost.h"
#include "ExpectedParameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace korvane::test;

namespace
{
// Matches on the end of each hosted parameter's ID, ":" followed by the given ID, so the prefix
// the LV2 layer puts in front does not matter; parameters that are not
// HostedAudioProcessorParameter are passed over, and nullptr comes back when nothing matches.
juce::AudioProcessorParameter* parameterWithId(juce::AudioPluginInstance& plugin, const juce::String& id)
{
    for (auto* parameter : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            if (hosted->getParameterID().endsWith(":" + id))
                return parameter;

    return nullptr;
}

// The plug-in's own state block inside the state an LV2 host keeps: a Turtle document whose
// state property "StateString" holds the block in JUCE's base64 form.
const juce::String stateProperty = juce::String(KORVANE_LV2_URI) + ":StateString>";

// Finds the first occurrence of the property, then the first double-quoted string after it, and
// returns the span between the two quotes with the quotes left out. If the property or either
// quote is missing, the range is empty.
juce::Range<int> pluginBlockTextIn(const juce::String& turtle)
{
    const int property = turtle.indexOf(stateProperty);

    if (property < 0)
        return {};

    // The search starts at the property itself, which ends in ">" and holds no quote, so the first
    // quote found opens the property's value.
    const int open = turtle.indexOfChar(property, '"');
    const int close = open < 0 ? -1 : turtle.indexOfChar(open + 1, '"');
    return close < 0 ? juce::Range<int>() : juce::Range<int>(open + 1, close);
}

// Reads the quoted value of the host's Turtle as JUCE's base64 form. It calls pluginBlockTextIn
// twice on the same text, which gives the same range both times.
juce::MemoryBlock pluginBlockFromLv2State(const juce::MemoryBlock& state)
{
    const auto turtle = state.toString();
    juce::MemoryBlock block;
    block.fromBase64Encoding(
        turtle.substring(pluginBlockTextIn(turtle).getStart(), pluginBlockTextIn(turtle).getEnd()));
    return block;
}

// Swaps only the quoted value for the new block's encoding and keeps the rest of the host's Turtle
// as it was. The returned bytes are the UTF-8 text with no terminating byte.
juce::MemoryBlock lv2StateWithPluginBlock(const juce::MemoryBlock& state, const juce::MemoryBlock& block)
{
    const auto turtle = state.toString();
    const auto range = pluginBlockTextIn(turtle);
    const auto replaced =
        turtle.replaceSection(range.getStart(), range.getLength(), block.toBase64Encoding());
    return juce::MemoryBlock(replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
}

// The VST3 layer keeps the block inside its component state, behind a VST 2 bank header.
juce::MemoryBlock pluginBlockFromVst3State(const juce::MemoryBlock& state)
{
    // The VST3 state is JUCE binary XML whose IComponent element holds the component state in
    // base64. If either is missing or does not decode, the result is empty.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int)state.getSize());
    auto* component = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock componentState;

    if (component == nullptr || !componentState.fromBase64Encoding(component->getAllSubText()))
        return {};

    constexpr size_t blockOffset = 176; // the wrapper's 16-byte header, then 160 bytes of bank
    const auto* bytes = static_cast<const char*>(componentState.getData());

    // The block follows JUCE's binary XML layout: four magic bytes, a little-endian text length at
    // offset 4, the text, then one terminating byte. Nine bytes past the offset is the least that
    // can hold a length and anything after it.
    if (componentState.getSize() < blockOffset + 9)
        return {};

    // For example, a stored length of 300 gives a 309-byte block: 8 header bytes, the 300 bytes of
    // text and the terminator. jmin keeps a length larger than the remaining bytes from reading
    // past the end.
    const size_t xmlLength = juce::ByteOrder::littleEndianInt(bytes + blockOffset + 4);
    return juce::MemoryBlock(bytes + blockOffset,
                             juce::jmin(xmlLength + 9, componentState.getSize() - blockOffset));
}

// Settings by parameter name, which both formats share.
using Settings = std::vector<std::pair<const char*, float>>;

// The values are normalised, 0 to 1, and each is set with host notification, as an automation
// change would be.
void applySettings(juce::AudioProcessor& plugin, const Settings& settings)
{
    for (auto [name, value] : settings)
        findParameter(plugin, name)->setValueNotifyingHost(value);
}

// Compares normalised values to within 1e-6, and each failure names its parameter.
void expectSettings(juce::AudioProcessor& plugin, const Settings& settings)
{
    for (auto [name, value] : settings)
        EXPECT_NEAR(findParameter(plugin, name)->getValue(), value, 1e-6) << name;
}

// Takes only blocks longer than the bare 9-byte frame that begin with the binary XML magic, so an
// empty block or one that is only a header fails.
bool isPluginBlock(const juce::MemoryBlock& block)
{
    return block.getSize() > 9 && std::memcmp(block.getData(), "VC2!", 4) == 0;
}

// Each test gets a freshly loaded instance. A failed load stops the test in SetUp before the body
// runs.
struct LoadedLv2Bundle : ::testing::Test
{
    void SetUp() override
    {
        plugin = loadLv2Bundle(builtLv2Bundle());
        ASSERT_NE(plugin, nullptr) << "could not load " << builtLv2Bundle().getFullPathName()
                                   << " (an installed copy of the same URI in ~/.lv2 or /usr/lib/lv2 wins)";
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST_F(LoadedLv2Bundle, DescribesItselfAsAStereoDynamicsEffectUnderItsUri)
{
    const auto description = plugin->getPluginDescription();
    EXPECT_EQ(description.fileOrIdentifier, KORVANE_LV2_URI);
    EXPECT_EQ(description.name, "Korvane");
    EXPECT_EQ(description.manufacturerName, "VRELK-AUDIO");
    EXPECT_EQ(description.category, "Dynamics Plugin"); // the LV2 class's label
    expectStereoEffectWithEditor(*plugin);
    EXPECT_NE(plugin->getBypassParameter(), nullptr);
}

// Checks each expected parameter by its ID: its name cut to 100 characters, its default, its
// current value (still the default on a fresh load) and that it can be automated.
TEST_F(LoadedLv2Bundle, HasTheSevenParametersWithTheirDefaults)
{
    for (const auto& expected : expectedParameters)
    {
        SCOPED_TRACE(expected.id);
        auto* parameter = parameterWithId(*plugin, expected.id);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getName(100), expected.name);
        EXPECT_NEAR(parameter->getDefaultValue(), expected.defaultValue, 1e-6);
        EXPECT_NEAR(parameter->getValue(), expected.defaultValue, 1e-6);
        EXPECT_TRUE(parameter->isAutomatable());
    }

    // Hosts order LV2 parameters as they like (JUCE's by URI); the bundle lists them in the
    // VST3 build's order.
    const auto turtle = builtLv2Bundle().getChildFile("dsp.ttl").loadFileAsString();
    // Takes the text from the first "patch:writable" up to the next ";", which is the
    // comma-separated list of parameter URIs.
    const auto writable =
        turtle.fromFirstOccurrenceOf("patch:writable", false, false).upToFirstOccurrenceOf(";", false, false);
    juce::StringArray listed;
    // Whitespace is stripped before splitting on commas so each token compares exactly with
    // "plug:" plus the ID.
    listed.addTokens(writable.removeCharacters(" \t\r\n"), ",", "");
    juce::StringArray expectedOrder;

    for (const auto& expected : expectedParameters)
        expectedOrder.add(juce::String("plug:") + expected.id);

    // StringArray equality compares element by element, so both membership and order must match.
    EXPECT_EQ(listed, expectedOrder);
}

TEST(Lv2Bundle, ReportsThirtyMillisecondsOfLatencyOnItsLatencyPort)
{
    // Thirty milliseconds in samples: 44100 × 0.03 = 1323 and 96000 × 0.03 = 2880.
    const std::pair<double, int> rates[] = {{44100.0, 1323}, {96000.0, 2880}};

    for (auto [rate, latency] : rates)
    {
        // An LV2 instance lives at one sample rate, so each rate gets its own.
        auto plugin = loadLv2Bundle(builtLv2Bundle(), rate, 512);
        ASSERT_NE(plugin, nullptr);
        plugin->prepareToPlay(rate, 512);
        // The latency port is only read after a block has run, so a block is processed before the
        // latency is asked for.
        runSilentBlock(*plugin);
        EXPECT_EQ(plugin->getLatencySamples(), latency) << rate;
    }
}

TEST_F(LoadedLv2Bundle, DelaysAnImpulseByTheLookAhead)
{
    plugin->prepareToPlay(44100.0, 512);
    findParameter(*plugin, "Output")->setValueNotifyingHost(1.0f); // 0 dB trim, 0 dB level
    expectImpulseDelayedBy(*plugin, 1323);
}

TEST_F(LoadedLv2Bundle, StateRoundTripsThroughTheLv2Layer)
{
    // Every one of the seven parameters is moved away from its default so that a restore which
    // left any of them alone would show.
    const Settings settings{{"Enable", 0.0f},
                            {"Level", 0.25f},
                            {"Softness", 0.5f},
                            {"Output", 0.75f},
                            {"Auto Softness Control", 0.0f},
                            {"Monitor", 0.0f},
                            {"TruePeak", 1.0f}};
    plugin->prepareToPlay(44100.0, 512);
    applySettings(*plugin, settings);
    runSilentBlock(*plugin);

    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    // The saved state must carry a decodable plug-in block under the state property, not only the
    // host's own fields.
    EXPECT_TRUE(isPluginBlock(pluginBlockFromLv2State(state)));

    auto restored = loadLv2Bundle(builtLv2Bundle());
    ASSERT_NE(restored, nullptr);
    restored->prepareToPlay(44100.0, 512);
    restored->setStateInformation(state.getData(), (int)state.getSize());
    runSilentBlock(*restored);
    expectSettings(*restored, settings);
}

TEST(Lv2Bundle, RestoresAStateSavedByTheVst3Build)
{
    // These values differ from the ones in the round-trip test, so the two tests do not check the
    // same settings.
    const Settings settings{{"Enable", 1.0f},
                            {"Level", 0.5f},
                            {"Softness", 0.2f},
                            {"Output", 0.9f},
                            {"Auto Softness Control", 1.0f},
                            {"Monitor", 1.0f},
                            {"TruePeak", 0.0f}};
    auto vst3 = loadBundle();
    ASSERT_NE(vst3, nullptr);
    applySettings(*vst3, settings);

    juce::MemoryBlock vst3State;
    vst3->getStateInformation(vst3State);
    const auto block = pluginBlockFromVst3State(vst3State);
    ASSERT_TRUE(isPluginBlock(block));

    // The LV2 host's own state of a fresh instance, carrying the VST3 build's block instead.
    auto lv2 = loadLv2Bundle(builtLv2Bundle());
    ASSERT_NE(lv2, nullptr);
    lv2->prepareToPlay(44100.0, 512);
    juce::MemoryBlock freshState;
    lv2->getStateInformation(freshState);
    // The fresh instance's Turtle supplies the LV2 framing, and only the quoted block is replaced
    // with the one the VST3 build wrote.
    const auto carried = lv2StateWithPluginBlock(freshState, block);

    lv2->setStateInformation(carried.getData(), (int)carried.getSize());
    runSilentBlock(*lv2);
    expectSettings(*lv2, settings);

    // Both builds now describe the same settings with the same bytes.
    juce::MemoryBlock lv2State;
    lv2->getStateInformation(lv2State);
    // MemoryBlock equality is byte for byte, so the LV2 build must write back exactly the block
    // the VST3 build wrote.
    EXPECT_EQ(pluginBlockFromLv2State(lv2State), block);
}
