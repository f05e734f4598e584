#include "host/HostedLimiter.h"

#include "Parameters.h"
#include "StateBlock.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <cmath>
#include <cstring>
#include <map>
#include <optional>

namespace korvane::render::host
{
namespace
{
namespace parameters = korvane::parameters;

// Parameters are found by the names the plug-in lists them under to hosts.
juce::AudioProcessorParameter& parameterNamed(juce::AudioPluginInstance& instance, const char* name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(100) == name)
            return *parameter;

    throw ToolError(instance.getName() + " is not Korvane: it has no parameter \"" + name + "\"");
}

void applySettings(juce::AudioPluginInstance& instance, const PluginSettings& settings)
{
    auto set = [&instance](const parameters::Parameter& parameter, double value)
    { parameterNamed(instance, parameter.name).setValueNotifyingHost((float)value); };
    auto setShown = [&set](const parameters::Parameter& parameter, double shown)
    { set(parameter, parameter.shown.toValue(shown)); };

    if (settings.levelDb)
        setShown(parameters::level, *settings.levelDb);

    if (settings.softnessPercent)
        setShown(parameters::softness, *settings.softnessPercent);

    if (settings.outputDb)
        setShown(parameters::output, *settings.outputDb);

    if (settings.autoSoftness)
        set(parameters::autoSoftness, 1.0);

    if (settings.monitor)
        set(parameters::monitor, 1.0);

    if (settings.truePeak)
        set(parameters::truePeak, 1.0);

    if (settings.bypass)
    {
        auto* bypass = instance.getBypassParameter();

        if (bypass == nullptr)
            throw ToolError(instance.getName() + " offers no bypass");

        bypass->setValueNotifyingHost(1.0f);
    }
}

using StateValues = std::map<juce::String, double>;

// The parameter values a Korvane state block sets, by attribute; an attribute the block leaves
// out, or gives as no finite number, is absent (the plug-in then keeps its value). Nothing when
// the bytes are not a Korvane state block. This is the tool's one reading of a block's contents:
// the plug-in's own reader, which hands no outside bytes to JUCE's XML parser.
std::optional<StateValues> stateValues(const void* data, size_t size)
{
    const auto settings = korvane::readStateBlock(data, size);

    if (!settings)
        return std::nullopt;

    StateValues values;

    for (const auto& parameter : parameters::all)
        if (const auto text = settings->find(parameter.id))
            if (const double value = korvane::readStateNumber(*text); std::isfinite(value))
                values[parameter.id] = value;

    return values;
}

bool isKorvaneState(const void* data, size_t size)
{
    return korvane::readStateBlock(data, size).has_value();
}

// A host hands a state over without hearing whether it was taken; the tool compares what the
// plug-in holds afterwards with what the state says, as the plug-in would take it (clamped to its
// range, snapped to its step, switches on from half way).
void checkStateTaken(const juce::MemoryBlock& rawState, juce::AudioPluginInstance& instance)
{
    const auto wanted = stateValues(rawState.getData(), rawState.getSize());
    const auto heldBlock = HostedLimiter::saveRawState(instance);
    const auto held = stateValues(heldBlock.getData(), heldBlock.getSize());

    for (const auto& parameter : parameters::all)
    {
        const juce::String id = parameter.id;
        const auto want = wanted->find(id);

        if (want == wanted->end())
            continue;

        const auto as = [&parameter](double value)
        {
            return parameter.kind == parameters::Kind::onOff
                       ? (parameters::isOn(value) ? 1.0 : 0.0)
                       : juce::jlimit(parameter.minimum, parameter.maximum, value);
        };
        const auto have = held->find(id);

        // A little over half a step: what the snapping moves a value by.
        if (have == held->end() || std::abs(as(have->second) - as(want->second)) > 0.6 * parameter.step)
            throw ToolError(instance.getName() + " did not take the state given with --state: its " + id +
                            " is " +
                            (have == held->end() ? juce::String("missing") : juce::String(have->second)) +
                            " where the state says " + juce::String(want->second));
    }
}

juce::MemoryBlock wrapRawState(const juce::MemoryBlock& rawState)
{
    // A component state without the wrapper's VST 2 header or private trailer goes to the
    // plug-in whole, and the host bypass stays as it is.
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(rawState.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary(state, hostState);
    return hostState;
}

juce::MemoryBlock unwrapRawState(const juce::MemoryBlock& hostState)
{
    const auto fail = [] { return ToolError("the plug-in's saved state holds no Korvane state block"); };

    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int)hostState.getSize());
    auto* component = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock componentState;

    if (component == nullptr || !componentState.fromBase64Encoding(component->getAllSubText()))
        throw fail();

    const char* bytes = static_cast<const char*>(componentState.getData());
    size_t size = componentState.getSize();

    // The wrapper's VST 2 compatible header: "VstW", the length of the rest of the header
    // (big-endian), version and bypass flag.
    if (size >= 8 && std::memcmp(bytes, "VstW", 4) == 0)
    {
        const size_t headerSize = 8 + (size_t)juce::ByteOrder::bigEndianInt(bytes + 4);

        if (headerSize > size)
            throw fail();

        bytes += headerSize;
        size -= headerSize;
    }

    // Then a VST 2 bank record that stores the state as one opaque chunk: the chunk's size is
    // a big-endian field at byte 156, the chunk itself starts at byte 160.
    constexpr size_t chunkSizeOffset = 156, chunkOffset = 160;

