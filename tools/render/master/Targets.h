#pragma once

// Delivery targets: an integrated loudness under a true-peak ceiling, and the presets for the
// usual deliveries.

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace korvane::render::master
{
struct Preset
{
    const char* name;
    double lufs, ceilingDbtp;
};

// streaming -14/-1, podcast -16/-1, broadcast -23/-1 (EBU R 128), club -8/-0.3.
const std::vector<Preset>& presets();

const Preset* findPreset(const juce::String& name);

// The ceiling a loudness target gets when none is given.
constexpr double defaultCeilingDbtp = -1.0;

struct TargetRequest
{
    std::optional<double> lufs, ceilingDbtp;
    juce::String preset;      // as named, for the report
    bool truePeakMode = true; // off with --no-true-peak

    bool isSet() const { return lufs.has_value() || ceilingDbtp.has_value(); }

    // With a loudness target the ceiling always has a value.
    double ceiling() const { return ceilingDbtp.value_or(defaultCeilingDbtp); }
};
} // namespace korvane::render::master
