#pragma once

#include "DSP.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

class KorvaneAudioProcessor : public juce::AudioProcessor
{
public:
    // The host is the one the process runs in unless a test stands in another.
    explicit KorvaneAudioProcessor(juce::PluginHostType::HostType host = juce::PluginHostType().type);
    ~KorvaneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Lit LEDs of the input meter for a level in dBFS, and of the gain-reduction meter for a
    // reduction in dB: the number of thresholds the value reaches.
    static int getInputLEDs(double levelDb);
    static int getGRLEDs(double reductionDb);

    juce::AudioParameterBool* dbEnable = nullptr;
    juce::AudioParameterBool* dbASC = nullptr;
    juce::AudioParameterBool* dbMonitor = nullptr;
    juce::AudioParameterBool* dbTP = nullptr;
    juce::AudioParameterFloat* dbMain = nullptr;
    juce::AudioParameterFloat* dbSoftness = nullptr;
    juce::AudioParameterFloat* dbOutput = nullptr;

    // Published by the audio thread after every enabled block, read by the editor.
    std::atomic<double> inputLevelDb{-999.9};
    std::atomic<double> gainReductionDb{0.0};
    std::atomic<int> inputLEDs{0};
    std::atomic<int> grLEDs{0};

    // Display mode of the main value: decibels when true, percent when false.
    std::atomic<bool> isDecibel{false};

private:
    friend struct ProcessorTestAccess; // tests look at the engine's state through it

    // Hosts that only take latency changes while audio runs.
    static bool reportsLatencyOnPrepare(juce::PluginHostType::HostType host);

    // Limits one block in place; false when the core did not run (disabled, no usable
    // channels, not prepared), so that there are no new meter values.
    bool limit(juce::AudioBuffer<double>& buffer);
    void limitSample(double* sample1, double* sample2, double rate, bool mono);
    void runCore(double* p1, double* p2, int numSamples, bool mono);
    void runCoreOversampled(juce::AudioBuffer<double>& buffer, double* p1, double* p2, int numSamples,
                            bool mono);
    void publishMeters();

    static constexpr double maximumSampleRate = 1536000.0;
    static constexpr int maximumBlockCapacity = 1 << 16;

    std::unique_ptr<CDSP> limiterCore;
    std::unique_ptr<juce::dsp::Oversampling<double>> oversampler;
    int oversamplingRatio = 0;
    int lookAheadSamples = 0;
    int lookAheadSamplesOversampled = 0;
    double lastSampleRate = 0.0;
    bool sampleRateChanged = false;
    bool hostIsBitwig = false;
    const juce::PluginHostType::HostType hostType;

    juce::AudioBuffer<double> conversionBuffer; // float blocks in double precision, sized in prepareToPlay
    int blockCapacity = 0;                      // samples the conversion buffer and the oversampler take
    bool coreReady = false;                     // prepared at a sample rate the core can run at

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneAudioProcessor)
};
