#pragma once

// Audio files in and out. An input is checked first (probeInput, for planning a run before any
// work starts), then decoded whole into memory once (readInput). An output is rounded to its
// format's grid (and dithered) by a Quantiser first, so that what is measured is what the file
// holds, then written atomically: the target is replaced whole or left as it was.

#include "ToolError.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace korvane::render::files
{
enum class BitDepth
{
    asInput,
    int16,
    int24,
    float32
};

enum class Container
{
    wav,
    aiff,
    flac
};

// How an output file is written.
struct OutputFormat
{
    Container container = Container::wav;
    int bits = 24;
    bool isFloat = false;
    bool dither = false; // TPDF, on 16-bit output only

    juce::String describe() const; // "16-bit WAV", "32-bit float WAV"
};

// A source that went through a lossy codec before it reached us.
struct LossySource
{
    juce::String codec; // "MP3", "AAC", "Opus", "Vorbis"
    int bitrateKbps = 0;
};

// What an input is, known before it is decoded.
struct InputInfo
{
    juce::File file;
    juce::String formatName; // "WAV", "AIFF", "FLAC", ...
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 numFrames = 0;        // what the file really holds
    BitDepth depth = BitDepth::int24; // as an output would keep it
    std::optional<LossySource> lossy;
    juce::StringArray warnings; // a header that disagrees with the data, metadata dropped
};

// What an input carries on to its output (tags, markers, broadcast chunks); defined with the
// reader that fills it.
struct Metadata;

struct InputAudio
{
    InputInfo info;
    juce::AudioBuffer<float> samples;
    std::shared_ptr<const Metadata> metadata;
};

// Throws ToolError naming the file when it cannot be read faithfully: missing, a folder, not
// readable, not audio, damaged, an encoding the tool does not read, more than two channels, or
// no audio frames at all.
InputInfo probeInput(const juce::File& file);

// Decodes the whole input. `fractionDone` hears how far it has come, 0 to 1.
InputAudio readInput(const juce::File& file, const std::function<void(double)>& fractionDone = {});

// The format of an output from its extension, the depth from the request or else from the
// input (the nearest one the format holds). Throws ToolError when the extension is not a
// format the tool writes or the format cannot hold the depth.
OutputFormat chooseOutput(const juce::File& target, BitDepth requested, BitDepth inputDepth, bool dither);

// Rounds samples to an integer output's grid, adding TPDF dither of one step either way when
// asked; the noise is the same for the same audio on every run. Pieces handed over in order come
// out as the whole would. Float outputs pass unchanged.
class Quantiser
{
public:
    Quantiser(const OutputFormat& format, int numChannels);

    void round(juce::AudioBuffer<float>& samples, int start, int numSamples);

private:
    double scale;
    bool active, dither;
    std::vector<juce::Random> noise; // one generator per channel
};

class TemporaryOutput;

// An output file under construction. Its temporary file beside the target is made at once, so
// that a run that cannot write fails before it renders, and a run stopped by a signal leaves
// nothing behind; nothing appears at the target until commit().
class OutputFile
{
public:
    OutputFile(const juce::File& target, const OutputFormat& format, double sampleRate, int numChannels);
    ~OutputFile();

    // Writes samples that a Quantiser for this format has already rounded (so that what was
    // measured is what the file holds; the conversion to the file's integers is then exact).
    // `metadata` (from the input) goes along where the format can hold it.
    void write(const juce::AudioBuffer<float>& samples, const Metadata* metadata = nullptr);

    // Completes the file and puts it in the target's place; `tagSource`, when given, lends its
    // FLAC tags to a FLAC output.
    void commit(const juce::File& tagSource = {});

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

private:
    juce::File target;
    OutputFormat format;
    double sampleRate;
    int numChannels;
    std::unique_ptr<TemporaryOutput> output;
};

// Fails unless the target's folder exists.
void checkOutputFolder(const juce::File& target);
} // namespace korvane::render::files
