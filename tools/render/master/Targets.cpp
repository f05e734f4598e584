/*
 * Holds the fixed table of delivery presets and finds one by exact name, returning null when none
 * matches.
 */
#include "master/Targets.h"

namespace korvane::render::master
{
const std::vector<Preset>& presets()
{
    // Built once on first call, so returned pointers stay valid for the program's life.
    static const std::vector<Preset> table{
        {"streaming", -14.0, -1.0},
        {"podcast", -16.0, -1.0},
        {"broadcast", -23.0, -1.0},
        {"club", -8.0, -0.3},
    };
    return table;
}

const Preset* findPreset(const juce::String& name)
{
    for (const auto& preset : presets())
        if (name == preset.name)
            return &preset;

    return nullptr;
}
} // namespace korvane::render::master
