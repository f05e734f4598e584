#pragma once

#include <limits>
#include <vector>

// Look-ahead peak limiter for one channel pair, called once per sample.
//
// The gained signal of each channel is cut into stretches that end just after a local
// maximum; when a stretch ends, its highest magnitude is written back over the whole
// stretch in a hold ring. The rings are read one look-ahead length later, so every output
// sample meets a gain computer that already knows the loudest sample of its stretch.
//
// Every output sample and meter value has the same bits as when every gain, coefficient and
// logarithm is worked out afresh on each call: values are kept from call to call and work is
// skipped only where the result could not differ by a bit. The core is built without fused
// multiply-adds for the same reason.
class CDSP
{
public:
    CDSP() = default;

    // Sizes the look-ahead rings for `capacity` samples and, when `oversampledRate` is not 0,
    // the RMS ring for 300 ms at that rate; clears every ring, envelope and meter accumulator.
    void prepare(int capacity, int oversampledRate);

    // One sample of both channels. `out1` and `out2` may point at the inputs' own samples.
    void DoProcess(double in1, double in2, double* out1, double* out2, double rate, double main,
                   double softness, double output, bool monitor, bool autoSoftness, bool truePeak, bool mono,
                   int lookAhead, int lookAheadOversampled);

    struct Meters
    {
        double inputPeak;    // largest raw input magnitude that left the look-ahead, both channels
        double maxReduction; // largest requested gain reduction in dB, as a positive number
    };

    // The meter accumulators since the previous call, which starts them afresh.
    Meters takeMeters();

private:
    friend struct CDSPTestAccess; // tests look at the rings and envelopes through it

    void restartRunningValues();
    void setRate(double rate);
    double rmsOverLevel(double louder) const;
    double steadyReleaseCoefficient(double releaseMs, double rate);
    double reduction(int channel, double heldLevel);
    double envelopeGain(int channel);
    void trackPeaks(int channel, int position);
    void endStretch(int channel, int position);

    static constexpr double unset = std::numeric_limits<double>::quiet_NaN(); // equals nothing

    int m_length = 0; // ring length in use: the look-ahead of the current mode

    std::vector<double> m_delay[2];      // gained input, delayed by the look-ahead
    std::vector<double> m_inputDelay[2]; // raw input, delayed alike for the input meter
    std::vector<double> m_hold[2];       // stretch maximum, or the signed sample itself
    std::vector<int> m_attackLength[2];  // length of the stretch that filled a position, plus 1
    std::vector<double> m_rms;           // squared levels of the 300 ms RMS window

    int m_pos = 0;
    int m_rmsPos = 0;
    double m_rmsSum = 0.0;

    double m_runMax[2] = {0.0, 0.0};   // largest magnitude since the channel's last peak
    int m_segStart[2] = {0, 0};        // where the channel's current stretch begins
    bool m_rising[2] = {false, false}; // the magnitude has not fallen since the last peak
    double m_prevLevel[2] = {0.0, 0.0};
    double m_envelope[2] = {0.0, 0.0}; // smoothed gain in dB, 0 is no reduction

    bool m_lastTruePeak = false;

    double m_inputPeak = 0.0;
    double m_maxReduction = 0.0;

    // Values kept from earlier calls, each beside the argument it was worked out from.
    double m_inGainMain = unset, m_inGain = 0.0;
    double m_outGainOutput = unset, m_outGain = 0.0;
    double m_releaseMs = unset, m_releaseRate = unset, m_release = 0.0;
    double m_heldLevel[2] = {unset, unset}, m_heldReduction[2] = {0.0, 0.0};
    double m_gainEnvelope[2] = {unset, unset}, m_gain[2] = {0.0, 0.0};

    // Per sample rate: the RMS window and the attack coefficients by stretch length.
    double m_rate = unset;
    int m_rmsWindow = 0;
    double m_rmsWindowLength = 0.0, m_rmsWindowWithMargin = 0.0; // the same, as doubles
    std::vector<double> m_attackByLength;
};
