/*
 * Gives tests direct access to the limiter core's internal state: its ring length, write position
 * and RMS window size, and each channel's envelope, delay, hold and attack-length buffers. Only
 * the envelope comes back as a writable reference, so a test can set it by hand mid-release; all
 * the rest is read-only.
 */
#pragma once

#include "DSP.h"

#include <cstddef>
#include <vector>

// The limiter core's running state, for tests that look inside it.
struct CDSPTestAccess
{
    static int length(const CDSP& core) { return core.m_length; }
    static int position(const CDSP& core) { return core.m_pos; }
    static std::size_t rmsCapacity(const CDSP& core) { return core.m_rms.size(); }
    static double& envelope(CDSP& core, int channel) { return core.m_envelope[channel]; }
    static const std::vector<double>& delay(const CDSP& core, int channel) { return core.m_delay[channel]; }
    static const std::vector<double>& hold(const CDSP& core, int channel) { return core.m_hold[channel]; }
    static const std::vector<int>& attackLength(const CDSP& core, int channel)
    {
        return core.m_attackLength[channel];
    }
};
