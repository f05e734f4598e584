#include "DSP.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr double ln10 = 2.302585092994046;
constexpr double ln100 = 4.605170185988091; // an envelope covers 99 % of its way in the given time
constexpr double maxAttackMs = 1.25;

int advance(int position, int limit)
{
    return position + 1 < limit ? position + 1 : 0;
}

// std::fmax and std::fmin as the C library gives them, without the call: a NaN operand is
// ignored, and on a tie (+0 against -0) the first operand is returned. Written so that the
// only branch is on a NaN first operand, which never happens in practice.
double larger(double x, double y)
{
    const double first = x != x ? y : x;
    return y > first ? y : first;
}

double smaller(double x, double y)
{
    const double first = x != x ? y : x;
    return y < first ? y : first;
}

// std::fmax for a running maximum that never holds a NaN (it starts at 0 and only ever takes
// a larger value): the library's test of the first operand for a NaN is not needed.
double runningMax(double kept, double value)
{
    return value > kept ? value : kept;
}

bool sameBits(double x, double y)
{
    std::uint64_t a, b;
    std::memcpy(&a, &x, sizeof a);
    std::memcpy(&b, &y, sizeof b);
    return a == b;
}

double gainForDecibels(double decibels)
{
    return std::exp(decibels / 20.0 * ln10);
}

// Per-sample coefficient of an envelope that covers 99 % of its way in `timeMs`.
double coefficientForTime(double timeMs, double rate)
{
    return std::exp(-ln100 / (timeMs * rate * 0.001));
}
} // namespace

void CDSP::prepare(int capacity, int oversampledRate)
{
    m_inputPeak = 0.0;
    m_maxReduction = 0.0;
    m_length = capacity;

    for (int k = 0; k < 2; ++k)
    {
        m_delay[k].assign((size_t)capacity, 0.0);
        m_inputDelay[k].assign((size_t)capacity, 0.0);
        m_hold[k].assign((size_t)capacity, 0.0);
        m_attackLength[k].assign((size_t)capacity, 0);
        m_envelope[k] = 0.0;
    }

    restartRunningValues();

    if (oversampledRate != 0)
        m_rms.assign((size_t)(0.3 * oversampledRate), 0.0);

    // A stretch covers at most the whole ring, so its stored length is at most capacity + 1.
    m_attackByLength.assign((size_t)capacity + 2, 0.0);
    m_rate = unset; // the RMS window and the attack table are made again on the next call
}

void CDSP::restartRunningValues()
{
    m_pos = 0;
    m_rmsPos = 0;
    m_rmsSum = 0.0;

    for (int k = 0; k < 2; ++k)
    {
        m_runMax[k] = 0.0;
        m_segStart[k] = 0;
        m_rising[k] = false;
        m_prevLevel[k] = 0.0;
    }
}

CDSP::Meters CDSP::takeMeters()
{
    const Meters meters{m_inputPeak, m_maxReduction};
    m_inputPeak = 0.0;
    m_maxReduction = 0.0;
    return meters;
}

void CDSP::setRate(double rate)
{
    m_rate = rate;

    // A fractional rate can make the window one longer than the ring.
    m_rmsWindow = std::min((int)(0.3 * rate), (int)m_rms.size());
    m_rmsWindowLength = m_rmsWindow;
    m_rmsWindowWithMargin = m_rmsWindowLength * (1.0 + 0x1p-40);

    // Attack coefficients by stored stretch length (the stretch plus one sample), each from
    // the per-call formula, so the table gives the same bits. The attack lasts at most
    // 1.25 ms; the time never falls as the length grows, so every length past the first one
    // that reaches the cap gets the capped coefficient.
    const auto lengths = m_attackByLength.size();
    size_t length = 0;

    for (; length < lengths; ++length)
    {
        const double t = (double)length * 1000.0 / rate + 1e-9;

        if (t > maxAttackMs)
            break;

        m_attackByLength[length] = coefficientForTime(t, rate);
    }

    std::fill(m_attackByLength.begin() + (long)length, m_attackByLength.end(),
              coefficientForTime(maxAttackMs, rate));
}

double CDSP::rmsOverLevel(double louder) const
{
    // The ratio q = RMS / level; above 1 it leaves the release as it is. Clearly above 1 it is
    // given as infinity, with no square root: the roundings of sum / W, the root and the
    // quotient (and of this test's own three products) move q by well under 2^-50, far inside
    // the margin of 2^-40.
    const double level = louder + 1e-9;

    if (m_rmsSum > m_rmsWindowWithMargin * level * level)
        return std::numeric_limits<double>::infinity();

    return std::sqrt(m_rmsSum / m_rmsWindowLength) / level;
}

