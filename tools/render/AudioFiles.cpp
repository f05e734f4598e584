/*
 * Handles the files around a render. AudioFiles registers WAV, AIFF and FLAC, opens and vets
 * inputs, and picks an output format and bit depth. OutputWriter then writes blocks into a
 * temporary output beside the target, rounding them through a Quantiser for integer formats.
 * commit finishes the header, copies FLAC tags when asked and commits the temporary output, so the
 * calls go: constructor, write for each block, then commit.
 */
#include "AudioFiles.h"

#include "FlacTags.h"
#include "InputFiles.h"

#include <cmath>
#include <iostream>

namespace korvane::render
{
juce::String OutputFormat::describe() const
{
    // Uses the format's name up to its first space, or "?" without a format; 24 integer bits and a
    // format named "WAV file" give "24-bit WAV".
    const auto name =
        format != nullptr ? format->getFormatName().upToFirstOccurrenceOf(" ", false, false) : "?";
    return juce::String(bits) + (isFloat ? "-bit float " : "-bit ") + name;
}

AudioFiles::AudioFiles()
{
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);
}

juce::AudioFormat* AudioFiles::formatFor(const juce::File& file)
{
    return formats.findFormatForFileExtension(file.getFileExtension());
}

bool limiterRunsAt(double sampleRate)
{
    // Needs round(0.03 * rate) of at least one. 17 Hz gives 0.51, which rounds to 1 and runs; 16
    // Hz gives 0.48 and is refused. NaN and infinities fail the first test.
    return std::isfinite(sampleRate) && sampleRate <= 1536000.0 &&
           std::round(30.0 * sampleRate / 1000.0) >= 1.0;
}

void checkLimiterRuns(const juce::File& input, double rate)
{
    if (limiterRunsAt(rate))
        return;

    // Whole rates print without decimals, and the 1e15 bound keeps the cast to int64 in range;
    // 16.5 prints as "16.500".
    const auto rateText = rate == std::floor(rate) && std::abs(rate) < 1.0e15
                              ? juce::String((juce::int64)rate)
                              : juce::String(rate, 3);
    throw ToolError("cannot master " + input.getFullPathName() + ": its sample rate of " + rateText +
                    " Hz is outside the 17 to 1536000 Hz the limiter runs at");
}

std::unique_ptr<juce::AudioFormatReader> AudioFiles::openInput(const juce::File& file,
                                                               juce::StringArray* warnings)
{
    const auto path = file.getFullPathName();

    // Checked before opening, in this order, so that the message names the real reason: a folder,
    // a missing file, then no read permission.
    if (file.isDirectory())
        throw ToolError(path + " is a folder, not an audio file");

    if (!file.existsAsFile())
        throw ToolError(path + " does not exist");

    if (!file.hasReadAccess())
        throw ToolError("cannot read " + path + ": permission denied");

    juce::StringArray notes;
    auto reader = openAudioStream(file.createInputStream(), path, notes);

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw ToolError(path + " has " + juce::String(reader->numChannels) +
                        " channels; only mono and stereo work");

    // Written as a negation so that a NaN rate fails too.
    if (!(reader->sampleRate > 0.0) || reader->lengthInSamples < 0)
        throw ToolError("cannot read " + path + ": its header is damaged");

    // Notes are passed on only once every check has passed.
    if (warnings != nullptr)
        warnings->addArray(notes);

    return reader;
}

std::unique_ptr<juce::AudioFormatReader> AudioFiles::checkInput(const juce::File& file,
                                                                juce::StringArray& warnings)
{
    juce::StringArray found;
    auto reader = openInput(file, &found);

    for (const auto& warning : found)
        std::cerr << "korvane-render: warning: " << warning << std::endl;

    warnings.addArray(found);
    return reader;
}

BitDepth depthOf(const juce::AudioFormatReader& input)
{
    // 8-bit input gives int16, 20-bit gives int24, and 32-bit integer input gives float32.
    if (input.usesFloatingPointData || input.bitsPerSample > 24)
        return BitDepth::float32;

    return input.bitsPerSample <= 16 ? BitDepth::int16 : BitDepth::int24;
}

OutputFormat AudioFiles::chooseOutput(const juce::File& target, BitDepth requested, BitDepth inputDepth,
                                      bool dither)
{
    OutputFormat output;
    output.format = formatFor(target);

    if (output.format == nullptr)
        throw ToolError("cannot write " + target.getFullPathName() +
                        ": the output must end in .wav, .aif, .aiff or .flac");

    // A format that writes 32 bits writes them as floating point (WAV).
    const auto depths = output.format->getPossibleBitDepths();
    const bool writesFloat = depths.contains(32);
    const auto formatName = output.format->getFormatName();

    // Without a request the input's depth stays, or the deepest integer one the format has.
    auto depth = requested;

    // A float input going to a format without float is written as 24-bit. Any other input depth is
    // kept, and a depth the format lacks is refused below.
    if (depth == BitDepth::asInput)
        depth = inputDepth == BitDepth::float32 && !writesFloat ? BitDepth::int24 : inputDepth;

    if (depth == BitDepth::float32 && !writesFloat)
        throw ToolError(formatName + " cannot hold 32-bit float samples: " + target.getFileName() +
                        " needs --bits 16 or 24");

    output.isFloat = depth == BitDepth::float32;
    output.bits = depth == BitDepth::int16 ? 16 : depth == BitDepth::int24 ? 24 : 32;

    if (!depths.contains(output.bits))
        throw ToolError(formatName + " cannot hold " + juce::String(output.bits) + "-bit samples");

    // A dither request is ignored for 24- and 32-bit output.
    output.dither = dither && output.bits == 16;
    return output;
}

