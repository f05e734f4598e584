#include "files/AudioFiles.h"

#include "files/FlacTags.h"
#include "files/InputFiles.h"
#include "files/Metadata.h"
#include "files/OutputFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace korvane::render::files
{
namespace
{
// JUCE's writers of WAV, AIFF and FLAC, made once and only read after that.
juce::AudioFormat& formatFor(Container container)
{
    static const auto formats = []
    {
        auto manager = std::make_unique<juce::AudioFormatManager>();
        manager->registerFormat(new juce::WavAudioFormat(), true);
        manager->registerFormat(new juce::AiffAudioFormat(), false);
        manager->registerFormat(new juce::FlacAudioFormat(), false);
        return manager;
    }();

    return *formats->getKnownFormat(container == Container::wav ? 0 : container == Container::aiff ? 1 : 2);
}

std::optional<Container> containerFor(const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".wav")
        return Container::wav;

    if (extension == ".aif" || extension == ".aiff")
        return Container::aiff;

    if (extension == ".flac")
        return Container::flac;

    return std::nullopt;
}

// The depth an input file holds its samples in, as an output would keep it: 8-bit audio as
// 16, 32-bit integers as float.
BitDepth depthOf(const juce::AudioFormatReader& input)
{
    if (input.usesFloatingPointData || input.bitsPerSample > 24)
        return BitDepth::float32;

    return input.bitsPerSample <= 16 ? BitDepth::int16 : BitDepth::int24;
}

struct OpenInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    InputInfo info;
};

OpenInput openInput(const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (file.isDirectory())
        throw ToolError(path + " is a folder, not an audio file");

    if (!file.existsAsFile())
        throw ToolError(path + " does not exist");

    if (!file.hasReadAccess())
        throw ToolError("cannot read " + path + ": permission denied");

    OpenInput opened;
    auto& info = opened.info;
    opened.reader = openAudioStream(file.createInputStream(), path, info.warnings);
    const auto& reader = *opened.reader;

    if (reader.numChannels < 1 || reader.numChannels > 2)
        throw ToolError(path + " has " + juce::String(reader.numChannels) +
                        " channels; only mono and stereo work");

    if (!(reader.sampleRate > 0.0) || reader.lengthInSamples < 0)
        throw ToolError("cannot read " + path + ": its header is damaged");

    info.file = file;
    info.formatName = reader.getFormatName().upToFirstOccurrenceOf(" ", false, false);
    info.numChannels = (int)reader.numChannels;
    info.sampleRate = reader.sampleRate;
    info.numFrames = reader.lengthInSamples;
    info.depth = depthOf(reader);
    return opened;
}
} // namespace

juce::String OutputFormat::describe() const
{
    const char* name = container == Container::wav ? "WAV" : container == Container::aiff ? "AIFF" : "FLAC";
    return juce::String(bits) + (isFloat ? "-bit float " : "-bit ") + name;
}

InputInfo probeInput(const juce::File& file)
{
    return openInput(file).info;
}

InputAudio readInput(const juce::File& file, const std::function<void(double)>& fractionDone)
{
    auto [reader, info] = openInput(file);
    const int numChannels = info.numChannels;
    const juce::int64 length = info.numFrames;
    constexpr int blockFrames = 65536;

    InputAudio input;
    input.samples.setSize(numChannels, (int)length);

    for (juce::int64 position = 0; position < length; position += blockFrames)
    {
        const int count = (int)juce::jmin((juce::int64)blockFrames, length - position);
        juce::AudioBuffer<float> block(input.samples.getArrayOfWritePointers(), numChannels, (int)position,
                                       count);

        if (!reader->read(&block, 0, count, position, true, true))
            throw ToolError("cannot read " + file.getFullPathName() + ": the file is damaged");

        if (fractionDone)
            fractionDone((double)(position + count) / (double)length);
    }

    auto metadata = std::make_shared<Metadata>();
    metadata->values = reader->metadataValues;
    input.metadata = std::move(metadata);
    input.info = std::move(info);
    return input;
}

