#pragma once

// The lossy codecs a master is checked through, as the streaming services encode it, and the
// --codecs list that chooses them.

#include "ToolError.h"

#include <vector>

namespace korvane::render::codecs
{
enum class Codec
{
    aac,
    mp3,
    opus,
    vorbis
};

// A codec at a bitrate.
struct CodecChoice
{
    Codec codec = Codec::aac;
    int kbps = 256;

    bool operator==(const CodecChoice& other) const { return codec == other.codec && kbps == other.kbps; }
};

// "aac", "mp3", "opus", "vorbis": as the list names them.
juce::String nameOf(Codec codec);

// The large services' top qualities: aac 256, mp3 320, opus 160, vorbis 320 kb/s.
int defaultKbps(Codec codec);

// Every codec at its default bitrate, in the order above.
std::vector<CodecChoice> defaultChoices();

// "aac:256"
juce::String describe(const CodecChoice& choice);

// Reads a --codecs list: entries joined by commas, each a codec's name, optionally with ":KBPS"
// ("aac,opus:128"), or "none" alone for an empty list. The order is kept. Throws ToolError with
// exit code usageError, naming the fault, for anything else.
std::vector<CodecChoice> parseCodecList(const juce::String& text);
} // namespace korvane::render::codecs
