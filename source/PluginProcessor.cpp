/*
 * Runs a look-ahead limiter inside a JUCE audio plugin. The constructor builds host parameters
 * from a table and caches typed pointers to them. prepareToPlay chooses 4x oversampling below 96
 * kHz and 2x at or above it, sizes the scratch buffers, and prepares the core with 30 ms of
 * look-ahead. Each block is scrubbed of non-finite samples and limited one sample at a time, at
 * the base rate or the oversampled rate. Afterwards publishMeters stores dB levels and LED counts
 * in lock-free atomics. State is saved as one XML attribute per parameter and restored only after
 * a strict parse.
 */
#include "PluginProcessor.h"

#include "Parameters.h"
#include "PluginEditor.h"
#include "StateBlock.h"

#include <cmath>

// The build fails on a target where these atomics would fall back to a lock, which the audio
// thread must never take.
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "meter values must be shared without locks");

namespace
{
// Returns a raw pointer whose ownership passes to the processor through addParameter.
juce::RangedAudioParameter* makeParameter(const korvane::parameters::Parameter& entry)
{
    const juce::ParameterID id{entry.id, 0};

    if (entry.kind == korvane::parameters::Kind::onOff)
        return new juce::AudioParameterBool(id, entry.name, korvane::parameters::isOn(entry.defaultValue));

    // Created with the framework's default step of 0.01, which fixes the two-decimal host text;
    // the finer step replaces it afterwards.
    const auto minimum = (float)entry.minimum, maximum = (float)entry.maximum;
    auto* parameter =
        new juce::AudioParameterFloat(id, entry.name, minimum, maximum, (float)entry.defaultValue);
    // A skew of 1.0 keeps the mapping between value and normalised position linear.
    parameter->range = juce::NormalisableRange<float>(minimum, maximum, (float)entry.step, 1.0f, false);
    return parameter;
}

// The object the processor made of an entry of the table, as the type its kind gives it.
template <typename Type>
Type* madeOf(const juce::AudioProcessor& processor, const korvane::parameters::Parameter& entry)
{
    // indexOf gives the entry's position in the table. That position matches getParameters only
    // because the constructor adds every table entry in table order. dynamic_cast yields null if
    // the kind does not match Type.
    return dynamic_cast<Type*>(processor.getParameters()[korvane::parameters::indexOf(entry)]);
}

int lookAheadFor(double rate)
{
    // 30 ms of look-ahead in samples, rounded: 48000 Hz gives 1440, and 44100 Hz gives 1323
    // (1323.0 exactly).
    return (int)std::round(30.0 * rate / 1000.0);
}

// Non-finite samples become silence before they reach the limiter, whose envelopes would
// otherwise stay not-a-number for good.
void replaceNonFinite(double* samples, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = std::isfinite(samples[i]) ? samples[i] : 0.0; // a select, which vectorises
}
} // namespace

KorvaneAudioProcessor::KorvaneAudioProcessor(juce::PluginHostType::HostType host)
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      limiterCore(std::make_unique<CDSP>()), hostType(host)
{
    namespace parameters = korvane::parameters;

    // The table order fixes both the host's parameter order and the attribute order in saved
    // state.
    for (const auto& parameter : parameters::all)
        addParameter(makeParameter(parameter));

    dbEnable = madeOf<juce::AudioParameterBool>(*this, parameters::enable);
    dbMain = madeOf<juce::AudioParameterFloat>(*this, parameters::level);
    dbSoftness = madeOf<juce::AudioParameterFloat>(*this, parameters::softness);
    dbOutput = madeOf<juce::AudioParameterFloat>(*this, parameters::output);
    dbASC = madeOf<juce::AudioParameterBool>(*this, parameters::autoSoftness);
    dbMonitor = madeOf<juce::AudioParameterBool>(*this, parameters::monitor);
    dbTP = madeOf<juce::AudioParameterBool>(*this, parameters::truePeak);

    inputLevelDb = -999.9;
    gainReductionDb = 0.0;
    inputLEDs = 0;
    grLEDs = 0;
}

