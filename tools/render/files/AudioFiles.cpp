#include "AudioFiles.h"

#include "Decoding.h"
#include "Encoding.h"
#include "FlacTags.h"
#include "Metadata.h"
#include "OutputFiles.h"

#include <cmath>

namespace korvane::render::files
{
namespace
{
// What cannot be opened as a file at all.
void checkReadable(const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (file.isDirectory())
        throw ToolError(path + " is a folder, not an audio file");

    if (!file.existsAsFile())
        throw ToolError(path + " does not exist");

    if (!file.hasReadAccess())
        throw ToolError("cannot read " + path + ": permission denied");
}

InputAudio decodeFile(const juce::File& file, Decoding what, const std::function<void(double)>& fractionDone)
{
    checkReadable(file);
    FileSource source(file);
    auto audio = decode(source, file.getFullPathName(), what, fractionDone);
    audio.info.file = file;
    return audio;
}
} // namespace

InputInfo probeInput(const juce::File& file)
{
    return decodeFile(file, Decoding::probe, {}).info;
}

InputAudio readInput(const juce::File& file, const std::function<void(double)>& fractionDone)
{
    return decodeFile(file, Decoding::read, fractionDone);
}

OutputFormat chooseOutput(const juce::File& target, BitDepth requested, BitDepth inputDepth, bool dither)
{
    OutputFormat output;

    if (target.hasFileExtension("wav;bwf"))
        output.container = Container::wav;
    else if (target.hasFileExtension("aif;aiff"))
        output.container = Container::aiff;
    else if (target.hasFileExtension("flac"))
        output.container = Container::flac;
    else
        throw ToolError("cannot write " + target.getFullPathName() +
                        ": the output must end in .wav, .aif, .aiff or .flac");

    // Only WAV holds floating point; without a request the input's depth stays, or the deepest
    // integer one the format has.
    const bool holdsFloat = output.container == Container::wav;
    auto depth = requested;

    if (depth == BitDepth::asInput)
        depth = inputDepth == BitDepth::float32 && !holdsFloat ? BitDepth::int24 : inputDepth;

    if (depth == BitDepth::float32 && !holdsFloat)
        throw ToolError(containerName(output.container) + " cannot hold 32-bit float samples: " +
                        target.getFileName() + " needs --bits 16 or 24");

    output.isFloat = depth == BitDepth::float32;
    output.bits = depth == BitDepth::int16 ? 16 : depth == BitDepth::int24 ? 24 : 32;
    output.dither = dither && output.bits == 16;
    return output;
}

Quantiser::Quantiser(const OutputFormat& format, int numChannels)
    : scale(std::ldexp(1.0, format.bits - 1)), active(!format.isFloat), dither(format.dither)
{
    for (int channel = 0; channel < numChannels; ++channel)
        noise.emplace_back(0x4b6f7276 + channel);
}

void Quantiser::round(juce::AudioBuffer<float>& samples, int start, int numSamples)
{
    if (!active)
        return;

    const int numChannels = juce::jmin(samples.getNumChannels(), (int)noise.size());

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& random = noise[(size_t)channel];
        float* values = samples.getWritePointer(channel, start);

        for (int i = 0; i < numSamples; ++i)
        {
            double scaled = std::isfinite(values[i]) ? (double)values[i] * scale : 0.0;

            if (dither)
                scaled += random.nextDouble() - random.nextDouble(); // triangular, -1 to +1 step

            values[i] = (float)(juce::jlimit(-scale, scale - 1.0, std::round(scaled)) / scale);
        }
    }
}

void checkOutputFolder(const juce::File& target)
{
    const auto folder = target.getParentDirectory();

    if (!folder.isDirectory())
        throw ToolError("cannot write " + target.getFullPathName() + ": the folder " +
                        folder.getFullPathName() + " does not exist");
}

void writeOutput(const juce::File& target, const OutputFormat& format, double sampleRate,
                 const juce::AudioBuffer<float>& samples, const Metadata* metadata,
                 const juce::File& tagSource)
{
    checkOutputFolder(target);
    TemporaryOutput output(target);

    try
    {
        const auto stream = output.createStream();
        encode(*stream, target.getFullPathName(), format, sampleRate, samples, metadata);
    }
    catch (const ToolError&)
    {
        output.checkWrites(); // the system's reason, a full disk say, when a write failed
        throw;
    }

    output.close();

    if (tagSource != juce::File() && format.container == Container::flac)
        copyFlacTags(tagSource, output.temporaryFile(), target);

    output.commit();
}
} // namespace korvane::render::files
