// Every thread a host drives the plug-in from, at once: the audio thread processes blocks while
// the message thread opens and closes the editor, another thread saves and restores the state
// and a third changes parameters. Run in the thread-sanitizer build, this is where a race would
// show; in every build nothing may crash and the meters stay finite.

#include "EditorFixture.h"
#include "LocalServer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

using namespace korvane::test;

namespace
{
struct Figures
{
    std::atomic<long> blocks{0}, restores{0}, changes{0};
    std::atomic<bool> outputFinite{true}, metersFinite{true};
};

// Blocks of a loud signal at 48 kHz, 256 samples each, until told to stop.
void processBlocks(KorvaneAudioProcessor& processor, const std::atomic<bool>& stop, Figures& figures)
{
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    double phase = 0.0;

    while (!stop)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 0.031)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample(ch, i, (float)(1.5 * std::sin(phase + ch)));

        processor.processBlock(buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (!std::isfinite(buffer.getSample(ch, i)))
                    figures.outputFinite = false;

        // A level of minus infinity is the meter's word for silence, which the look-ahead holds
        // for a while after each switch of the true-peak mode; nothing else may be non-finite.
        const double level = processor.inputLevelDb, reduction = processor.gainReductionDb;
        const int inputLEDs = processor.inputLEDs, grLEDs = processor.grLEDs;

        if (std::isnan(level) || level == std::numeric_limits<double>::infinity() ||
            !std::isfinite(reduction) || reduction < 0.0 || inputLEDs < 0 || inputLEDs > 8 || grLEDs < 0 ||
            grLEDs > 8)
            figures.metersFinite = false;

        ++figures.blocks;
    }
}

// Saves and restores, mixing in blocks that must be refused.
void saveAndRestore(KorvaneAudioProcessor& processor, const std::atomic<bool>& stop, Figures& figures)
{
    const char damaged[] = "VC2!\x08\0\0\0<a><?\?>x";
    juce::MemoryBlock state;

    while (!stop)
    {
        processor.getStateInformation(state);
        processor.setStateInformation(state.getData(), (int)state.getSize());
        processor.setStateInformation(damaged, (int)sizeof(damaged));
        ++figures.restores;
    }
}

void changeParameters(KorvaneAudioProcessor& processor, const std::atomic<bool>& stop, Figures& figures)
{
    juce::Random random(42);
    const auto& parameters = processor.getParameters();

    while (!stop)
    {
        parameters[random.nextInt(parameters.size())]->setValueNotifyingHost(random.nextFloat());
        ++figures.changes;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

struct Stress : ::testing::Test
{
    void SetUp() override
    {
        korvane::preferredLanguagesOverride = [] { return juce::StringArray{"en-US"}; };
        korvane::endpoints().updateCheck = juce::URL("http://127.0.0.1:9/korvane_update.php"); // refused
        processor.setRateAndBufferSizeDetails(48000.0, 256);
        processor.prepareToPlay(48000.0, 256);
    }

    void TearDown() override { korvane::preferredLanguagesOverride = nullptr; }

    // Opens and closes the editor this many times while the other threads run.
    void run(int editorOpenings)
    {
        std::atomic<bool> stop{false};
        Figures figures;
        const auto started = std::chrono::steady_clock::now();

        std::thread audio([&] { processBlocks(processor, stop, figures); });
        std::thread state([&] { saveAndRestore(processor, stop, figures); });
        std::thread parameters([&] { changeParameters(processor, stop, figures); });

        for (int opening = 0; opening < editorOpenings; ++opening)
        {
            auto editor = std::make_unique<KorvaneAudioProcessorEditor>(processor);

            // Now and then on screen for a few timer ticks, so that it paints what it reads.
            if (opening % 25 == 0)
            {
                editor->addToDesktop(0);
                editor->setVisible(true);
                pumpMessages(120);
                editor->removeFromDesktop();
            }
            else
            {
                pumpMessages(2);
            }
        }

        stop = true;
        audio.join();
        state.join();
        parameters.join();

        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%d editors opened, %ld blocks processed, %ld states restored, %ld parameter changes in "
                    "%.1f s\n",
                    editorOpenings, figures.blocks.load(), figures.restores.load(), figures.changes.load(),
                    seconds);

        EXPECT_TRUE(figures.outputFinite);
        EXPECT_TRUE(figures.metersFinite);
        EXPECT_GT(figures.blocks, 0);
        EXPECT_GT(figures.restores, 0);
        EXPECT_GT(figures.changes, 0);
    }

    KorvaneAudioProcessor processor;
};
} // namespace

TEST_F(Stress, EditorStateAndParametersAcrossThreads)
{
    run(300);
}

TEST_F(Stress, WhileTheUpdateCheckWaitsForAServerThatNeverAnswers)
{
    LocalServer server(LocalServer::Answer::never);
    korvane::endpoints().updateCheck = server.endpoint();
    run(300);
}