KorvaneAudioProcessor::~KorvaneAudioProcessor()
{
    limiterCore.reset();
    oversampler.reset();
}

const juce::String KorvaneAudioProcessor::getName() const
{
    return "Korvane";
}

// Overwrites the type of a PluginHostType so the checks test the given host instead of the running
// one. The listed hosts return false, and for them latency is reported only from limit() while
// audio runs.
bool KorvaneAudioProcessor::reportsLatencyOnPrepare(juce::PluginHostType::HostType host)
{
    juce::PluginHostType type;
    type.type = host;
    return !(type.isAbletonLive() || type.isCubase() || type.isNuendo() || type.isWavelab() ||
             type.isStudioOne() || type.isDaVinciResolve());
}

void KorvaneAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRateChanged = sampleRate != lastSampleRate;
    lastSampleRate = sampleRate;

    // The stage count is a power of two: one stage gives 2x, two stages give 4x, so 44100 Hz runs
    // the core at 176400 Hz.
    const bool highRate = sampleRate >= 96000.0;
    oversamplingRatio = highRate ? 2 : 4;
    oversampler = std::make_unique<juce::dsp::Oversampling<double>>(
        2, highRate ? 1 : 2, juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR, false, false);

    // A host may announce no block size, or an absurd one; longer blocks are worked in pieces.
    blockCapacity = juce::jlimit(1, maximumBlockCapacity, maximumExpectedSamplesPerBlock);
    // The oversampler and the conversion buffer are allocated here, so processBlock never
    // allocates.
    oversampler->initProcessing((size_t)blockCapacity);
    conversionBuffer.setSize(2, blockCapacity);

    // hostIsBitwig is set only at the end of this method, so the first prepare always runs
    // through. Later Bitwig prepares at an unchanged rate keep the core's state, although the
    // oversampler above is still rebuilt.
    if (hostIsBitwig && !sampleRateChanged)
        return;

    // lookAheadFor(rate) >= 1 needs 0.03 * rate >= 0.5, that is a rate of about 16.7 Hz or more.
    const bool usableRate = std::isfinite(sampleRate) && sampleRate > 0.0 &&
                            sampleRate <= maximumSampleRate && lookAheadFor(sampleRate) >= 1;

    if (usableRate)
    {
        // Truncated to int; lookAheadFor then takes it back as a double, so 44100 at 4x gives
        // round(5292.0) = 5292 oversampled samples.
        const int oversampledRate = (int)(sampleRate * oversamplingRatio);
        lookAheadSamples = lookAheadFor(sampleRate);
        lookAheadSamplesOversampled = lookAheadFor(oversampledRate);
        limiterCore->prepare(lookAheadSamplesOversampled, oversampledRate);
    }
    else
    {
        lookAheadSamples = 0;
        lookAheadSamplesOversampled = 0;
    }

    // While this is false, limit() returns early and the audio passes through unchanged.
    coreReady = usableRate;

    if (reportsLatencyOnPrepare(hostType))
        setLatencySamples(lookAheadSamples);

    hostIsBitwig = hostType == juce::PluginHostType::BitwigStudio;
}

void KorvaneAudioProcessor::releaseResources()
{
    // Bitwig is left alone, matching prepareToPlay, which skips re-preparing for it at an
    // unchanged rate.
    if (hostType != juce::PluginHostType::BitwigStudio && getLatencySamples() != 0 &&
        reportsLatencyOnPrepare(hostType))
        setLatencySamples(0);
}

void KorvaneAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Capped at the conversion buffer's two channels; any further host channels are passed through
    // untouched.
    const int numChannels = juce::jmin(buffer.getNumChannels(), conversionBuffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();

    if (numChannels == 0 || blockCapacity == 0)
        return;

    // Blocks longer than announced are worked in pieces so that nothing is allocated here;
    // the meters still describe the whole block.
    int start = 0;
    bool limited = false;

    // A do-while loop, so a block of zero samples still makes one pass, of length 0. Example: 1000
    // samples with a capacity of 512 are worked as 512, then 488.
    do
    {
        const int length = juce::jmin(blockCapacity, numSamples - start);
        // This buffer refers to the conversion buffer's memory rather than allocating its own.
        juce::AudioBuffer<double> block(conversionBuffer.getArrayOfWritePointers(), numChannels, length);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* source = buffer.getReadPointer(ch, start);
            double* destination = block.getWritePointer(ch);

            for (int i = 0; i < length; ++i)
                destination[i] = (double)source[i];
        }

        // limit() is called before the ||, so every piece is processed even after an earlier piece
        // has already set limited.
        limited = limit(block) || limited;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const double* source = block.getReadPointer(ch);
            float* destination = buffer.getWritePointer(ch, start);

            for (int i = 0; i < length; ++i)
                destination[i] = (float)source[i];
        }

        start += length;
    } while (start < numSamples);

    if (limited)
        publishMeters();
}

// The core works in place on the host's doubles, so no conversion is needed; the oversampled path
// splits the block into pieces itself.
void KorvaneAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    if (limit(buffer))
        publishMeters();
}

bool KorvaneAudioProcessor::limit(juce::AudioBuffer<double>& buffer)
{
    // While disabled, the samples are left as they are and the reported latency falls to zero.
    if (!dbEnable->get())
    {
        if (getLatencySamples() != 0)
            setLatencySamples(0);

        return false;
    }

    const int totalIn = getTotalNumInputChannels();
    const int totalOut = getTotalNumOutputChannels();
    const int numChannels = buffer.getNumChannels();

    // With stereo input and stereo output, channels 0 and 1 are used. With mono output, p2 aliases
    // p1. With stereo output and mono input, p2 stays null and the block is skipped.
    double* p1 = numChannels > 0 ? buffer.getWritePointer(0) : nullptr;
    double* p2 = nullptr;

    if (totalIn >= 2 && totalOut >= 2)
        p2 = numChannels > 1 ? buffer.getWritePointer(1) : nullptr;
    else if (totalOut < 2)
        p2 = p1;

    if (p1 == nullptr || p2 == nullptr || !coreReady)
        return false;

    // Reported on every active block, which covers the hosts that reportsLatencyOnPrepare leaves
    // out.
    setLatencySamples(lookAheadSamples);

    const int numSamples = buffer.getNumSamples();
    const bool mono = totalOut < 2;

    replaceNonFinite(p1, numSamples);

    // Skipped when p2 aliases p1, so a mono channel is not scrubbed twice.
    if (p2 != p1)
        replaceNonFinite(p2, numSamples);

    if (!dbTP->get())
        runCore(p1, p2, numSamples, mono);
    else
        runCoreOversampled(buffer, p1, p2, numSamples, mono);

    return true;
}

// The core writes its result back through the same pointers it read from, so the processing
// happens in place.
void KorvaneAudioProcessor::limitSample(double* sample1, double* sample2, double rate, bool mono)
{
    // Every setting is read afresh for every sample: automation lands sample-exact.
    limiterCore->DoProcess(*sample1, *sample2, sample1, sample2, rate, (double)dbMain->get(),
                           (double)dbSoftness->get(), (double)dbOutput->get(), dbMonitor->get(), dbASC->get(),
                           dbTP->get(), mono, lookAheadSamples, lookAheadSamplesOversampled);
}

void KorvaneAudioProcessor::runCore(double* p1, double* p2, int numSamples, bool mono)
{
    for (int i = 0; i < numSamples; ++i)
        limitSample(&p1[i], &p2[i], lastSampleRate, mono);
}

