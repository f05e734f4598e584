// The limiter core on its own: delay, ceiling, monitor, mono, stretches and mode switches.

#include "CoreAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int lookAhead = 1440;            // 30 ms at 48 kHz
constexpr int lookAheadOversampled = 5760; // 30 ms at 192 kHz

struct Settings
{
    double main = 0.0;
    double softness = 0.0;
    double output = 1.0;
    bool monitor = false;
    bool autoSoftness = false;
    bool truePeak = false;
    bool mono = false;
};

struct Core
{
    Core() { core.prepare(lookAheadOversampled, 192000); }

    // Runs one sample per channel through the core and returns the two outputs.
    std::pair<double, double> run(double in1, double in2, const Settings& s, double out2Before = 0.0)
    {
        double out1 = 0.0, out2 = out2Before;
        core.DoProcess(in1, in2, &out1, &out2, s.truePeak ? rate * 4 : rate, s.main, s.softness, s.output,
                       s.monitor, s.autoSoftness, s.truePeak, s.mono, lookAhead, lookAheadOversampled);
        return {out1, out2};
    }

    CDSP core;
};

using Signal = std::function<double(int)>;
using Access = CDSPTestAccess;

double sine(int n, double amplitude, double frequency = 997.0)
{
    return amplitude * std::sin(2.0 * 3.141592653589793 * frequency * n / rate);
}
} // namespace

// Signals the limiter must not touch come out as they went in, L samples later.
TEST(Core, PassesUnlimitedSignalsDelayedByTheLookAhead)
{
    struct Case
    {
        const char* name;
        Settings settings;
        Signal signal;
        double tolerance;
    };

    Settings monitorAtFullGain;
    monitorAtFullGain.monitor = true;
    monitorAtFullGain.main = 1.0; // +18 dB in, divided out again

    const Case cases[] = {
        {"silence", {}, [](int) { return 0.0; }, 0.0},
        {"unity", {}, [](int n) { return sine(n, 0.9); }, 0.0},
        {"full scale", {}, [](int n) { return n % 2 == 0 ? 1.0 : -1.0; }, 0.0},
        {"monitor divides the gain out", monitorAtFullGain, [](int n) { return sine(n, 0.12); }, 1e-15},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Core core;

        for (int n = 0; n < 4 * lookAhead; ++n)
        {
            const auto [out1, out2] = core.run(c.signal(n), -c.signal(n), c.settings);
            const double expected = n >= lookAhead ? c.signal(n - lookAhead) : 0.0;
            ASSERT_NEAR(out1, expected, c.tolerance) << n;
            ASSERT_NEAR(out2, -expected, c.tolerance) << n;
        }

        EXPECT_EQ(Access::envelope(core.core, 0), 0.0);
        EXPECT_EQ(Access::envelope(core.core, 1), 0.0);
        const auto meters = core.core.takeMeters();
        EXPECT_EQ(meters.maxReduction, 0.0);

        if (std::string(c.name) == "silence")
        {
            EXPECT_EQ(meters.inputPeak, 0.0);
        }
    }
}

TEST(Core, NeverExceedsTheOutputTrimWhateverTheInput)
{
    Settings settings;
    settings.main = 1.0;
    settings.output = 0.995; // -0.1 dB
    const double ceiling = std::pow(10.0, -0.005);

    for (bool autoSoftness : {false, true})
    {
        settings.autoSoftness = autoSoftness;
        Core core;
        double loudest = 0.0;
        unsigned seed = 1;

        for (int n = 0; n < 20 * lookAhead; ++n)
        {
            seed = seed * 1664525u + 1013904223u;
            const double noise = ((seed >> 8) / double(1 << 24) - 0.5) * 3.0;
            const auto [out1, out2] = core.run(sine(n, 1.5, 55.0) + noise, noise, settings);
            loudest = std::max({loudest, std::fabs(out1), std::fabs(out2)});
        }

        EXPECT_LE(loudest, ceiling + 1e-12);
        EXPECT_GT(loudest, 0.98); // and it does reach the ceiling
    }
}

TEST(Core, ASingleOverSampleAfterSilenceComesOutAtExactlyFullScale)
{
    Core core;
    Settings settings;

    for (int n = 0; n < lookAhead; ++n)
    {
        core.run(n == 100 ? 2.0 : 0.0, 0.0, settings);

        if (n == 101)
        {
            // The silent sample after the peak ends a stretch that covers only itself.
            EXPECT_EQ(Access::hold(core.core, 0)[100], 2.0);
            EXPECT_EQ(Access::hold(core.core, 0)[101], 2.0);
            EXPECT_EQ(Access::attackLength(core.core, 0)[101], 2);
            EXPECT_EQ(Access::hold(core.core, 0)[102], 0.0);
        }
    }

    std::vector<double> out;

    for (int n = 0; n < 200; ++n)
        out.push_back(core.run(0.0, 0.0, settings).first);

    EXPECT_EQ(out[100], 1.0);
    EXPECT_EQ(out[99], 0.0);
    EXPECT_EQ(out[101], 0.0);
    EXPECT_NEAR(core.core.takeMeters().maxReduction, 6.0206, 1e-4);
}

