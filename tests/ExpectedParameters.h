#pragma once

// The seven parameters as a host lists them: ID, name, default and the host's text for it.
namespace korvane::test
{
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float defaultValue;
    const char* text;
};

inline constexpr ExpectedParameter expectedParameters[] = {
    {"dbEnable", "Enable", 1.0f, "On"},
    {"dbMain", "Level", 0.0f, "0.00"},
    {"dbSoftness", "Softness", 0.0f, "0.00"},
    {"dbOutput", "Output", 0.995f, "1.00"},
    {"dbASC", "Auto Softness Control", 0.0f, "Off"},
    {"dbMonitor", "Monitor", 0.0f, "Off"},
    {"dbTP", "TruePeak", 0.0f, "Off"},
};
} // namespace korvane::test