void KorvaneAudioProcessor::runCoreOversampled(juce::AudioBuffer<double>& buffer, double* p1, double* p2,
                                               int numSamples, bool mono)
{
    const double rate = lastSampleRate * oversamplingRatio;
    // For mono output p2 aliases p1, so writing u2 back would overwrite the first channel;
    // writeSecond prevents that.
    const int numChannels = juce::jmin(buffer.getNumChannels(), 2);
    const bool writeSecond = getTotalNumOutputChannels() > 1;

    // The oversampler takes at most blockCapacity samples at a time; its filters run on
    // across the pieces, so the result is that of one pass.
    for (int start = 0; start < numSamples; start += blockCapacity)
    {
        const int length = juce::jmin(blockCapacity, numSamples - start);
        juce::dsp::AudioBlock<const double> input(buffer.getArrayOfReadPointers(), (size_t)numChannels,
                                                  (size_t)start, (size_t)length);
        auto upsampled = oversampler->processSamplesUp(input);
        double* u1 = upsampled.getChannelPointer(0);
        double* u2 = upsampled.getChannelPointer(1);
        // Example: 512 input samples at 4x become 2048 upsampled samples.
        const int numUpsampled = length * oversamplingRatio;

        for (int j = 0; j < numUpsampled; ++j)
            limitSample(&u1[j], &u2[j], rate, mono);

        // Plain decimation: the down-sampling filters are never used.
        for (int i = 0; i < length; ++i)
        {
            // Only every ratio-th upsampled sample is kept: at 4x these are indices 0, 4, 8 and so
            // on.
            p1[start + i] = u1[oversamplingRatio * i];

            if (writeSecond)
                p2[start + i] = u2[oversamplingRatio * i];
        }
    }
}

void KorvaneAudioProcessor::publishMeters()
{
    const auto meters = limiterCore->takeMeters();
    // A peak of 0.5 gives about -6.02 dB, which reaches six input thresholds (from -48 to -9) but
    // not -6. A peak of 0 gives -infinity, which lights nothing.
    const double levelDb = 20.0 * std::log10(meters.inputPeak);
    const double reductionDb = meters.maxReduction;

    // Each value stands alone, so no ordering between them is needed.
    inputLevelDb.store(levelDb, std::memory_order_relaxed);
    gainReductionDb.store(reductionDb, std::memory_order_relaxed);
    inputLEDs.store(getInputLEDs(levelDb), std::memory_order_relaxed);
    grLEDs.store(getGRLEDs(reductionDb), std::memory_order_relaxed);
}

void KorvaneAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    // No samples are touched; only the latency is reported as zero while the plugin is bypassed.
    if (getLatencySamples() != 0)
        setLatencySamples(0);
}

void KorvaneAudioProcessor::processBlockBypassed(juce::AudioBuffer<double>&, juce::MidiBuffer&)
{
    if (getLatencySamples() != 0)
        setLatencySamples(0);
}

namespace
{
// Counts how many thresholds the value has reached. A value of 100 or more, or NaN, yields 0.
// Example: 7 dB of reduction reaches 1, 3 and 6, so three LEDs light.
template <size_t N> int countReached(double value, const double (&thresholds)[N])
{
    if (!(value < 100.0)) // NaN included
        return 0;

    int lit = 0;

    for (double threshold : thresholds)
        if (value >= threshold)
            ++lit;

    return lit;
}
} // namespace

int KorvaneAudioProcessor::getInputLEDs(double levelDb)
{
    // There are eight thresholds, so each meter lights between 0 and 8 LEDs.
    static constexpr double thresholds[] = {-48.0, -36.0, -24.0, -18.0, -12.0, -9.0, -6.0, -3.0};
    return countReached(levelDb, thresholds);
}

int KorvaneAudioProcessor::getGRLEDs(double reductionDb)
{
    static constexpr double thresholds[] = {1.0, 3.0, 6.0, 8.0, 12.0, 14.0, 16.0, 18.0};
    return countReached(reductionDb, thresholds);
}

double KorvaneAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool KorvaneAudioProcessor::acceptsMidi() const
{
    return false;
}
bool KorvaneAudioProcessor::producesMidi() const
{
    return false;
}
bool KorvaneAudioProcessor::isMidiEffect() const
{
    return false;
}

