#include "ReferenceCore.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double ln10 = 2.302585092994046;
constexpr double ln100 = 4.605170185988091; // an envelope covers 99 % of its way in the given time

int advance(int position, int limit)
{
    return position + 1 < limit ? position + 1 : 0;
}
} // namespace

void ReferenceCore::prepare(int capacity, int oversampledRate)
{
    m_inputPeak = 0.0;
    m_maxReduction = 0.0;
    m_length = capacity;

    for (int k = 0; k < 2; ++k)
    {
        m_delay[k].assign((size_t)capacity, 0.0);
        m_inputDelay[k].assign((size_t)capacity, 0.0);
        m_hold[k].assign((size_t)capacity, 0.0);
        m_attackLength[k].assign((size_t)capacity, 0.0);
    }

    m_pos = 0;
    m_rmsPos = 0;
    m_rmsSum = 0.0;

    for (int k = 0; k < 2; ++k)
    {
        m_runMax[k] = 0.0;
        m_segStart[k] = 0;
        m_rising[k] = false;
        m_prevLevel[k] = 0.0;
        m_envelope[k] = 0.0;
    }

    if (oversampledRate != 0)
        m_rms.assign((size_t)(0.3 * oversampledRate), 0.0);
}

void ReferenceCore::DoProcess(double in1, double in2, double* out1, double* out2, double rate, double main,
                              double softness, double output, bool monitor, bool autoSoftness, bool truePeak,
                              bool mono, int lookAhead, int lookAheadOversampled)
{
    const double inGain = std::exp(18.0 * main / 20.0 * ln10);
    const double outGain = std::exp((1.0 - output) * -20.0 / 20.0 * ln10);

    // Ring length; a change of mode restarts positions and running values.
    const int L = truePeak ? lookAheadOversampled : lookAhead;
    m_length = L;

    if (truePeak != m_lastTruePeak)
    {
        m_lastTruePeak = truePeak;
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

    // Raw input of L calls ago, for the meter.
    const auto i = (size_t)m_pos;
    const double a1 = m_inputDelay[0][i];
    const double a2 = m_inputDelay[1][i];
    m_inputDelay[0][i] = in1;
    m_inputDelay[1][i] = in2;

    // Gained input of L calls ago.
    const double d1 = m_delay[0][i];
    const double d2 = m_delay[1][i];
    const double u = std::fmax(std::fabs(d1), std::fabs(d2));

    // 300 ms RMS window. A fractional rate can make the window one longer than the ring.
    const int W = std::min((int)(0.3 * rate), (int)m_rms.size());
    m_rmsSum = std::fmax(0.0, m_rmsSum - m_rms[(size_t)m_rmsPos]);
    m_rmsSum += u * u;
    m_rms[(size_t)m_rmsPos] = u * u;
    m_rmsPos = advance(m_rmsPos, W);

    // Release time in ms; Auto Softness Control shortens it by RMS over level.
    const double base = 330.0 * softness + 0.1;
    double release;

    if (autoSoftness)
    {
        const double q = std::sqrt(m_rmsSum / W) / (u + 1e-9);
        release = q > 1.0 ? base : 1.0 + (base - 1.0) * q;
    }
    else
    {
        release = base + 0.1;
    }

    // Coefficients; the attack time is the stretch length, capped at 1.25 ms.
    double attack[2];

    for (int k = 0; k < 2; ++k)
    {
        double t = m_attackLength[k][i] * 1000.0 / rate + 1e-9;

        if (t > 1.25)
            t = 1.25;

        attack[k] = std::exp(-ln100 / (t * rate * 0.001));
    }

    const double r = std::exp(-ln100 / (release * rate * 0.001));

    // Hard knee at 0 dBFS on the held level.
    const double delayed[2] = {d1, d2};
    double g[2];

    for (int k = 0; k < 2; ++k)
    {
        const double P = std::fmax(m_hold[k][i], std::fabs(delayed[k]));

        if (P < 1e-8)
        {
            g[k] = 0.0;
        }
        else
        {
            const double G = 20.0 * std::log10(P);
            g[k] = std::min(G, 0.0) - G;
        }
    }

    // Linked channels: the larger reduction wins.
    const double target = std::fmin(g[0], g[1]);

    // Envelopes.
    for (int k = 0; k < 2; ++k)
    {
        if (m_envelope[k] > target)
            m_envelope[k] = attack[k] * (m_envelope[k] - target) + target;
        else
            m_envelope[k] = r * (m_envelope[k] - target) + target;
    }

    // Limiting, with a clip for what the envelope leaves over.
    const double y1 = std::clamp(d1 * std::pow(10.0, m_envelope[0] / 20.0), -1.0, 1.0);
    const double y2 = mono ? 0.0 : std::clamp(d2 * std::pow(10.0, m_envelope[1] / 20.0), -1.0, 1.0);

    // New input into the look-ahead.
    m_delay[0][i] = in1 * inGain;
    m_delay[1][i] = in2 * inGain;

    // Peak bookkeeping on the magnitude just written.
    for (int k = 0; k < 2; ++k)
    {
        const double v = std::fabs(m_delay[k][i]);
        m_runMax[k] = std::fmax(m_runMax[k], v);

        if (v < 1e-9)
            m_segStart[k] = m_pos;

        bool peak = false;

        if (v >= m_prevLevel[k])
            m_rising[k] = true;
        else
            peak = m_rising[k];

        m_prevLevel[k] = v;
        m_hold[k][i] = m_delay[k][i];

        if (peak)
            endStretch(k, m_pos);
    }

    // Next position.
    m_pos = advance(m_pos, L);

    // Monitor divides the input gain out instead of applying the output trim.
    if (monitor)
    {
        *out1 = y1 / inGain;

        if (!mono)
            *out2 = y2 / inGain;
    }
    else
    {
        *out1 = y1 * outGain;

        if (!mono)
            *out2 = y2 * outGain;
    }

    // Meters: the requested reduction, before smoothing.
    m_inputPeak = std::fmax(m_inputPeak, std::fmax(std::fabs(a1), std::fabs(a2)));
    m_maxReduction = std::fmax(m_maxReduction, -target);
}

void ReferenceCore::endStretch(int k, int i)
{
    m_rising[k] = false;

    const int S = m_segStart[k];
    const int L = m_length;
    const double level = m_runMax[k];
    auto* hold = m_hold[k].data();
    auto* attackLength = m_attackLength[k].data();

    if (S <= i)
    {
        const double length = (double)(i - S + 1) + 1.0;
        std::fill(hold + S, hold + i + 1, level);
        std::fill(attackLength + S, attackLength + i + 1, length);
    }
    else if (S > i + 1)
    {
        // The stretch wraps round the end of the ring.
        const double length = (double)((L - S) + (i + 1)) + 1.0;
        std::fill(hold + S, hold + L, level);
        std::fill(attackLength + S, attackLength + L, length);
        std::fill(hold, hold + i + 1, level);
        std::fill(attackLength, attackLength + i + 1, length);
    }

    m_segStart[k] = i + 1;
    m_runMax[k] = 0.0;
}
