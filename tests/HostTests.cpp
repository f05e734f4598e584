// The built bundle as a host sees it: factory, parameters, latency, audio, state, bypass.

#include "BundleHost.h"
#include "ExpectedParameters.h"

#include <gtest/gtest.h>

#include "pluginterfaces/base/ipluginbase.h"

#include <dlfcn.h>

#include <array>
#include <cstring>

using namespace korvane::test;

namespace
{
// The factory entry points of a VST3 module on Linux.
struct ModuleLibrary
{
    // Loads the built module and walks the VST3 entry sequence: dlopen with RTLD_NOW so every
    // symbol resolves at load and RTLD_LOCAL so its symbols stay out of the global namespace, then
    // ModuleEntry, then GetPluginFactory. A step that fails leaves its member at the default, so a
    // test sees a null factory rather than a crash.
    ModuleLibrary()
    {
        const auto path = builtBundle().getChildFile("Contents/x86_64-linux/Korvane.so").getFullPathName();
        handle = dlopen(path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            return;

        if (auto entry = (bool (*)(void*))dlsym(handle, "ModuleEntry"))
            entered = entry(handle);

        if (auto getFactory = (Steinberg::IPluginFactory * (*)()) dlsym(handle, "GetPluginFactory"))
            factory = getFactory();
    }

    // Tears down in reverse order. The factory reference is released while the module is still
    // entered and loaded, ModuleExit runs only when ModuleEntry reported success, and dlclose
    // comes last because the factory's code lives in the library.
    ~ModuleLibrary()
    {
        if (factory != nullptr)
            factory->release();

        if (entered)
            if (auto exitModule = (bool (*)())dlsym(handle, "ModuleExit"))
                exitModule();

        if (handle != nullptr)
            dlclose(handle);
    }

    void* handle = nullptr;
    // True only when ModuleEntry was found and returned true; it is the only thing that lets the
    // destructor call ModuleExit.
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
};

// Class IDs by the rule that lets a VST3 build stand in for a VST 2 build of the plug-in:
// three letters, the plug-in code, then the first nine bytes of the lowered name.
std::array<unsigned char, 16> classIdForVst2(const char* letters)
{
    // Builds the ID as 32 hex digits. The three letters give 6, the big-endian four-character code
    // gives 8 and nine name bytes give 18. "Korvane" has seven characters, so its last two bytes
    // are zeros. Only A to Z are lowered.
    juce::String hex;

    for (int i = 0; i < 3; ++i)
        hex << juce::String::toHexString((int)letters[i]).paddedLeft('0', 2);

    hex << juce::String::toHexString((int)juce::ByteOrder::bigEndianInt("Yyom")).paddedLeft('0', 8);

    const char name[] = "Korvane";

    for (size_t i = 0; i < 9; ++i)
    {
        const char c = i < std::strlen(name) ? name[i] : 0;
        hex << juce::String::toHexString((int)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)).paddedLeft('0', 2);
    }

    std::array<unsigned char, 16> bytes{};

    // Each pair of hex digits becomes one byte in order: bytes 0 to 2 are the letters, 3 to 6 the
    // code and 7 to 15 the name.
    for (int i = 0; i < 16; ++i)
        bytes[(size_t)i] = (unsigned char)hex.substring(i * 2, i * 2 + 2).getHexValue32();

    return bytes;
}

// The VST3 layer numbers parameters by a 31-multiplier hash of the ID, top bit cleared.
juce::String vst3ParameterNumber(const char* id)
{
    // Unsigned arithmetic wraps modulo 2^32, and the mask then clears bit 31 so the result fits in
    // 31 bits. For "Ab" the hash is 65 * 31 + 98 = 2113.
    juce::uint32 hash = 0;

    for (const char* c = id; *c != 0; ++c)
        hash = hash * 31 + (juce::uint32)(unsigned char)*c;

    return juce::String((juce::int64)(hash & 0x7fffffff));
}

struct LoadedBundle : ::testing::Test
{
    // Runs before each test in this fixture. A failed ASSERT here stops the test before its body
    // can touch a null plugin.
    void SetUp() override
    {
        plugin = loadBundle();
        ASSERT_NE(plugin, nullptr) << "could not load " << builtBundle().getFullPathName();
    }

