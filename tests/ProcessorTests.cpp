// The processor as the framework drives it: parameters, layouts, latency, the two
// processing paths, meters, and the answers it gives to odd input.

#include "CoreAccess.h"
#include "ExpectedParameters.h"
#include "ProcessorAccess.h"
#include "ProcessorFixture.h"
#include "ReferencePipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvane::test;

namespace
{
// The processor's path written out around the core, as the reference it must match.
Channels reference(const Channels& input, double rate, int blockSize, const BlockSettings& settings)
{
    // A new pipeline is built on every call, so the reference starts from the same empty state as
    // a newly prepared processor and is fed in the same block size; the settings come from
    // settingsOf, so both sides use the values after snapping.
    return Pipeline<CDSP>(rate, blockSize, false).render(input, blockSize, settings);
}
} // namespace

//==============================================================================
TEST_F(Processor, AFreshInstanceHasItsParametersInHostOrder)
{
    const auto& expected = expectedParameters;

    const auto& parameters = processor.getParameters();
    // ASSERT rather than EXPECT: the loop indexes both the parameters and the expected table by
    // position 0 to 6, so a shorter list has to stop the test here.
    ASSERT_EQ(parameters.size(), 7);

    for (int i = 0; i < 7; ++i)
    {
        // A parameter that is not ranged stops the test, since every check below needs the ranged
        // interface.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(parameter, nullptr);
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(parameter->getParameterID(), expected[i].id);
        EXPECT_EQ(parameter->getVersionHint(), 0);
        EXPECT_EQ(parameter->getName(100), expected[i].name);
        // getValue is normalised to 0..1, so the expected default is compared in that form, within
        // 1e-7.
        EXPECT_NEAR(parameter->getValue(), expected[i].defaultValue, 1e-7);
        EXPECT_EQ(parameter->getCurrentValueAsText(), expected[i].text);
        EXPECT_EQ(parameter->getLabel(), "");
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_FALSE(parameter->isMetaParameter());
        EXPECT_EQ(parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    EXPECT_EQ(processor.dbOutput->get(), 0.995f); // the default is held unsnapped
    EXPECT_EQ(processor.dbMain->range.interval, 0.001f);
    EXPECT_EQ(parameters[1]->getText(0.5f, 100), "0.50");
    EXPECT_FALSE(processor.isDecibel);
    // Before any block the input meter reads -999.9 dB, the reduction 0 dB and no LEDs are lit.
    EXPECT_EQ(processor.inputLevelDb, -999.9);
    EXPECT_EQ(processor.gainReductionDb, 0.0);
    EXPECT_EQ(processor.inputLEDs, 0);
    EXPECT_EQ(processor.grLEDs, 0);

    EXPECT_EQ(processor.getName(), "Korvane");
    EXPECT_EQ(processor.getNumPrograms(), 1);
    // With a single program, asking for index 3 does not change the current program, which stays
    // 0, and the name of any program is empty.
    processor.setCurrentProgram(3);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(5), "");
    EXPECT_FALSE(processor.acceptsMidi() || processor.producesMidi() || processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ(processor.getBypassParameter(), nullptr);
}

TEST_F(Processor, FloatsClampAndSnapToTheStepWhileSwitchesKeepTheirNumber)
{
    // Each given value is passed as a normalised value and the expected held value is taken on the
    // same scale. Values outside 0..1 clamp to the nearest end, and the rest round to the nearest
    // step.
    const std::pair<float, float> floats[] = {
        {0.12345f, 0.123f}, {-0.2f, 0.0f}, {1.7f, 1.0f}, {0.9996f, 1.0f}, {0.0004f, 0.0f}};

    const auto step = (float)korvane::parameters::softness.step;

    for (auto [given, held] : floats)
    {
        processor.dbSoftness->setValueNotifyingHost(given);
        // The expectation rounds half up to the step. With a step of 0.001, 0.12345 gives
        // floor(123.45 + 0.5) = 123, i.e. 0.123, and 0.9996 gives floor(999.6 + 0.5) = 1000, i.e.
        // 1.0.
        EXPECT_EQ(processor.dbSoftness->get(), step * std::floor(held / step + 0.5f)) << given;
    }

    const auto& parameters = processor.getParameters();
    const std::pair<float, bool> switches[] = {{0.5f, true}, {0.4999f, false}, {1.0f, true}, {0.0f, false}};

    for (auto [given, on] : switches)
    {
        processor.dbTP->setValueNotifyingHost(given);
        // The normalised value reads back exactly as it was set, even 0.4999. get() is true from
        // 0.5 upward, so 0.5 turns the switch on and 0.4999 leaves it off.
        EXPECT_EQ(parameters[6]->getValue(), given);
        EXPECT_EQ(processor.dbTP->get(), on) << given;
    }
}

TEST_F(Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool hasInput;
        bool accepted;
    };
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), true, true},
        {Set::mono(), Set::mono(), true, true},
        {Set::mono(), Set::stereo(), true, false},
        {Set::stereo(), Set::mono(), true, false},
        {Set::create5point1(), Set::create5point1(), true, false},
        {Set::quadraphonic(), Set::quadraphonic(), true, false},
        {Set::disabled(), Set::disabled(), true, false},
        {Set::stereo(), Set::stereo(), false, false},
    };

    for (const auto& c : cases)
    {
        // A new layout is built for each case. The input bus is added only when hasInput is set,
        // so the last case has a stereo output and no input bus at all.
        juce::AudioProcessor::BusesLayout layout;

        if (c.hasInput)
            layout.inputBuses.add(c.in);

        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription()
            << (c.hasInput ? "" : " without input");
    }
}

