// The limiter core keeps earlier results and skips work it can prove changes nothing. These
// tests hold it, bit for bit, against the literal core that works everything out on every
// call: first call by call, then through the processor, the way hosts drive it.

#include "ProcessorFixture.h"
#include "ReferencePipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace korvane::test;

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::uint64_t bitsOf(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

std::uint32_t bitsOf(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// A small deterministic generator, the same on every machine.
struct Random
{
    std::uint32_t state;

    std::uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }

    double uniform() { return next() / double(1 << 24); } // 0 to 1
    bool chance(double p) { return uniform() < p; }
};

// Two seconds of a music-like stereo signal at the given rate: a kick every half second, a
// chord, noise bursts, and a slow swell from about -20 dB to +4 dB over full scale.
std::vector<double> musicLike(double rate, int channel)
{
    Random noise{1234u + (std::uint32_t)channel};
    std::vector<double> signal((size_t)(2 * rate));

    for (size_t n = 0; n < signal.size(); ++n)
    {
        const double t = n / rate;
        const double beat = std::fmod(t, 0.5);
        const double kick =
            std::exp(-9.0 * beat) * std::sin(twoPi * 55.0 * t * (1.0 + std::exp(-30.0 * beat)));
        const double chord = 0.25 * (std::sin(twoPi * 220.0 * t) + std::sin(twoPi * 277.2 * t + channel) +
                                     std::sin(twoPi * 329.6 * t));
        const double hat = (noise.uniform() - 0.5) * std::exp(-40.0 * std::fmod(t + 0.25, 0.25));
        const double swell = 0.55 + 0.45 * std::sin(twoPi * 0.7 * t + channel);
        signal[n] = swell * (0.9 * kick + chord + 0.6 * hat);
    }

    return signal;
}

const std::vector<double>& music(bool oversampledRate, int channel)
{
    static const std::vector<double> signals[2][2] = {{musicLike(48000.0, 0), musicLike(48000.0, 1)},
                                                      {musicLike(192000.0, 0), musicLike(192000.0, 1)}};
    return signals[oversampledRate ? 1 : 0][channel];
}

//==============================================================================
// Everything one call of the core is given, as the processor would give it.
struct Call
{
    double in1 = 0.0, in2 = 0.0;
    double main = 0.5, softness = 0.2, output = 0.995;
    bool monitor = false, autoSoftness = false, truePeak = false, mono = false;
    bool atOversampledRate = false; // 192 kHz instead of 48 kHz
    int prepareAt = 0;              // prepare both cores again for this rate first
};

constexpr int lookAhead = 1440;            // 30 ms at 48 kHz
constexpr int lookAheadOversampled = 5760; // 30 ms at 192 kHz
constexpr int callsPerBlock = 512;         // the meters are compared this often

struct CoreCase
{
    const char* name;
    double seconds;
    bool oversampled;                                 // seconds at 192 kHz rather than 48 kHz
    std::function<void(long n, Random&, Call&)> next; // changes the call before call n
};

// The parameters as the processor passes them: float values, widened.
double asParameter(double value)
{
    return (double)(float)value;
}

void playMusic(long n, Call& call, double gain = 1.0)
{
    const auto& left = music(call.atOversampledRate, 0);
    call.in1 = gain * left[(size_t)(n % (long)left.size())];
    call.in2 =
        call.mono ? call.in1 : gain * music(call.atOversampledRate, 1)[(size_t)(n % (long)left.size())];
}

void runBothCores(const CoreCase& c)
{
    CDSP production;
    ReferenceCore reference;
    production.prepare(lookAheadOversampled, 192000);
    reference.prepare(lookAheadOversampled, 192000);

    Random random{42u};
    Call call;
    const long calls = (long)(c.seconds * (c.oversampled ? 192000.0 : 48000.0));

    for (long n = 0; n < calls; ++n)
    {
        c.next(n, random, call);
        const double rate = call.atOversampledRate ? 192000.0 : 48000.0;

        if (call.prepareAt != 0)
        {
            production.prepare(lookAheadOversampled, call.prepareAt);
            reference.prepare(lookAheadOversampled, call.prepareAt);
            call.prepareAt = 0;
        }

        // With a mono layout both outputs are the one channel's sample, which is written once.
        double productionOut[2] = {-7.0, -7.0}, referenceOut[2] = {-7.0, -7.0};
        double* production2 = call.mono ? &productionOut[0] : &productionOut[1];
        double* reference2 = call.mono ? &referenceOut[0] : &referenceOut[1];

        production.DoProcess(call.in1, call.in2, &productionOut[0], production2, rate, call.main,
                             call.softness, call.output, call.monitor, call.autoSoftness, call.truePeak,
                             call.mono, lookAhead, lookAheadOversampled);
        reference.DoProcess(call.in1, call.in2, &referenceOut[0], reference2, rate, call.main, call.softness,
                            call.output, call.monitor, call.autoSoftness, call.truePeak, call.mono, lookAhead,
                            lookAheadOversampled);

        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(bitsOf(productionOut[k]), bitsOf(referenceOut[k]))
                << c.name << ": call " << n << ", channel " << k + 1 << ": " << productionOut[k]
                << " against " << referenceOut[k];

        if ((n + 1) % callsPerBlock == 0 || n + 1 == calls)
        {
            const auto expected = takeMeters(reference);
            const auto meters = production.takeMeters();
            ASSERT_EQ(bitsOf(meters.inputPeak), bitsOf(expected.inputPeak)) << c.name << ": call " << n;
            ASSERT_EQ(bitsOf(meters.maxReduction), bitsOf(expected.maxReduction)) << c.name << ": call " << n;
        }
    }
}
} // namespace

