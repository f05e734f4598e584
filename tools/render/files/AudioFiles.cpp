/*
 * Turns a path into decoded audio, and rendered samples into a finished file. Every input passes
 * checkReadable first. Lossy files, as isLossyAudio judges them, then go to the lossy reader, and
 * all others go to decode over a FileSource. Probing and reading share this path and differ only
 * in the Decoding value. chooseOutput turns the target's extension and a depth into an
 * OutputFormat. An OutputFile checks its folder and opens a TemporaryOutput when built, encodes
 * into it in write, and puts it in the target's place only in commit.
 */
#include "files/AudioFiles.h"

#include "files/Decoding.h"
#include "files/Encoding.h"
#include "files/FlacTags.h"
#include "files/LossyInput.h"
#include "files/Metadata.h"
#include "files/OutputFiles.h"

#include <cmath>

namespace korvane::render::files
{
namespace
{
// What cannot be opened as a file at all.
void checkReadable(const juce::File& file)
{
    const auto path = file.getFullPathName();

    // Tested before existsAsFile, which is false for a folder, so that a folder gets its own
    // message rather than "does not exist".
    if (file.isDirectory())
        throw ToolError(path + " is a folder, not an audio file");

    if (!file.existsAsFile())
        throw ToolError(path + " does not exist");

    if (!file.hasReadAccess())
        throw ToolError("cannot read " + path + ": permission denied");
}

// What a lossy input is, as every input is told. Decoded audio has no depth of its own: an output
// keeps it in 24 bits, far finer than the codec left it.
InputInfo infoOf(const LossyInfo& lossy, const juce::StringArray& warnings)
{
    InputInfo info;
    info.formatName = lossy.formatName;
    info.numChannels = lossy.numChannels;
    info.sampleRate = lossy.sampleRate;
    info.numFrames = lossy.numFrames;
    info.depth = BitDepth::int24;
    info.lossy = LossySource{lossy.codec, lossy.bitrateKbps};
    info.warnings = warnings;
    return info;
}

InputAudio decodeFile(const juce::File& file, Decoding what, const std::function<void(double)>& fractionDone)
{
    checkReadable(file);
    InputAudio audio;

    // MP3, AAC, Opus and Vorbis through FFmpeg's libraries; everything else through libsndfile.
    if (isLossyAudio(file))
    {
        if (what == Decoding::probe)
        {
            // A probe carries no warnings, no samples and no metadata.
            audio.info = infoOf(probeLossy(file), {});
        }
        else
        {
            auto lossy = readLossy(file, fractionDone);
            audio.info = infoOf(lossy.info, lossy.warnings);
            audio.samples = std::move(lossy.samples);
            // A read always leaves a non-null metadata pointer, even though a lossy source brings
            // none to carry on.
            audio.metadata = std::make_shared<Metadata>();
        }
    }
    else
    {
        FileSource source(file);
        audio = decode(source, file.getFullPathName(), what, fractionDone);
    }

    // Set here for both paths, so neither infoOf nor decode needs to know the file.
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

    if (target.hasFileExtension("wav"))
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

    // Reached only by an explicit float request for AIFF or FLAC, since the asInput case was
    // already narrowed above.
    if (depth == BitDepth::float32 && !holdsFloat)
        throw ToolError(containerName(output.container) + " cannot hold 32-bit float samples: " +
                        target.getFileName() + " needs --bits 16 or 24");

    output.isFloat = depth == BitDepth::float32;
    output.bits = depth == BitDepth::int16 ? 16 : depth == BitDepth::int24 ? 24 : 32;
    // Dither is dropped for 24- and 32-bit outputs even when asked for.
    output.dither = dither && output.bits == 16;
    return output;
}

void checkOutputFolder(const juce::File& target)
{
    const auto folder = target.getParentDirectory();

    if (!folder.isDirectory())
        throw ToolError("cannot write " + target.getFullPathName() + ": the folder " +
                        folder.getFullPathName() + " does not exist");
}

OutputFile::OutputFile(const juce::File& targetFile, const OutputFormat& outputFormat, double rate,
                       int channels)
    : target(targetFile), format(outputFormat), sampleRate(rate), numChannels(channels)
{
    // The folder is checked before the temporary file is made, so that a missing folder gets this
    // message and not a failure to create the file.
    checkOutputFolder(target);
    output = std::make_unique<TemporaryOutput>(target);
}

OutputFile::~OutputFile() = default;

void OutputFile::write(const juce::AudioBuffer<float>& samples, const Metadata* metadata)
{
    jassert(samples.getNumChannels() == numChannels);

    try
    {
        const auto stream = output->createStream();
        encode(*stream, target.getFullPathName(), format, sampleRate, samples, metadata);
    }
    catch (const ToolError&)
    {
        output->checkWrites(); // the system's reason, a full disk say, when a write failed
        throw;
    }

    // Checked after a successful encode too, so that a write failure the encoder did not report
    // still fails the call.
    output->checkWrites();
}

void OutputFile::commit(const juce::File& tagSource)
{
    // Closed first so that the temporary file is complete before its tags are copied and it is
    // moved into place.
    output->close();

    // Tags are copied only when a source is given and the output is FLAC; for WAV and AIFF the
    // tagSource is ignored.
    if (tagSource != juce::File() && format.container == Container::flac)
        copyFlacTags(tagSource, output->temporaryFile(), target);

    output->commit();
}
} // namespace korvane::render::files