TEST_F(Processor, LooksThirtyMillisecondsAheadAtEveryRate)
{
    struct Case
    {
        double rate;
        int ratio, lookAhead, lookAheadOversampled;
    };
    // The look-ahead is 30 ms rounded, and the oversampled one is worked out at the oversampled
    // rate rather than by scaling. At 22050 Hz, 661.5 rounds to 662, while 22050 × 4 × 0.03 gives
    // 2646, not 662 × 4 = 2648. The ratio is 4 up to 88200 Hz and 2 from 96000 Hz.
    const Case cases[] = {{44100, 4, 1323, 5292}, {48000, 4, 1440, 5760},   {88200, 4, 2646, 10584},
                          {96000, 2, 2880, 5760}, {192000, 2, 5760, 11520}, {22050, 4, 662, 2646}};

    for (const auto& c : cases)
    {
        prepare(processor, c.rate, 512);
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(ProcessorTestAccess::oversamplingRatio(processor), c.ratio);
        EXPECT_EQ(ProcessorTestAccess::lookAheadSamples(processor), c.lookAhead);
        EXPECT_EQ(ProcessorTestAccess::lookAheadSamplesOversampled(processor), c.lookAheadOversampled);
        EXPECT_EQ(processor.getLatencySamples(), c.lookAhead);
        const auto& core = ProcessorTestAccess::core(processor);
        EXPECT_EQ(CDSPTestAccess::length(core), c.lookAheadOversampled);
        // The RMS buffer holds 300 ms at the oversampled rate. At 44100 Hz that is 0.3 × 176400 =
        // 52920 values.
        EXPECT_EQ(CDSPTestAccess::rmsCapacity(core), (size_t)(0.3 * (int)(c.rate * c.ratio)));
    }

    // For this host, releasing resources drops the reported latency to 0. Live behaves
    // differently, as shown further down.
    processor.releaseResources();
    EXPECT_EQ(processor.getLatencySamples(), 0);
}

TEST_F(Processor, AnImpulseComesOutUnchangedAfterTheLookAhead)
{
    set(processor.dbOutput, 1.0f);
    prepare(processor, 44100.0, 512);
    // A 0.5 impulse stays under full scale, so it must come back bit-exact at sample 1323, which
    // is 30 ms at 44100 Hz, with zeros everywhere else.
    const auto out = render(processor, impulse(2, 4096, 0, 0.5f), 512);

    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ(out[0][i], i == 1323 ? 0.5f : 0.0f) << i;

    EXPECT_EQ(out[1], out[0]);
}

TEST_F(Processor, MatchesTheCoreBitForBitInNormalMode)
{
    set(processor.dbMain, 0.6f);
    prepare(processor, 48000.0, 480);
    const auto input = loudSignal(2, 48000, 48000.0);
    // 48000 samples in blocks of 480 make 100 full blocks. The comparison is exact equality of
    // every float.
    const auto out = render(processor, input, 480);
    EXPECT_EQ(out, reference(input, 48000.0, 480, settingsOf(processor)));
}

// In true-peak mode the core runs on the up-sampled signal and output i is up-sampled 4i.
TEST_F(Processor, TruePeakModeRunsTheCoreOversampledAndDecimates)
{
    BlockSettings settings;
    settings.main = 0.5f;
    settings.truePeak = true;

    for (double rate : {48000.0, 96000.0})
    {
        auto& p = preparedWith(settings, rate, 256);
        // Half a second of input at each rate: the ratio is 4 at 48 kHz and 2 at 96 kHz. The
        // reported latency stays at the base-rate look-ahead even though the core's ring is
        // oversampled.
        const auto input = loudSignal(2, (int)rate / 2, rate);
        const auto out = render(p, input, 256);

        EXPECT_EQ(CDSPTestAccess::length(ProcessorTestAccess::core(p)),
                  ProcessorTestAccess::lookAheadSamplesOversampled(p));
        EXPECT_EQ(out, reference(input, rate, 256, settingsOf(p))) << rate;
        EXPECT_EQ(p.getLatencySamples(), ProcessorTestAccess::lookAheadSamples(p));
    }
}