// A release runs on to exactly 0, not to the smallest subnormal number, on which it would
// otherwise rest and make every later call many times slower.
TEST(Core, AReleaseEndsAtExactlyZero)
{
    for (const bool truePeak : {false, true})
    {
        SCOPED_TRACE(truePeak ? "true-peak mode" : "normal mode");
        Core core;
        Settings settings;
        settings.truePeak = truePeak;

        for (int n = 0; n < 4 * lookAheadOversampled; ++n)
            core.run(n == 100 ? 2.0 : sine(n, 0.01), 0.0, settings);

        ASSERT_GT(core.core.takeMeters().maxReduction, 6.0);
        EXPECT_EQ(Access::envelope(core.core, 0), 0.0);
        EXPECT_EQ(Access::envelope(core.core, 1), 0.0);
    }
}

TEST(Core, MonoLeavesTheSecondOutputAlone)
{
    Core core;
    Settings settings;
    settings.mono = true;

    for (int n = 0; n < 2 * lookAhead; ++n)
    {
        const auto [out1, out2] = core.run(sine(n, 0.5), sine(n, 0.5), settings, 123.0);
        ASSERT_EQ(out2, 123.0);
        ASSERT_EQ(out1, n >= lookAhead ? sine(n - lookAhead, 0.5) : 0.0);
    }
}

// On a steady sine the RMS window holds A²/2, so at a crest (u = A) the release is
// shortened to 1 + (base − 1)/sqrt(2) ms; without Auto Softness Control it is base + 0.1.
TEST(Core, AutoSoftnessShortensTheReleaseAtASinesPeaks)
{
    const double amplitude = 0.8;
    const int period = 48; // 1 kHz at 48 kHz: the window is exactly 300 periods
    const double base = 330.0 * 0.5 + 0.1;

    for (bool autoSoftness : {true, false})
    {
        Core core;
        Settings settings;
        settings.softness = 0.5;
        settings.autoSoftness = autoSoftness;
        auto input = [&](int n) { return sine(n, amplitude, 1000.0); };

        int n = 0;

        for (; n < lookAhead + int(0.3 * rate) + period; ++n)
            core.run(input(n), 0.0, settings);

        // Advance to the call whose delayed sample is a crest.
        while ((n - lookAhead) % period != period / 4)
            core.run(input(n++), 0.0, settings);

        // With the envelope pulled down by hand, one release step shows the coefficient.
        Access::envelope(core.core, 0) = Access::envelope(core.core, 1) = -6.0;
        core.run(input(n), 0.0, settings);
        const double r = Access::envelope(core.core, 0) / -6.0;
        const double release = -4.605170185988091 / (std::log(r) * rate * 0.001);

        if (autoSoftness)
            EXPECT_NEAR(release, 1.0 + (base - 1.0) * std::sqrt(0.5), 0.05);
        else
            EXPECT_NEAR(release, base + 0.1, 1e-6);
    }
}

// A stretch that runs past the end of the ring is filled on both sides of the wrap.
TEST(Core, AStretchAcrossTheRingEndIsHeldOnBothSides)
{
    Core core;
    Settings settings;
    const int start = lookAhead - 3;

    // Silence, then a rise across the end of the ring to 1.2 at position 2, a fall at 3.
    for (int n = 0; n < lookAhead + 6; ++n)
    {
        double in = 0.0;

        if (n >= start && n < start + 6)
            in = 0.2 * (n - start + 1);
        else if (n == start + 6)
            in = 0.1;

        core.run(in, 0.0, settings);
    }

    // The stretch began at the last silent position, 1436, and ended at the fall: 1436..1439
    // and 0..3, eight positions, each holding the maximum and the length plus one.
    for (int position : {lookAhead - 4, lookAhead - 1, 0, 3})
    {
        EXPECT_NEAR(Access::hold(core.core, 0)[(size_t)position], 1.2, 1e-12) << position;
        EXPECT_EQ(Access::attackLength(core.core, 0)[(size_t)position], 9) << position;
    }

    EXPECT_EQ(Access::hold(core.core, 0)[(size_t)lookAhead - 5], 0.0);
    EXPECT_EQ(Access::hold(core.core, 0)[4], 0.0);
}

TEST(Core, SwitchingTruePeakRestartsPositionsAndKeepsTheRings)
{
    Core core;
    Settings normal;

    for (int n = 0; n < lookAhead / 2; ++n)
        core.run(0.001 * (n + 1), 0.0, normal);

    ASSERT_EQ(Access::position(core.core), lookAhead / 2);

    // An envelope in the middle of a release, set by hand: the switch must carry it on.
    const double envelope = -6.0;
    Access::envelope(core.core, 0) = Access::envelope(core.core, 1) = envelope;

    Settings truePeak;
    truePeak.truePeak = true;
    const double first = core.run(0.0, 0.0, truePeak).first;

    EXPECT_EQ(Access::length(core.core), lookAheadOversampled);
    EXPECT_EQ(Access::position(core.core), 1);

    // One release step from where it was, at the oversampled rate: 0.2 ms at softness 0.
    const double released = Access::envelope(core.core, 0);
    ASSERT_LT(released, 0.0);
    EXPECT_NEAR(-4.605170185988091 / (std::log(released / envelope) * 4 * rate * 0.001), 0.2, 1e-9);

    // The first output comes from position 0 of what the ring held in the other mode, through
    // that envelope.
    EXPECT_NEAR(first, 0.001 * std::pow(10.0, released / 20.0), 1e-12);

    const double second = core.run(0.0, 0.0, truePeak).first;
    EXPECT_NEAR(second, 0.002 * std::pow(10.0, Access::envelope(core.core, 0) / 20.0), 1e-12);
}