OutputFormat chooseOutput(const juce::File& target, BitDepth requested, BitDepth inputDepth, bool dither)
{
    const auto container = containerFor(target);

    if (!container)
        throw ToolError("cannot write " + target.getFullPathName() +
                        ": the output must end in .wav, .aif, .aiff or .flac");

    OutputFormat output;
    output.container = *container;
    auto& format = formatFor(*container);

    // A format that writes 32 bits writes them as floating point (WAV).
    const auto depths = format.getPossibleBitDepths();
    const bool writesFloat = depths.contains(32);
    const auto formatName = format.getFormatName();

    // Without a request the input's depth stays, or the deepest integer one the format has.
    auto depth = requested;

    if (depth == BitDepth::asInput)
        depth = inputDepth == BitDepth::float32 && !writesFloat ? BitDepth::int24 : inputDepth;

    if (depth == BitDepth::float32 && !writesFloat)
        throw ToolError(formatName + " cannot hold 32-bit float samples: " + target.getFileName() +
                        " needs --bits 16 or 24");

    output.isFloat = depth == BitDepth::float32;
    output.bits = depth == BitDepth::int16 ? 16 : depth == BitDepth::int24 ? 24 : 32;

    if (!depths.contains(output.bits))
        throw ToolError(formatName + " cannot hold " + juce::String(output.bits) + "-bit samples");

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

    for (int channel = 0; channel < samples.getNumChannels(); ++channel)
    {
        auto& random = noise[(size_t)channel];
        float* channelSamples = samples.getWritePointer(channel, start);

        for (int i = 0; i < numSamples; ++i)
        {
            double scaled = std::isfinite(channelSamples[i]) ? (double)channelSamples[i] * scale : 0.0;

            if (dither)
                scaled += random.nextDouble() - random.nextDouble(); // triangular, -1 to +1 step

            channelSamples[i] = (float)(juce::jlimit(-scale, scale - 1.0, std::round(scaled)) / scale);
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

OutputFile::OutputFile(const juce::File& targetFile, const OutputFormat& outputFormat, double rate,
                       int channels)
    : target(targetFile), format(outputFormat), sampleRate(rate), numChannels(channels)
{
    checkOutputFolder(target);
    output = std::make_unique<TemporaryOutput>(target);
}

OutputFile::~OutputFile() = default;

void OutputFile::write(const juce::AudioBuffer<float>& samples, const Metadata* metadata)
{
    auto& audioFormat = formatFor(format.container);
    auto stream = output->createStream();

    // FLAC's middle compression level; the other formats have no choice to make.
    const int quality = audioFormat.getQualityOptions().size() > 5 ? 5 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer(audioFormat.createWriterFor(
        stream.get(), sampleRate, (unsigned int)numChannels, format.bits,
        metadata != nullptr ? metadata->values : juce::StringPairArray(), quality));

    output->checkWrites(); // the header

    if (writer == nullptr)
        throw ToolError("cannot write " + target.getFullPathName() + " as " + juce::String(numChannels) +
                        "-channel " + format.describe() + " at " + juce::String(sampleRate) + " Hz");

    stream.release(); // the writer owns it now
    bool written = true;

    if (format.isFloat)
    {
        written = writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples());
    }
    else
    {
        // Integer writers take samples with the audio in the top bits of 32; the samples are on
        // the grid already, so the conversion is exact.
        const double scale = std::ldexp(1.0, format.bits - 1);
        const int shift = 32 - format.bits;
        constexpr int blockFrames = 65536;
        std::vector<std::vector<int>> integers((size_t)numChannels, std::vector<int>(blockFrames));
        std::vector<const int*> channels;

        for (auto& steps : integers)
            channels.push_back(steps.data());

        channels.push_back(nullptr);

        for (int start = 0; start < samples.getNumSamples() && written; start += blockFrames)
        {
            const int count = juce::jmin(blockFrames, samples.getNumSamples() - start);

            for (int channel = 0; channel < numChannels; ++channel)
            {
                const float* source = samples.getReadPointer(channel, start);
                auto& steps = integers[(size_t)channel];

                for (int i = 0; i < count; ++i)
                    steps[(size_t)i] = (int)((juce::uint32)(int)std::lround(source[i] * scale) << shift);
            }

            written = writer->write(channels.data(), count);
            output->checkWrites();
        }
    }

    writer.reset(); // completes the file's header
    output->checkWrites();

    if (!written)
        throw ToolError("cannot write " + target.getFullPathName());
}

void OutputFile::commit(const juce::File& tagSource)
{
    output->close();

    if (tagSource != juce::File() && format.container == Container::flac)
        copyFlacTags(tagSource, output->temporaryFile(), target);

    output->commit();
}
} // namespace korvane::render::files