TEST_F(Processor, HoldsTheOutputAtTheTrimInBothModes)
{
    for (bool truePeak : {false, true})
    {
        BlockSettings settings;
        settings.main = 1.0f;
        settings.truePeak = truePeak;
        auto& p = preparedWith(settings, 44100.0, 512);
        // Main is at its top and the signal is doubled, so the limiter must work hard.
        const auto out = render(p, loudSignal(2, 44100, 44100.0, 2.0f), 512);
        float loudest = 0.0f;

        for (const auto& channel : out)
            for (float x : channel)
                loudest = std::max(loudest, std::fabs(x));

        // The bound 10^-0.005 is -0.1 dB. This is the trim a default output of 0.995 gives under
        // the reference core's (1 - output) × -20 dB formula. Staying above 0.95 shows the signal
        // sits at the trim rather than far below it.
        EXPECT_LE(loudest, (float)std::pow(10.0, -0.005)) << truePeak;
        EXPECT_GT(loudest, 0.95f);
        EXPECT_GT(p.gainReductionDb, 1.0);
    }
}

TEST_F(Processor, DisabledPassesAudioThroughUndelayed)
{
    prepare(processor, 44100.0, 512);
    render(processor, loudSignal(2, 4096, 44100.0), 512);
    const double level = processor.inputLevelDb;
    // A first enabled run sets the meter and a latency of 1323. Disabling must then pass even
    // three-times-gained audio through bit-exact, report no latency and leave the meter as it was.
    ASSERT_EQ(processor.getLatencySamples(), 1323);

    set(processor.dbEnable, 0.0f);
    const auto input = loudSignal(2, 4096, 44100.0, 3.0f);
    EXPECT_EQ(render(processor, input, 512), input);
    EXPECT_EQ(processor.getLatencySamples(), 0);
    EXPECT_EQ(processor.inputLevelDb, level); // the meters keep their last values

    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    set(processor.dbEnable, 1.0f);
    // One enabled 64-sample block brings the latency back to the look-ahead. A bypassed block then
    // reports 0 again.
    processor.processBlock(buffer, midi);
    EXPECT_EQ(processor.getLatencySamples(), 1323);
    processor.processBlockBypassed(buffer, midi);
    EXPECT_EQ(processor.getLatencySamples(), 0);
}

TEST_F(Processor, AMonoLayoutLimitsTheOneChannel)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(processor.setBusesLayout(mono));
    set(processor.dbOutput, 1.0f);
    // At 48 kHz the look-ahead is 1440 samples, so input sample 10 comes out at 1450 and sample 20
    // at 1460.
    prepare(processor, 48000.0, 100);

    auto input = impulse(1, 3000, 10, -0.75f);
    input[0][20] = 4.0f;
    const auto out = render(processor, input, 100);
    // The 4.0 peak must be brought down to exactly 1.0, while the -0.75 ten samples earlier, set
    // apart from it by zeros, passes unchanged.
    EXPECT_EQ(out[0][1450], -0.75f);
    EXPECT_EQ(out[0][1460], 1.0f);
    auto& core = ProcessorTestAccess::core(processor);
    EXPECT_NEAR(CDSPTestAccess::envelope(core, 0), CDSPTestAccess::envelope(core, 1), 1e-12);
}