TEST(BitExact, TheCoreMatchesTheLiteralCoreCallByCall)
{
    const CoreCase cases[] = {
        {"normal mode", 8.0, false, [](long n, Random&, Call& c) { playMusic(n, c); }},
        {"normal mode with Auto Softness Control", 8.0, false,
         [](long n, Random&, Call& c)
         {
             c.autoSoftness = true;
             c.softness = asParameter(0.6);
             playMusic(n, c);
         }},
        {"true-peak mode", 4.0, true,
         [](long n, Random&, Call& c)
         {
             c.truePeak = c.atOversampledRate = true;
             c.main = asParameter(0.8);
             playMusic(n, c);

             if (n == 400000)
                 c.prepareAt = 96000; // the RMS window becomes shorter than 300 ms at 192 kHz
         }},
        {"true-peak mode with Auto Softness Control", 4.0, true,
         [](long n, Random&, Call& c)
         {
             c.truePeak = c.atOversampledRate = c.autoSoftness = true;
             c.main = 1.0;
             c.softness = asParameter(0.05);
             playMusic(n, c);
         }},
        {"monitor, output trim and mono", 6.0, false,
         [](long n, Random&, Call& c)
         {
             // Two seconds each: monitor, a trim of -20 dB, and a mono layout.
             const long part = n / 96000;
             c.monitor = part == 0;
             c.output = part == 1 ? 0.0 : asParameter(0.9);
             c.mono = part == 2;
             c.main = 1.0;
             playMusic(n, c);
         }},
        // Identical channels, as from a mono source: the envelopes often agree.
        {"the same music in both channels", 4.0, false,
         [](long n, Random&, Call& c)
         {
             c.autoSoftness = n >= 96000;
             playMusic(n, c);
             c.in2 = c.in1;
         }},
        // Every setting moves while the core runs: ramps and steps of the levels, switches flipped
        // at random calls, and true-peak mode changing both within blocks (same rate) and
        // between them (the rate follows). Halfway, a new preparation.
        {"automation within blocks and mode switches", 10.0, false,
         [](long n, Random& random, Call& c)
         {
             const double t = n / 48000.0;
             c.main = asParameter(0.5 + 0.5 * std::sin(twoPi * 0.37 * t));
             c.softness = asParameter(std::fmod(0.37 * std::floor(4.0 * t), 1.0)); // steps
             c.output = asParameter(0.8 + 0.2 * std::sin(twoPi * 0.11 * t));

             if (random.chance(0.0005))
                 c.autoSoftness = !c.autoSoftness;

             if (random.chance(0.0002))
                 c.monitor = !c.monitor;

             if (n == 240000)
                 c.prepareAt = 96000;

             if (n % callsPerBlock == 0 && random.chance(0.05))
                 c.truePeak = c.atOversampledRate = !c.truePeak;
             else if (random.chance(0.0001))
                 c.truePeak = !c.truePeak;

             playMusic(n, c);
         }},
        // Silence (with signed zeros), levels around the near-silence thresholds, full scale and
        // far beyond it, each for a while.
        {"silence, thresholds and full scale", 8.0, false,
         [](long n, Random& random, Call& c)
         {
             c.autoSoftness = (n / 48000) % 2 == 1;
             c.main = 0.0;
             const double square = (n / 37) % 2 == 0 ? 1.0 : -1.0;

             switch ((n / 24000) % 8)
             {
             case 0:
                 c.in1 = 0.0, c.in2 = -0.0;
                 break;
             case 1:
                 c.in1 = square * 1e-9 * (1 + n % 3), c.in2 = -square * 1e-8 * (n % 2);
                 break;
             case 2:
                 c.in1 = square, c.in2 = -square;
                 break;
             case 3:
                 c.in1 = square * (1.0 + 1e-16 * (n % 5)), c.in2 = square * 0.5;
                 break;
             case 4:
                 c.in1 = square * 1e6 * random.uniform(), c.in2 = -0.0;
                 break;
             case 5:
                 c.in1 = c.in2 = (n % 1000 == 0) ? 2.0 : 0.0;
                 break;
             case 6:
                 c.in1 = 1e-300 * square, c.in2 = 5e-324;
                 break;
             default:
                 playMusic(n, c, 4.0);
                 break;
             }
         }},
        // Bursts over full scale with a quiet signal between them, long enough for each release
        // to run all the way down to the smallest numbers before the next attack; with and
        // without Auto Softness Control, at both rates.
        {"releases that run out between bursts", 4.0, true,
         [](long n, Random&, Call& c)
         {
             const long second = n / 192000;
             c.truePeak = c.atOversampledRate = second % 2 == 1;
             c.autoSoftness = second >= 2;
             c.main = 0.0;
             const bool burst = n % 48000 < 2000;
             playMusic(n, c, burst ? 3.0 : 0.3);
         }},
        // Not what the processor passes (it turns them into silence), but the core gives the
        // same answer to them too. A NaN in one channel is passed over; in both channels it
        // makes the release, and so the envelopes, NaN for good; so does an infinity.
        {"NaN samples", 1.0, false,
         [](long n, Random&, Call& c)
         {
             c.autoSoftness = n >= 35000;
             c.main = 0.0;
             playMusic(n, c, 0.5); // below full scale: the envelopes rest at 0

             if (n == 30000 || n == 40000)
                 c.in1 = notANumber;

             if (n == 40000)
                 c.in2 = notANumber;
         }},
        {"an infinite sample", 1.0, false,
         [](long n, Random&, Call& c)
         {
             playMusic(n, c);

             if (n == 40000)
                 c.in2 = -inf;
         }},
    };

    for (const auto& c : cases)
    {
        runBothCores(c);

        if (HasFatalFailure())
            return;
    }
}