double CDSP::steadyReleaseCoefficient(double releaseMs, double rate)
{
    // An unshortened release time only changes with the softness.
    if (!sameBits(releaseMs, m_releaseMs) || !sameBits(rate, m_releaseRate))
    {
        m_releaseMs = releaseMs;
        m_releaseRate = rate;
        m_release = coefficientForTime(releaseMs, rate);
    }

    return m_release;
}

double CDSP::reduction(int k, double heldLevel)
{
    // The hold ring repeats a stretch's maximum, so the reduction is mostly the last one (equal
    // levels have equal bits, but for ±0, which both ask for +0).
    if (heldLevel == m_heldLevel[k])
        return m_heldReduction[k];

    m_heldLevel[k] = heldLevel;

    // At or below full scale the hard knee asks for nothing: min(G, 0) - G is +0 for every
    // G <= 0, and a level below 1e-8 is given +0 outright.
    if (heldLevel <= 1.0)
        return m_heldReduction[k] = 0.0;

    const double G = 20.0 * std::log10(heldLevel);
    return m_heldReduction[k] = std::min(G, 0.0) - G;
}

double CDSP::envelopeGain(int k)
{
    // Equal envelopes have equal bits, but for ±0, whose gain is exactly 1 either way. An
    // envelope is mostly unchanged, or for the second channel the first channel's.
    const double envelope = m_envelope[k];

    if (envelope == m_gainEnvelope[k])
        return m_gain[k];

    if (k == 1 && envelope == m_gainEnvelope[0])
        return m_gain[0];

    m_gainEnvelope[k] = envelope;
    m_gain[k] = std::pow(10.0, envelope / 20.0);
    return m_gain[k];
}

