#pragma once

// The saved state block: the magic "VC2!", a 32-bit little-endian length, UTF-8 XML text holding
// one settings element, and a zero byte. Reading it never hands outside bytes to the framework's
// XML parser, which reads past its buffer, loops or recurses without end on malformed text;
// the text is read with expat instead, strictly, and refused whole when anything is wrong.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace korvane
{
inline constexpr juce::uint32 stateBlockMagic = 0x21324356; // "VC2!" in little-endian order
inline constexpr const char* stateTag = "MYPLUGINSETTINGS";

// The attributes of a block's settings element, in document order, as the text gave them
// (entities resolved).
struct StateSettings
{
    std::vector<std::pair<juce::String, juce::String>> attributes;

    // The text of the attribute of exactly this name, or nothing when the element lacks it.
    std::optional<juce::String> find(juce::StringRef name) const;
};

// Reads a state block, or gives nothing when it is not one. A block is accepted when it is at
// least 9 bytes long, starts with the magic, has a length field above 0, and its text (at most
// length bytes and at most what follows the header, up to the first zero byte) is well-formed
// UTF-8 XML without a document type declaration whose root element carries the settings tag,
// compared without regard to case.
std::optional<StateSettings> readStateBlock(const void* data, size_t size);

// An attribute text as a number, read as the framework reads decimals: white space skipped, sign,
// digits, point and exponent as far as they go, 0 when there is no number, NaN for the word nan.
double readStateNumber(const juce::String& text);

// An attribute text as a flag: on when its first character after white space is 1, t, y, T or Y.
bool readStateFlag(const juce::String& text);
} // namespace korvane
