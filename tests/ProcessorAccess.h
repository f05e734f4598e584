/*
 * Static accessors that hand tests the processor's oversampling ratio, its look-ahead lengths in
 * base and oversampled samples, its limiter core and the per-host rule for reporting latency on
 * prepare, each read straight from the processor.
 */
#pragma once

#include "PluginProcessor.h"

// The processor's engine state, for tests that look inside it.
struct ProcessorTestAccess
{
    static int oversamplingRatio(const KorvaneAudioProcessor& processor)
    {
        return processor.oversamplingRatio;
    }
    static int lookAheadSamples(const KorvaneAudioProcessor& processor) { return processor.lookAheadSamples; }
    static int lookAheadSamplesOversampled(const KorvaneAudioProcessor& processor)
    {
        return processor.lookAheadSamplesOversampled;
    }
    // Dereferences limiterCore, so the processor must hold a core when this is called.
    static CDSP& core(KorvaneAudioProcessor& processor) { return *processor.limiterCore; }
    static bool reportsLatencyOnPrepare(juce::PluginHostType::HostType host)
    {
        return KorvaneAudioProcessor::reportsLatencyOnPrepare(host);
    }
};