//==============================================================================
// Through the processor: blocks of any length, settings changed between blocks, the
// oversampler in true-peak mode, and input that is not finite (silence to the core).
TEST(BitExact, TheProcessorMatchesTheLiteralCoreBlockByBlock)
{
    struct Case
    {
        double rate;
        bool mono;
        double seconds;
    };

    const Case cases[] = {{44100.0, false, 6.0}, {48000.0, true, 3.0}, {96000.0, false, 3.0}};
    constexpr int maxBlock = 512;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz" << (c.mono ? ", mono" : ""));
        KorvaneAudioProcessor processor;

        if (c.mono)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add(juce::AudioChannelSet::mono());
            layout.outputBuses.add(juce::AudioChannelSet::mono());
            ASSERT_TRUE(processor.setBusesLayout(layout));
        }

        prepare(processor, c.rate, maxBlock);
        Pipeline<ReferenceCore> reference(c.rate, maxBlock, c.mono);

        const int numChannels = c.mono ? 1 : 2;
        const int length = (int)(c.seconds * c.rate);
        Channels input = loudSignal(numChannels, length, c.rate, 1.5f);
        Random random{7u};

        // Silence, full scale and non-finite samples here and there.
        for (int i = 0; i < length; ++i)
        {
            const int section = i / (int)(0.25 * c.rate);

            if (section % 7 == 3)
                input[0][(size_t)i] = 0.0f;
            else if (section % 7 == 5)
                input.back()[(size_t)i] = i % 2 == 0 ? 1.0f : -1.0f;

            if (random.chance(0.001))
            {
                const float nonFinite[] = {std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity()};
                input[random.next() % (unsigned)numChannels][(size_t)i] = nonFinite[random.next() % 3];
            }
        }

        Channels expected = input;
        juce::MidiBuffer midi;

        for (int start = 0, block = 0; start < length; ++block)
        {
            // New settings every few blocks, true-peak mode among them.
            if (block % 5 == 0)
            {
                processor.dbMain->setValueNotifyingHost((float)random.uniform());
                processor.dbSoftness->setValueNotifyingHost((float)random.uniform());
                processor.dbOutput->setValueNotifyingHost(0.8f + 0.2f * (float)random.uniform());
                processor.dbASC->setValueNotifyingHost(random.chance(0.5) ? 1.0f : 0.0f);
                processor.dbMonitor->setValueNotifyingHost(random.chance(0.15) ? 1.0f : 0.0f);
                processor.dbTP->setValueNotifyingHost(random.chance(0.5) ? 1.0f : 0.0f);
            }

            const BlockSettings settings = settingsOf(processor);

            const int n = std::min(length - start, (int)(random.next() % (maxBlock + 1)));
            std::vector<float*> produced, wanted;

            for (int ch = 0; ch < numChannels; ++ch)
            {
                produced.push_back(input[(size_t)ch].data() + start);
                wanted.push_back(expected[(size_t)ch].data() + start);
            }

            juce::AudioBuffer<float> buffer(produced.data(), numChannels, n);
            processor.processBlock(buffer, midi);
            reference.process(wanted.data(), n, settings);

            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(bitsOf(produced[(size_t)ch][i]), bitsOf(wanted[(size_t)ch][i]))
                        << "block " << block << ", sample " << start + i << ", channel " << ch + 1;

            ASSERT_EQ(bitsOf(processor.inputLevelDb.load()), bitsOf(reference.inputLevelDb))
                << "block " << block;
            ASSERT_EQ(bitsOf(processor.gainReductionDb.load()), bitsOf(reference.gainReductionDb))
                << "block " << block;
            start += n;
        }
    }
}
