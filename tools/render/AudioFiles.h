#pragma once

// Reading the input files, and writing the output safely: into a temporary file beside the
// target that takes the target's place only once it is complete.

#include "CommandLine.h"
#include "OutputFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace korvane::render
{
// How an output file is written.
struct OutputFormat
{
    juce::AudioFormat* format = nullptr;
    int bits = 24;
    bool isFloat = false;
    bool dither = false; // TPDF, on 16-bit output only

    juce::String describe() const; // "16-bit WAV", "32-bit float WAV"
};

// The depth an input file holds its samples in, as an output would keep it: 8-bit audio as
// 16, 32-bit integers as float.
BitDepth depthOf(const juce::AudioFormatReader& input);

// WAV, AIFF and FLAC, by file extension.
class AudioFiles
{
public:
    AudioFiles();

    // Opens a mono or stereo input by its contents; throws
    // ToolError for anything else. The reader's length is what the file really holds; lines
    // the user should read (a header that disagrees with the data, metadata dropped) go to
    // `warnings`.
    std::unique_ptr<juce::AudioFormatReader> openInput(const juce::File& file,
                                                       juce::StringArray* warnings = nullptr);

    // openInput for the check of every input before any work starts: the warnings go to stderr,
    // one line each ("korvane-render: warning: ..."), and to `warnings` for the report.
    std::unique_ptr<juce::AudioFormatReader> checkInput(const juce::File& file, juce::StringArray& warnings);

    // The format of the output file from its extension, the bit depth from the request or
    // else from the input (the nearest one the format writes). Throws ToolError when the
    // format is unknown or cannot write the requested depth.
    OutputFormat chooseOutput(const juce::File& target, BitDepth requested, BitDepth inputDepth, bool dither);

    // The format that reads or writes files with this name, if any.
    juce::AudioFormat* formatFor(const juce::File& file);

private:
    juce::AudioFormatManager formats;
};

// Rounds samples to an integer output's grid, adding TPDF dither of one step either way when
// asked; the noise is the same for the same file on every run.
class Quantiser
{
public:
    Quantiser(int bits, bool dither, int numChannels);

    // Returns the step number of the sample, and replaces the sample by the value it stands for.
    int quantise(float& sample, int channel);

private:
    double scale;
    bool dither;
    std::vector<juce::Random> noise; // one generator per channel
};

// An output file under construction. Nothing appears at the target until commit(); a writer
// destroyed without commit() removes its temporary file.
class OutputWriter
{
public:
    OutputWriter(const juce::File& target, const OutputFormat& format, double sampleRate, int numChannels,
                 const juce::StringPairArray& metadata = {});

    // Writes the samples as the file will hold them, and leaves them in the buffer that way
    // (rounded and dithered for integer formats), so that they can be measured as written.
    void write(juce::AudioBuffer<float>& buffer, int start, int numSamples);

    // `tagSource`, when given, lends its FLAC tags to a FLAC output.
    void commit(const juce::File& tagSource = {});

private:
    juce::File target;
    TemporaryOutput output; // outlives the writer, which writes into it to the end
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool isFloat;
    std::optional<Quantiser> quantiser;
    std::vector<std::vector<int>> integers;
};

// Fails unless the target's folder exists.
void checkOutputFolder(const juce::File& target);

// Whether the limiter runs at this rate: it needs a look-ahead of at least one sample (30 ms
// rounds to none below 50/3 Hz) and refuses rates above 1536000 Hz, passing audio untouched.
bool limiterRunsAt(double sampleRate);

// Throws ToolError, naming the input, unless the limiter runs at its rate.
void checkLimiterRuns(const juce::File& input, double rate);
} // namespace korvane::render