// scale is 2 to the power bits - 1, so 32768 for 16 bits. Each channel's generator gets a fixed
// seed, so every run of the same file draws the same noise.
Quantiser::Quantiser(int bits, bool ditherOn, int numChannels)
    : scale(std::ldexp(1.0, bits - 1)), dither(ditherOn)
{
    for (int channel = 0; channel < numChannels; ++channel)
        noise.emplace_back(0x4b6f7276 + channel);
}

int Quantiser::quantise(float& sample, int channel)
{
    // Non-finite samples are written as silence.
    double scaled = std::isfinite(sample) ? (double)sample * scale : 0.0;

    if (dither)
    {
        auto& random = noise[(size_t)channel];
        scaled += random.nextDouble() - random.nextDouble(); // triangular, -1 to +1 step
    }

    // The grid holds -scale to scale - 1, so for 16 bits a sample of 1.0 scales to 32768 and is
    // written as 32767.
    const double step = juce::jlimit(-scale, scale - 1.0, std::round(scaled));
    sample = (float)(step / scale);
    return (int)step;
}

void checkOutputFolder(const juce::File& target)
{
    const auto folder = target.getParentDirectory();

    if (!folder.isDirectory())
        throw ToolError("cannot write " + target.getFullPathName() + ": the folder " +
                        folder.getFullPathName() + " does not exist");
}

namespace
{
// Lets the folder check run in the member initialiser list, before output is constructed from the
// target.
const juce::File& withExistingFolder(const juce::File& target)
{
    checkOutputFolder(target);
    return target;
}
} // namespace

OutputWriter::OutputWriter(const juce::File& targetFile, const OutputFormat& format, double sampleRate,
                           int numChannels, const juce::StringPairArray& metadata)
    : target(targetFile), output(withExistingFolder(targetFile)), isFloat(format.isFloat)
{
    auto stream = output.createStream();

    // FLAC's middle compression level; the other formats have no choice to make.
    const int quality = format.format->getQualityOptions().size() > 5 ? 5 : 0;
    writer.reset(format.format->createWriterFor(stream.get(), sampleRate, (unsigned int)numChannels,
                                                format.bits, metadata, quality));

    output.checkWrites(); // the header

    // The stream is released only after this check, so on failure its unique_ptr still deletes it.
    if (writer == nullptr)
        throw ToolError("cannot write " + target.getFullPathName() + " as " + juce::String(numChannels) +
                        "-channel " + format.describe() + " at " + juce::String(sampleRate) + " Hz");

    stream.release(); // the writer owns it now

    // Only integer outputs need the quantiser and the per-channel step buffers.
    if (!isFloat)
    {
        quantiser.emplace(format.bits, format.dither, numChannels);
        integers.resize((size_t)numChannels);
    }
}

void OutputWriter::write(juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    bool written = false;

    if (isFloat)
    {
        written = writer->writeFromAudioSampleBuffer(buffer, start, numSamples);
    }
    else
    {
        // Integer writers take samples with the audio in the top bits of 32.
        const int shift = 32 - (int)writer->getBitsPerSample();
        std::vector<const int*> channels;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            // Reused across calls and resized to this block's length.
            auto& steps = integers[(size_t)channel];
            steps.resize((size_t)numSamples);
            float* samples = buffer.getWritePointer(channel, start);

            for (int i = 0; i < numSamples; ++i)
                steps[(size_t)i] = (int)((juce::uint32)quantiser->quantise(samples[i], channel) << shift);

            channels.push_back(steps.data());
        }

        // The writer takes a null-terminated list of channel pointers.
        channels.push_back(nullptr);
        written = writer->write(channels.data(), numSamples);
    }

    output.checkWrites();

    if (!written)
        throw ToolError("cannot write " + target.getFullPathName());
}

void OutputWriter::commit(const juce::File& tagSource)
{
    writer.reset(); // completes the file's header
    output.close();

    // Tags go into the temporary file only for a .flac target that has a tag source. This happens
    // after the writer and the output are closed, and before output.commit().
    if (tagSource != juce::File() && target.hasFileExtension("flac"))
        copyFlacTags(tagSource, output.temporaryFile(), target);

    output.commit();
}
} // namespace korvane::render