TEST_F(Processor, PublishesMetersPerBlockAndClearsThemAfterSilence)
{
    prepare(processor, 44100.0, 441);
    set(processor.dbMain, 1.0f);

    auto signal = impulse(2, 441 * 4, 100, 0.5f);
    signal[1][200] = -0.8f;
    // Four blocks of 441 samples hold 1764 samples. The impulses at 100 and 200 leave the
    // 1323-sample look-ahead at 1423 and 1523, both in the last block (1323 to 1763), so the meter
    // reports that block's peak of 0.8.
    render(processor, signal, 441);
    // The raw input peak (before the gain) leaves the look-ahead in the block 1323 later.
    EXPECT_NEAR(processor.inputLevelDb, 20.0 * std::log10(0.8), 1e-6);
    EXPECT_EQ(processor.inputLEDs, 8);
    const double fullLevelDb = korvane::parameters::level.shown.fromValue(1.0);
    // The reduction asked for is the gained peak's excess over 0 dBFS: the full main level plus
    // 20·log10(0.8), about -1.94 dB.
    EXPECT_NEAR(processor.gainReductionDb, fullLevelDb + 20.0 * std::log10(0.8), 1e-4);
    EXPECT_EQ(processor.grLEDs, 7);

    // Four silent blocks are longer than the 1323-sample look-ahead, so the last block carries
    // only silence: -infinity input and no reduction.
    render(processor, impulse(2, 441 * 4, 0, 0.0f), 441);
    EXPECT_EQ(processor.inputLevelDb, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(processor.inputLEDs, 0);
    EXPECT_EQ(processor.gainReductionDb, 0.0);
    EXPECT_EQ(processor.grLEDs, 0);

    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    // A block of zero samples leaves the meters as the previous block set them.
    processor.processBlock(empty, midi);
    EXPECT_EQ(processor.inputLevelDb, -std::numeric_limits<double>::infinity());
}

TEST(LEDs, CountTheThresholdsReached)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each threshold counts once it is reached exactly: -3.0 lights 8 LEDs but -3.01 lights 7, and
    // -48.0 lights 1 but -48.01 lights none. Readings of 100 dB or more, NaN and either infinity
    // light none, while 99.9 still lights all 8.
    const std::pair<double, int> input[] = {{-3.0, 8}, {-3.01, 7}, {-48.0, 1}, {-48.01, 0}, {-12.0, 5},
                                            {99.9, 8}, {100.0, 0}, {nan, 0},   {-inf, 0},   {inf, 0}};
    // For reduction, 1.0 dB lights the first LED and 18.0 dB all 8. Just under either lights one
    // fewer, and 150 dB, NaN and -infinity light none.
    const std::pair<double, int> reduction[] = {{1.0, 1}, {0.99, 0}, {150.0, 0}, {18.0, 8}, {17.99, 7},
                                                {0.0, 0}, {nan, 0},  {6.0, 3},   {-inf, 0}};

    for (auto [level, lit] : input)
        EXPECT_EQ(KorvaneAudioProcessor::getInputLEDs(level), lit) << level;

    for (auto [level, lit] : reduction)
        EXPECT_EQ(KorvaneAudioProcessor::getGRLEDs(level), lit) << level;
}

// One infinite or NaN sample must not silence or poison what follows: it counts as silence.
TEST_F(Processor, NonFiniteSamplesCountAsSilence)
{
    for (bool truePeak : {false, true})
    {
        BlockSettings settings;
        settings.main = 0.5f;
        settings.truePeak = truePeak;
        auto& withBadSamples = preparedWith(settings, 44100.0, 256);
        auto& withSilence = preparedWith(settings, 44100.0, 256);

        auto bad = loudSignal(2, 8192, 44100.0);
        auto clean = bad;
        const float specials[] = {std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN()};

        for (int k = 0; k < 3; ++k)
        {
            // The specials go to channel 0 at 1000 (+inf), channel 1 at 1997 (-inf) and channel 0
            // at 2994 (NaN). The clean copy has zeros at the same places, and a second instance
            // with the same settings renders it for exact comparison.
            bad[(size_t)(k % 2)][(size_t)(1000 + 997 * k)] = specials[k];
            clean[(size_t)(k % 2)][(size_t)(1000 + 997 * k)] = 0.0f;
        }

        const auto out = render(withBadSamples, bad, 256);
        EXPECT_EQ(out, render(withSilence, clean, 256)) << truePeak;

        for (const auto& channel : out)
            for (float x : channel)
                ASSERT_TRUE(std::isfinite(x));
    }
}