    if (size >= chunkOffset && std::memcmp(bytes, "CcnK", 4) == 0 && std::memcmp(bytes + 8, "FBCh", 4) == 0)
    {
        const size_t chunkSize = juce::ByteOrder::bigEndianInt(bytes + chunkSizeOffset);
        bytes += chunkOffset;
        size = juce::jmin(size - chunkOffset, chunkSize);
    }

    // The chunk ends with the wrapper's private data (the host bypass): a zero 64-bit number,
    // the data, its size as a little-endian 64-bit number and the marker text.
    constexpr char marker[] = "JUCEPrivateData";
    constexpr size_t markerSize = sizeof(marker) - 1;

    if (size >= markerSize + 16 && std::memcmp(bytes + size - markerSize, marker, markerSize) == 0)
    {
        const auto privateSize = (size_t)juce::ByteOrder::littleEndianInt64(bytes + size - markerSize - 8);

        if (privateSize > size - markerSize - 16)
            throw fail();

        size -= markerSize + 16 + privateSize;
    }

    if (!isKorvaneState(bytes, size))
        throw fail();

    return juce::MemoryBlock(bytes, size);
}
} // namespace

HostedLimiter::HostedLimiter(const juce::File& bundle)
{
    if (!bundle.exists())
        throw ToolError("no plug-in bundle at " + bundle.getFullPathName() +
                        " (install it there or give --plugin PATH)");

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.getFullPathName());

    if (found.isEmpty())
        throw ToolError("cannot load the plug-in bundle " + bundle.getFullPathName());

    plugin = *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> HostedLimiter::instantiate(const PluginSettings& settings,
                                                                      const juce::MemoryBlock* rawState,
                                                                      double sampleRate, int blockSize,
                                                                      int numChannels)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription(plugin, sampleRate, blockSize, error);

    if (instance == nullptr)
        throw ToolError("cannot create an instance of " + plugin.name + ": " + error);

    // Another plug-in would take the settings silently and meaninglessly: refuse it.
    for (const auto& parameter : parameters::all)
        parameterNamed(*instance, parameter.name);

    const auto channels = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channels);
    layout.outputBuses.add(channels);

    if (!instance->setBusesLayout(layout))
        throw ToolError(plugin.name + " does not take " + channels.getDescription().toLowerCase() + " audio");

    if (rawState != nullptr)
    {
        const auto hostState = wrapRawState(*rawState);
        instance->setStateInformation(hostState.getData(), (int)hostState.getSize());
        checkStateTaken(*rawState, *instance);
    }

    applySettings(*instance, settings);

    instance->setNonRealtime(true);
    instance->prepareToPlay(sampleRate, blockSize);
    return instance;
}

int HostedLimiter::reportedLatency(juce::AudioPluginInstance& instance)
{
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }

        Steinberg::Vst::IComponent* component = nullptr;
    };

    ComponentFinder finder;
    instance.getExtensions(finder);
    Steinberg::Vst::IAudioProcessor* processor = nullptr;

    if (finder.component == nullptr ||
        finder.component->queryInterface(Steinberg::Vst::IAudioProcessor_iid, (void**)&processor) !=
            Steinberg::kResultOk ||
        processor == nullptr)
        return instance.getLatencySamples();

    const auto latency = (int)processor->getLatencySamples();
    processor->release();
    return latency;
}

EffectiveSettings HostedLimiter::readSettings(juce::AudioPluginInstance& instance)
{
    // The plug-in's own state holds the values it runs with, after its own clamping and
    // snapping; the host's parameter cache holds what was asked of it.
    const auto raw = saveRawState(instance);
    const auto values = *stateValues(raw.getData(), raw.getSize());

    auto value = [&values](const parameters::Parameter& parameter)
    {
        const auto found = values.find(parameter.id);
        return found != values.end() ? found->second : 0.0;
    };
    auto isOn = [&value](const parameters::Parameter& parameter)
    { return parameters::isOn(value(parameter)); };
    auto shown = [&value](const parameters::Parameter& parameter)
    { return parameter.shown.fromValue(value(parameter)); };

    EffectiveSettings effective;
    effective.enabled = isOn(parameters::enable);
    effective.levelDb = shown(parameters::level);
    effective.softnessPercent = shown(parameters::softness);
    effective.outputDb = shown(parameters::output);
    effective.autoSoftness = isOn(parameters::autoSoftness);
    effective.monitor = isOn(parameters::monitor);
    effective.truePeak = isOn(parameters::truePeak);

    auto* bypass = instance.getBypassParameter();
    effective.bypass = bypass != nullptr && bypass->getValue() >= 0.5f;

    return effective;
}

juce::MemoryBlock HostedLimiter::saveRawState(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation(hostState);
    return unwrapRawState(hostState);
}

juce::MemoryBlock HostedLimiter::loadRawState(const juce::File& file)
{
    if (!file.existsAsFile())
        throw ToolError("state file " + file.getFullPathName() + " does not exist");

    // A state block is a few hundred bytes; a large file is something else.
    if (file.getSize() > 1 << 20)
        throw ToolError(file.getFullPathName() + " is not a Korvane state block");

    juce::MemoryBlock block;

    if (!file.loadFileAsData(block))
        throw ToolError("cannot read state file " + file.getFullPathName());

    if (!isKorvaneState(block.getData(), block.getSize()))
        throw ToolError(file.getFullPathName() + " is not a Korvane state block");

    return block;
}
} // namespace korvane::render::host
