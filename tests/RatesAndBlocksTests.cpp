// Every rate the limiter runs at and every block shape a host may send, mono and stereo, in both
// paths and with true peak and enable switched as blocks go: the output stays finite and at or
// under the trim, and the reported latency is the look-ahead whenever the limiter runs.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvane::test;

namespace
{
const double rates[] = {8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 768000.0};

int lookAheadAt(double rate)
{
    return (int)std::round(30.0 * rate / 1000.0);
}

void setUp(KorvaneAudioProcessor& processor, int numChannels, double rate, int announcedBlock)
{
    const auto layout = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add(layout);
    buses.outputBuses.add(layout);
    ASSERT_TRUE(processor.setBusesLayout(buses));
    prepare(processor, rate, announcedBlock);
}

// Over full scale, with a partial near the top of every rate's band.
float loudSample(int channel, juce::int64 index, double rate)
{
    const double t = (double)index / rate;
    return (float)(1.4 * std::sin(2.0 * juce::MathConstants<double>::pi * (97.0 + channel) * t) +
                   0.8 * std::sin(2.0 * juce::MathConstants<double>::pi * 0.43 * rate * t));
}
} // namespace

TEST(RatesAndBlocks, OutputStaysFiniteUnderTheTrimWithTheReportedLatency)
{
    struct Blocks
    {
        const char* name;
        int announced, delivered;
    };
    const Blocks blockShapes[] = {{"1", 1, 1},
                                  {"3", 3, 3},
                                  {"37", 37, 37},
                                  {"4097", 4097, 4097},
                                  {"65536", 65536, 65536},
                                  {"1500 after 512", 512, 1500}};

    enum class Path
    {
        normal,
        truePeak,
        switching // true peak toggled every block, enable every second block
    };

    const float outputSetting = 0.9f; // a trim of -2 dB, well clear of full scale
    const double trimDb = korvane::parameters::output.shown.fromValue((double)outputSetting);
    const double trim = std::pow(10.0, trimDb / 20.0) * (1.0 + 1e-6);

    for (double rate : rates)
        for (const auto& shape : blockShapes)
            for (int numChannels : {1, 2})
                for (auto path : {Path::normal, Path::truePeak, Path::switching})
                {
                    SCOPED_TRACE(juce::String(rate) + " Hz, blocks of " + shape.name + ", " +
                                 juce::String(numChannels) + " channels, path " + juce::String((int)path));
                    KorvaneAudioProcessor processor;
                    processor.dbMain->setValueNotifyingHost(1.0f);
                    processor.dbOutput->setValueNotifyingHost(outputSetting);
                    processor.dbTP->setValueNotifyingHost(path == Path::truePeak ? 1.0f : 0.0f);
                    setUp(processor, numChannels, rate, shape.announced);

                    // Past the look-ahead, so that limited audio comes out, and at least three blocks.
                    const juce::int64 total =
                        std::max<juce::int64>(3 * shape.delivered, (juce::int64)(0.05 * rate));
                    juce::AudioBuffer<float> buffer(numChannels, shape.delivered), input;
                    juce::MidiBuffer midi;
                    float loudestEnabled = 0.0f;

                    for (juce::int64 start = 0, block = 0; start < total; start += shape.delivered, ++block)
                    {
                        if (path == Path::switching)
                        {
                            processor.dbTP->setValueNotifyingHost(block % 2 == 0 ? 0.0f : 1.0f);
                            processor.dbEnable->setValueNotifyingHost(block % 4 < 2 ? 1.0f : 0.0f);
                        }

                        for (int ch = 0; ch < numChannels; ++ch)
                            for (int i = 0; i < shape.delivered; ++i)
                                buffer.setSample(ch, i, loudSample(ch, start + i, rate));

                        input.makeCopyOf(buffer);
                        processor.processBlock(buffer, midi);
                        const bool enabled = processor.dbEnable->get();

                        for (int ch = 0; ch < numChannels; ++ch)
                            for (int i = 0; i < shape.delivered; ++i)
                            {
                                const float x = buffer.getSample(ch, i);
                                ASSERT_TRUE(std::isfinite(x)) << "block " << block;

                                if (enabled)
                                    loudestEnabled = std::max(loudestEnabled, std::abs(x));
                                else
                                    ASSERT_EQ(x, input.getSample(ch, i)) << "block " << block;
                            }

                        ASSERT_EQ(processor.getLatencySamples(), enabled ? lookAheadAt(rate) : 0)
                            << "block " << block;
                    }

                    EXPECT_LE(loudestEnabled, trim);
                    EXPECT_GT(loudestEnabled, 0.5 * trim); // limited audio did come out
                }
}

// The latency reported is the delay the audio has: an impulse comes out exactly that late.
TEST(RatesAndBlocks, AnImpulseComesOutAfterTheReportedLatencyAtEveryRate)
{
    for (double rate : rates)
        for (int numChannels : {1, 2})
        {
            SCOPED_TRACE(juce::String(rate) + " Hz, " + juce::String(numChannels) + " channels");
            KorvaneAudioProcessor processor;
            processor.dbOutput->setValueNotifyingHost(1.0f); // 0 dB trim, 0 dB level
            setUp(processor, numChannels, rate, 1000);

            const int latency = processor.getLatencySamples();
            ASSERT_EQ(latency, lookAheadAt(rate));
            const auto out = render(processor, impulse(numChannels, latency + 2000, 0, 0.5f), 1000);

            for (const auto& channel : out)
                for (size_t i = 0; i < channel.size(); ++i)
                    ASSERT_EQ(channel[i], (int)i == latency ? 0.5f : 0.0f) << i;
        }
}
