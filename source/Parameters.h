#pragma once

// Korvane's seven parameters, once: what hosts see of each (ID, name, order, default, range and
// step) and how a continuous one reads to a user. The processor creates its parameters from this
// table, the editor binds and shows them through it, and command-line tools name and convert
// their settings with it. Plain C++ without the framework, so that the tools can use it too.

namespace korvane::parameters
{
// A continuous value of 0 to 1 read as a quantity from `atZero` to `atOne`, in a straight line.
// Plain arithmetic in the caller's precision: the editor's displays work in single precision.
struct Scale
{
    double atZero, atOne;
    const char* unit;

    template <typename Number> constexpr Number fromValue(Number value) const
    {
        return value * Number(atOne - atZero) + Number(atZero);
    }

    template <typename Number> constexpr Number toValue(Number quantity) const
    {
        return (quantity - Number(atZero)) / Number(atOne - atZero);
    }
};

inline constexpr Scale percent{0.0, 100.0, "%"};

enum class Kind
{
    onOff,
    continuous
};

struct Parameter
{
    const char* id;   // the host's key for it, and its attribute in the saved state
    const char* name; // the host's name for it, and the component name of its editor control
    Kind kind;
    // As decimals; the framework keeps parameter values in single precision, while the editor's
    // sliders step in double precision.
    double defaultValue; // a switch: 1 for on, 0 for off
    double minimum, maximum, step;
    Scale shown; // what a continuous value reads as; nothing for a switch
};

// A switch counts as on from half way up.
constexpr bool isOn(double value)
{
    return value >= 0.5;
}

// In the order hosts list them. Every continuous value keeps 0 to 1 as its plain range too, so
// that host, editor, saved state and limiter exchange the same number.
inline constexpr Parameter all[] = {
    {"dbEnable", "Enable", Kind::onOff, 1.0, 0.0, 1.0, 1.0, {}},
    {"dbMain", "Level", Kind::continuous, 0.0, 0.0, 1.0, 0.001, {0.0, 18.0, "dB"}},
    {"dbSoftness", "Softness", Kind::continuous, 0.0, 0.0, 1.0, 0.001, percent},
    {"dbOutput", "Output", Kind::continuous, 0.995, 0.0, 1.0, 0.001, {-20.0, 0.0, "dB"}},
    {"dbASC", "Auto Softness Control", Kind::onOff, 0.0, 0.0, 1.0, 1.0, {}},
    {"dbMonitor", "Monitor", Kind::onOff, 0.0, 0.0, 1.0, 1.0, {}},
    {"dbTP", "TruePeak", Kind::onOff, 0.0, 0.0, 1.0, 1.0, {}},
};

inline constexpr const Parameter& enable = all[0];
inline constexpr const Parameter& level = all[1]; // input gain, 0 to +18 dB
inline constexpr const Parameter& softness = all[2];
inline constexpr const Parameter& output = all[3]; // output trim, -20 to 0 dB
inline constexpr const Parameter& autoSoftness = all[4];
inline constexpr const Parameter& monitor = all[5];
inline constexpr const Parameter& truePeak = all[6];

// The position of a parameter in the host's list.
constexpr int indexOf(const Parameter& parameter)
{
    return (int)(&parameter - all);
}
} // namespace korvane::parameters