void CDSP::DoProcess(double in1, double in2, double* out1, double* out2, double rate, double main,
                     double softness, double output, bool monitor, bool autoSoftness, bool truePeak,
                     bool mono, int lookAhead, int lookAheadOversampled)
{
    // True-peak mode runs at the oversampled rate with a ring length of its own.
    const int L = truePeak ? lookAheadOversampled : lookAhead;
    m_length = L;

    // A change of mode restarts positions and running values; rings and envelopes carry on.
    if (truePeak != m_lastTruePeak)
    {
        m_lastTruePeak = truePeak;
        restartRunningValues();
    }

    if (!sameBits(rate, m_rate))
        setRate(rate);

    // The gains are worked out again only when their settings change. Monitor divides the
    // input gain out instead of applying the output trim.
    if (!sameBits(main, m_inGainMain))
    {
        m_inGainMain = main;
        m_inGain = gainForDecibels(18.0 * main);
    }

    if (!monitor && !sameBits(output, m_outGainOutput))
    {
        m_outGainOutput = output;
        m_outGain = gainForDecibels((1.0 - output) * -20.0);
    }

    // The raw input of L calls ago leaves its delay line for the input meter. (The inputs are
    // stored and the meters taken early, so that little is kept across the calls of exp and pow.)
    const int i = m_pos;
    m_pos = advance(m_pos, L);
    m_inputPeak = runningMax(runningMax(m_inputPeak, std::fabs(m_inputDelay[0][(size_t)i])),
                             std::fabs(m_inputDelay[1][(size_t)i]));
    m_inputDelay[0][(size_t)i] = in1;
    m_inputDelay[1][(size_t)i] = in2;

    // The gained input of L calls ago is the sample limited now; the new input takes its place.
    const double delayed[2] = {m_delay[0][(size_t)i], m_delay[1][(size_t)i]};
    m_delay[0][(size_t)i] = in1 * m_inGain;
    m_delay[1][(size_t)i] = in2 * m_inGain;
    const double louder = larger(std::fabs(delayed[0]), std::fabs(delayed[1]));

    // 300 ms RMS window of the louder delayed channel, as a running sum of squares.
    m_rmsSum = larger(0.0, m_rmsSum - m_rms[(size_t)m_rmsPos]);
    m_rmsSum += louder * louder;
    m_rms[(size_t)m_rmsPos] = louder * louder;
    m_rmsPos = advance(m_rmsPos, m_rmsWindow);

    // Hard knee at 0 dBFS on the held level; the channels are linked by the larger reduction.
    const double target = smaller(reduction(0, larger(m_hold[0][(size_t)i], std::fabs(delayed[0]))),
                                  reduction(1, larger(m_hold[1][(size_t)i], std::fabs(delayed[1]))));

    // The reduction meter takes the requested reduction, before smoothing.
    m_maxReduction = runningMax(m_maxReduction, -target);

    // Envelopes fall towards the target at the attack speed of the stretch being limited and
    // rise back at the release speed.
    const bool attacking[2] = {m_envelope[0] > target, m_envelope[1] > target};
    const double base = 330.0 * softness + 0.1;
    double release = 1.0;

    if (!autoSoftness)
    {
        release = steadyReleaseCoefficient(base + 0.1, rate);
    }
    else if (!attacking[0] || !attacking[1])
    {
        // Auto Softness Control shortens the release by the ratio q of RMS to level. A shortened
        // time practically never repeats, so its coefficient is worked out afresh.
        const double q = rmsOverLevel(louder);
        const double releaseMs = q > 1.0 ? base : 1.0 + (base - 1.0) * q;

        // An envelope already at its target stays there: r * ±0 is that same zero for the
        // finite r of a positive release time at a positive rate, and so is 1 * ±0.
        const bool moving = (!attacking[0] && m_envelope[0] - target != 0.0) ||
                            (!attacking[1] && m_envelope[1] - target != 0.0);

        if (moving || !(releaseMs > 0.0 && rate > 0.0))
            release = q > 1.0 ? steadyReleaseCoefficient(base, rate) : coefficientForTime(releaseMs, rate);
    }

    for (int k = 0; k < 2; ++k)
    {
        const double coefficient =
            attacking[k] ? m_attackByLength[(size_t)m_attackLength[k][(size_t)i]] : release;
        m_envelope[k] = coefficient * (m_envelope[k] - target) + target;

        // A release towards 0 ends on the smallest subnormal, which a coefficient above one half
        // rounds back to itself: left there, every later step would run on subnormal numbers, at
        // many times the cost of normal ones. Such an envelope gives a gain of exactly 1, and the
        // knee asks for 0 or for at least 1.9e-15 dB, against which it subtracts as 0 does: made 0,
        // it changes no output bit and no meter.
        if (std::fabs(m_envelope[k]) < std::numeric_limits<double>::min())
            m_envelope[k] = 0.0;
    }

    // The new input enters the peak bookkeeping.
    trackPeaks(0, i);
    trackPeaks(1, i);

    // Limiting, with a clip at full scale for what the envelope leaves over. Each channel is
    // written out as soon as it is known, so that little is held across the calls of pow.
    const double y1 = std::clamp(delayed[0] * envelopeGain(0), -1.0, 1.0);
    *out1 = monitor ? y1 / m_inGain : y1 * m_outGain;

    if (!mono)
    {
        const double y2 = std::clamp(delayed[1] * envelopeGain(1), -1.0, 1.0);
        *out2 = monitor ? y2 / m_inGain : y2 * m_outGain;
    }
}

// The sample just written at `i` goes into the channel's current stretch.
void CDSP::trackPeaks(int k, int i)
{
    const double sample = m_delay[k][(size_t)i];
    const double level = std::fabs(sample);
    m_runMax[k] = runningMax(m_runMax[k], level);

    // A near-silent sample starts a new stretch.
    if (level < 1e-9)
        m_segStart[k] = i;

    // A peak has been passed when the level falls after having risen or stayed level; a fall
    // (or a NaN) clears the rising flag, as the stretch ends there.
    const bool rises = level >= m_prevLevel[k];
    const bool peak = m_rising[k] && !rises;
    m_rising[k] = rises;
    m_prevLevel[k] = level;
    m_hold[k][(size_t)i] = sample;

    if (peak)
        endStretch(k, i);
}

// Writes the stretch's maximum and length over every position from its start to `i`.
void CDSP::endStretch(int k, int i)
{
    const int S = m_segStart[k];
    const int L = m_length;
    const double level = m_runMax[k];
    auto* hold = m_hold[k].data();
    auto* attackLength = m_attackLength[k].data();

    if (S <= i)
    {
        const int length = (i - S + 1) + 1;
        std::fill(hold + S, hold + i + 1, level);
        std::fill(attackLength + S, attackLength + i + 1, length);
    }
    else if (S > i + 1)
    {
        // The stretch wraps round the end of the ring.
        const int length = ((L - S) + (i + 1)) + 1;
        std::fill(hold + S, hold + L, level);
        std::fill(attackLength + S, attackLength + L, length);
        std::fill(hold, hold + i + 1, level);
        std::fill(attackLength, attackLength + i + 1, length);
    }

    m_segStart[k] = i + 1;
    m_runMax[k] = 0.0;
}