    // Takes a normalised value in 0..1. An ASSERT returns only from this helper, so after a
    // missing name the test goes on with the failure recorded.
    void setParameter(const juce::String& name, float value)
    {
        auto* parameter = findParameter(*plugin, name);
        ASSERT_NE(parameter, nullptr) << name;
        parameter->setValueNotifyingHost(value);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST(Factory, IdentityAndClassIdsFollowTheVst2MigrationRule)
{
    // The module stays loaded for the whole test and is closed when it leaves scope.
    ModuleLibrary module;
    ASSERT_NE(module.factory, nullptr);

    Steinberg::PFactoryInfo info{};
    ASSERT_EQ(module.factory->getFactoryInfo(&info), Steinberg::kResultOk);
    EXPECT_STREQ(info.vendor, "VRELK-AUDIO");
    EXPECT_TRUE(juce::String(info.url).endsWith(".example"));
    EXPECT_TRUE(juce::String(info.email).endsWith(".example"));
    EXPECT_EQ(info.flags, Steinberg::PFactoryInfo::kUnicode);

    // queryInterface adds a reference, which the release at the end of the test drops.
    Steinberg::IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ(module.factory->queryInterface(Steinberg::IPluginFactory2_iid, (void**)&factory2),
              Steinberg::kResultOk);

    struct Expected
    {
        const char* category;
        const char* letters;
    };
    // Index 0 must be the processor, tagged "VST", and index 1 the controller, tagged "VSE". Only
    // these first two classes are checked, even if the factory lists more.
    const Expected expected[] = {{"Audio Module Class", "VST"}, {"Component Controller Class", "VSE"}};

    ASSERT_GE(module.factory->countClasses(), 2);

    for (int index = 0; index < 2; ++index)
    {
        Steinberg::PClassInfo2 classInfo{};
        ASSERT_EQ(factory2->getClassInfo2(index, &classInfo), Steinberg::kResultOk);
        SCOPED_TRACE(classInfo.category);

        EXPECT_STREQ(classInfo.category, expected[index].category);
        EXPECT_STREQ(classInfo.name, "Korvane");
        EXPECT_STREQ(classInfo.vendor, "VRELK-AUDIO");
        EXPECT_STREQ(classInfo.version, "3.8.1");
        EXPECT_STREQ(classInfo.subCategories, "Fx|Dynamics");
        EXPECT_EQ(classInfo.classFlags, 0u);
        EXPECT_EQ(classInfo.cardinality, Steinberg::PClassInfo::kManyInstances);
        // The SDK that ships with this framework reports its own version.
        EXPECT_STREQ(classInfo.sdkVersion, "VST 3.7.2");

        // The class ID must match the one built from the letters byte for byte, so changing the
        // letters, the four-character code or the name breaks it.
        const auto rule = classIdForVst2(expected[index].letters);
        EXPECT_EQ(std::memcmp(classInfo.cid, rule.data(), 16), 0);
    }

    factory2->release();
}

TEST_F(LoadedBundle, DescribesItselfAsAStereoDynamicsEffect)
{
    const auto description = plugin->getPluginDescription();
    EXPECT_EQ(description.name, "Korvane");
    EXPECT_EQ(description.manufacturerName, "VRELK-AUDIO");
    EXPECT_EQ(description.version, "3.8.1");
    EXPECT_EQ(description.category, "Fx|Dynamics");
    expectStereoEffectWithEditor(*plugin);
    EXPECT_EQ(plugin->getTailLengthSeconds(), 0.0);
    // With a single program the VST3 layer publishes no program list at all.
    EXPECT_EQ(plugin->getNumPrograms(), 0);
}

TEST_F(LoadedBundle, ListsSevenParametersThenBypass)
{
    const auto& expected = expectedParameters;

    const auto& parameters = plugin->getParameters();
    // Seven parameters from the expected table come first, then the bypass at index 7.
    ASSERT_EQ(parameters.size(), 8);

    for (int i = 0; i < 7; ++i)
    {
        auto* parameter = parameters[i];
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(parameter->getName(100), expected[i].name);
        EXPECT_NEAR(parameter->getDefaultValue(), expected[i].defaultValue, 1e-6);
        // The current value must equal the default because the instance has just been loaded.
        EXPECT_NEAR(parameter->getValue(), expected[i].defaultValue, 1e-6);
        EXPECT_EQ(parameter->getCurrentValueAsText(), expected[i].text);
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_EQ(parameter->getLabel(), "");

        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter);
        ASSERT_NE(hosted, nullptr);
        // The host-side ID is the decimal hash of the string ID, so renaming an ID changes this
        // number.
        EXPECT_EQ(hosted->getParameterID(), vst3ParameterNumber(expected[i].id));
    }

    EXPECT_EQ(parameters[7], plugin->getBypassParameter());
    EXPECT_EQ(parameters[7]->getName(100), "Bypass");
    // Checks formatting at a value other than the current one: 0.5 normalised must render with two
    // decimals.
    EXPECT_EQ(parameters[1]->getText(0.5f, 100), "0.50");
}

TEST_F(LoadedBundle, ReportsThirtyMillisecondsOfLatency)
{
    // Thirty milliseconds at each rate: 0.030 × 44100 = 1323, 0.030 × 48000 = 1440 and 0.030 ×
    // 96000 = 2880.
    const std::pair<double, int> rates[] = {{44100.0, 1323}, {48000.0, 1440}, {96000.0, 2880}};

    for (auto [rate, latency] : rates)
    {
        // Resources are released before each re-prepare, so every rate starts from a fresh
        // preparation.
        plugin->releaseResources();
        plugin->setRateAndBufferSizeDetails(rate, 512);
        plugin->prepareToPlay(rate, 512);
        // Messages are pumped before the latency is read, so the host side has taken in the
        // latency reported for the new rate.
        pumpMessages();
        EXPECT_EQ(plugin->getLatencySamples(), latency) << rate;
    }
}

TEST_F(LoadedBundle, DelaysAnImpulseByTheLookAhead)
{
    setParameter("Output", 1.0f); // 0 dB trim, level 0 dB: the limiter leaves 0.5 alone
    plugin->prepareToPlay(44100.0, 512);

    // At 44.1 kHz the look-ahead is the same 1323 samples that the latency test expects.
    expectImpulseDelayedBy(*plugin, 1323);
}

TEST_F(LoadedBundle, StateRoundTripsThroughTheVst3Layer)
{
    // The values are all distinct, so a restore that mixes up parameters shows.
    setParameter("Level", 0.25f);
    setParameter("Softness", 0.5f);
    setParameter("Output", 0.75f);
    setParameter("TruePeak", 1.0f);
    setParameter("Enable", 0.0f);

    juce::MemoryBlock state;
    plugin->getStateInformation(state);

    // The component state carries the wrapper's VST 2 bank header, then our own block.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int)state.getSize());
    ASSERT_NE(xml, nullptr);
    auto* component = xml->getChildByName("IComponent");
    ASSERT_NE(component, nullptr);
    juce::MemoryBlock componentState;
    ASSERT_TRUE(componentState.fromBase64Encoding(component->getAllSubText()));
    // The component block must hold more than 363 bytes, reaching well past the chunk's 176-byte
    // offset.
    ASSERT_GT(componentState.getSize(), 176u + 187u);
    const auto* bytes = static_cast<const char*>(componentState.getData());
    EXPECT_EQ(std::memcmp(bytes, "VstW", 4), 0);
    EXPECT_EQ(std::memcmp(bytes + 16, "CcnK", 4), 0);
    EXPECT_EQ(std::memcmp(bytes + 176, "VC2!", 4), 0); // the chunk starts 160 bytes into the bank

    // A second, freshly loaded instance receives the state, so only the bytes carry over from the
    // first.
    auto restored = loadBundle();
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(state.getData(), (int)state.getSize());

    // Monitor was never set, so its expected 0 is the value the restored state must leave it at.
    const std::pair<const char*, float> expected[] = {{"Enable", 0.0f},   {"Level", 0.25f},
                                                      {"Softness", 0.5f}, {"Output", 0.75f},
                                                      {"TruePeak", 1.0f}, {"Monitor", 0.0f}};

    for (auto [name, value] : expected)
        EXPECT_NEAR(findParameter(*restored, name)->getValue(), value, 1e-6) << name;
}

TEST_F(LoadedBundle, BypassPassesAudioUntouchedWithoutLatency)
{
    // The block size is 256 here, not 512, and the latency at 44.1 kHz is still 1323.
    plugin->prepareToPlay(44100.0, 256);
    pumpMessages();
    ASSERT_EQ(plugin->getLatencySamples(), 1323);

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    // The fixed seed 7 makes every run feed the same samples.
    juce::Random random(7);

    // Three blocks are processed, so a delay line or any state kept between blocks would show as a
    // mismatch in the later ones.
    for (int block = 0; block < 3; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample(ch, i, random.nextFloat() * 4.0f - 2.0f); // far over full scale

        juce::AudioBuffer<float> original(buffer);
        plugin->processBlockBypassed(buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(buffer.getSample(ch, i), original.getSample(ch, i));
    }

    pumpMessages();
    // After bypassed processing and a message pump, the reported latency must drop to 0.
    EXPECT_EQ(plugin->getLatencySamples(), 0);
}