// Bitwig re-prepares at the same rate while playing; the limiter keeps its look-ahead then.
TEST_F(Processor, HostPolicyForLatencyAndRepreparation)
{
    using Host = juce::PluginHostType;
    KorvaneAudioProcessor bitwig(Host::BitwigStudio);
    const auto& core = ProcessorTestAccess::core(bitwig);
    // After one render, preparing again at the same rate must leave the delay ring untouched. A
    // different rate must clear it; index 100 is where the impulse at sample 100 went.
    prepare(bitwig, 48000.0, 256);
    render(bitwig, impulse(2, 512, 100, 0.5f), 256);
    const auto ring = CDSPTestAccess::delay(core, 0);
    prepare(bitwig, 48000.0, 256);
    EXPECT_EQ(CDSPTestAccess::delay(core, 0), ring);
    prepare(bitwig, 44100.0, 256);
    EXPECT_EQ(CDSPTestAccess::delay(core, 0)[100], 0.0);

    EXPECT_TRUE(ProcessorTestAccess::reportsLatencyOnPrepare(Host::UnknownHost));
    EXPECT_TRUE(ProcessorTestAccess::reportsLatencyOnPrepare(Host::BitwigStudio));
    EXPECT_TRUE(ProcessorTestAccess::reportsLatencyOnPrepare(Host::Reaper));

    // These hosts are not told of the latency on prepare.
    for (auto host : {Host::AbletonLive10, Host::AbletonLiveGeneric, Host::SteinbergCubase10,
                      Host::SteinbergNuendo5, Host::SteinbergWavelab8, Host::StudioOne, Host::DaVinciResolve})
        EXPECT_FALSE(ProcessorTestAccess::reportsLatencyOnPrepare(host)) << host;

    // Those hosts hear of the latency from the first enabled block.
    KorvaneAudioProcessor live(Host::AbletonLive11);
    prepare(live, 48000.0, 256);
    EXPECT_EQ(live.getLatencySamples(), 0);
    render(live, impulse(2, 256, 0, 0.0f), 256);
    EXPECT_EQ(live.getLatencySamples(), 1440);
    live.releaseResources();
    // Unlike the default host, Live keeps the reported latency after releaseResources.
    EXPECT_EQ(live.getLatencySamples(), 1440);
}

// A block longer than the host announced is worked in pieces: the result is that of one pass,
// and the meters describe the whole block, not its last piece. (Odd block sizes at every rate are
// RatesAndBlocks' cases.)
TEST_F(Processor, BlocksLongerThanAnnouncedAreWorkedInPieces)
{
    struct Case
    {
        const char* name;
        bool truePeak;
    };
    const Case cases[] = {{"normal path", false}, {"true-peak path", true}};
    const auto input = loudSignal(2, 6000, 44100.0, 2.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BlockSettings settings;
        settings.main = 0.7f;
        settings.truePeak = c.truePeak;
        // Both are prepared for 128-sample blocks, but the second gets the whole 6000 samples in
        // one block, so it must split the work internally and still match exactly.
        auto& small = preparedWith(settings, 44100.0, 128);
        auto& large = preparedWith(settings, 44100.0, 128);
        EXPECT_EQ(render(small, input, 128), render(large, input, 6000));

        BlockSettings meteredSettings;
        meteredSettings.truePeak = c.truePeak;
        auto& metered = preparedWith(meteredSettings, 44100.0, 128);
        // 6000 samples exceed the 1323-sample look-ahead, so the 0.9 impulse leaves within the
        // block, and on the normal path the meter reads 20·log10(0.9), about -0.92 dB.
        render(metered, impulse(2, 6000, 100, 0.9f), 6000);

        if (c.truePeak) // the up-sampling filters spread the impulse
            EXPECT_GT(metered.inputLevelDb, -6.0);
        else
            EXPECT_NEAR(metered.inputLevelDb, 20.0 * std::log10(0.9), 1e-6);
    }
}

// Rates the limiter cannot run at leave the audio untouched and report no latency; so does a
// processor that was never prepared. A fractional rate runs as usual.
TEST_F(Processor, OddRatesGetADefinedAnswer)
{
    struct Case
    {
        const char* name;
        bool prepared;
        double rate;
        int latency; // 0: the audio passes untouched
    };
    // At 10 Hz, 30 ms is 0.3 samples, which is too short for any look-ahead. At 44100.5 Hz, 30 ms
    // is 1323.015 samples and rounds to 1323, so that rate runs normally.
    const Case cases[] = {
        {"no rate", true, 0.0, 0},
        {"a negative rate", true, -44100.0, 0},
        {"too low a rate for one sample of look-ahead", true, 10.0, 0},
        {"a rate that is not a number", true, std::numeric_limits<double>::quiet_NaN(), 0},
        {"an infinite rate", true, std::numeric_limits<double>::infinity(), 0},
        {"a rate far beyond the highest", true, 1.0e12, 0},
        {"never prepared", false, 0.0, 0},
        {"a fractional rate", true, 44100.5, 1323},
    };
    const auto input = loudSignal(2, 6000, 44100.0, 2.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KorvaneAudioProcessor p;

        if (c.prepared)
            prepare(p, c.rate, 333);

        // An unprepared processor is still rendered, and must pass the audio through.
        const auto out = render(p, input, 333);
        EXPECT_EQ(p.getLatencySamples(), c.latency);

        if (c.latency == 0)
        {
            EXPECT_EQ(out, input);
        }
    }
}