// The host takes ownership of the returned editor.
juce::AudioProcessorEditor* KorvaneAudioProcessor::createEditor()
{
    return new KorvaneAudioProcessorEditor(*this);
}
bool KorvaneAudioProcessor::hasEditor() const
{
    return true;
}

// A single unnamed program; the program setters do nothing.
int KorvaneAudioProcessor::getNumPrograms()
{
    return 1;
}
int KorvaneAudioProcessor::getCurrentProgram()
{
    return 0;
}
void KorvaneAudioProcessor::setCurrentProgram(int) {}
const juce::String KorvaneAudioProcessor::getProgramName(int)
{
    return {};
}
void KorvaneAudioProcessor::changeProgramName(int, const juce::String&) {}

// Accepts only mono-to-mono or stereo-to-stereo. A missing output bus counts as disabled and is
// refused at the first check.
bool KorvaneAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output =
        layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    const auto input =
        layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainInputChannelSet();
    return input == output;
}

void KorvaneAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // One attribute a parameter, named by its ID, in host order; then the display mode.
    juce::XmlElement xml(korvane::stateTag);

    for (auto* parameter : getParameters())
    {
        if (auto* toggle = dynamic_cast<juce::AudioParameterBool*>(parameter))
            xml.setAttribute(toggle->getParameterID(), toggle->get() ? 1 : 0);
        else if (auto* value = dynamic_cast<juce::AudioParameterFloat*>(parameter))
            xml.setAttribute(value->getParameterID(), (double)value->get());
    }

    xml.setAttribute("isDecibel", isDecibel ? 1 : 0);
    copyXmlToBinary(xml, destData);
}

void KorvaneAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // An empty block leaves every parameter as it is.
    if (sizeInBytes <= 0)
        return;

    // Hosts hand over whatever a project file holds: the block is read by a strict parser of
    // its own and refused whole unless it is well-formed.
    const auto settings = korvane::readStateBlock(data, (size_t)sizeInBytes);

    if (!settings)
        return;

    // A missing attribute keeps the current value, and so does a number that reads as NaN.
    auto readNumber = [&settings](juce::RangedAudioParameter& parameter, double current)
    {
        const auto text = settings->find(parameter.getParameterID());

        if (!text)
            return current;

        const double number = korvane::readStateNumber(*text);
        return std::isnan(number) ? current : number;
    };

    // Switches keep the number they are given (on from 0.5), limited to the host's 0 to 1.
    auto restoreSwitch = [&](juce::AudioParameterBool& parameter)
    {
        // If the attribute is missing, the switch's current state comes back as 0 or 1 and is set
        // again unchanged.
        const double number = readNumber(parameter, parameter.get() ? 1.0 : 0.0);
        parameter.setValueNotifyingHost((float)juce::jlimit(0.0, 1.0, number));
    };

    // Float parameters clamp and snap to their step.
    auto restoreFloat = [&](juce::AudioParameterFloat& parameter)
    {
        const double number = readNumber(parameter, (double)parameter.get());
        parameter.setValueNotifyingHost(parameter.convertTo0to1((float)juce::jlimit(0.0, 1.0, number)));
    };

    // Only Bool and Float parameters are restored; a parameter of any other type keeps its value.
    for (auto* parameter : getParameters())
    {
        if (auto* toggle = dynamic_cast<juce::AudioParameterBool*>(parameter))
            restoreSwitch(*toggle);
        else if (auto* value = dynamic_cast<juce::AudioParameterFloat*>(parameter))
            restoreFloat(*value);
    }

    // If the attribute is missing or does not read as a flag, the display mode falls back to
    // false.
    const auto decibel = settings->find("isDecibel");
    isDecibel = decibel && korvane::readStateFlag(*decibel);
}

// The entry point JUCE's plugin wrapper calls to create each plugin instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvaneAudioProcessor();
}
