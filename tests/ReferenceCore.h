#pragma once

#include <vector>

// The limiter core in its first, literal form: every coefficient, gain and logarithm is
// computed afresh on every call. The production core (CDSP) must give the same bits for
// every output sample and meter value; tests and benchmarks hold it against this one.
//
// The gained signal of each channel is cut into stretches that end just after a local
// maximum; when a stretch ends, its highest magnitude is written back over the whole
// stretch in a hold ring. The rings are read one look-ahead length later, so every output
// sample meets a gain computer that already knows the loudest sample of its stretch.
class ReferenceCore
{
public:
    ReferenceCore() = default;

    // Sizes the look-ahead rings for `capacity` samples and, when `oversampledRate` is not 0,
    // the RMS ring for 300 ms at that rate; clears every ring, envelope and meter accumulator.
    void prepare(int capacity, int oversampledRate);

    // One sample of both channels. `out1` and `out2` may point at the inputs' own samples.
    void DoProcess(double in1, double in2, double* out1, double* out2, double rate, double main,
                   double softness, double output, bool monitor, bool autoSoftness, bool truePeak, bool mono,
                   int lookAhead, int lookAheadOversampled);

    int m_length = 0;

    std::vector<double> m_delay[2];        // gained input, delayed by the look-ahead
    std::vector<double> m_inputDelay[2];   // raw input, delayed alike for the input meter
    std::vector<double> m_hold[2];         // stretch maximum, or the signed sample itself
    std::vector<double> m_attackLength[2]; // length of the stretch that filled a position, plus 1
    std::vector<double> m_rms;             // squared levels of the 300 ms RMS window

    int m_pos = 0;
    int m_rmsPos = 0;
    double m_rmsSum = 0.0;

    double m_runMax[2] = {0.0, 0.0};
    int m_segStart[2] = {0, 0};
    bool m_rising[2] = {false, false};
    double m_prevLevel[2] = {0.0, 0.0};
    double m_envelope[2] = {0.0, 0.0}; // smoothed gain in dB, 0 is no reduction

    bool m_lastTruePeak = false;

    // Meter accumulators, read and zeroed by the owner once per block.
    double m_inputPeak = 0.0;
    double m_maxReduction = 0.0;

private:
    void endStretch(int channel, int position);
};
