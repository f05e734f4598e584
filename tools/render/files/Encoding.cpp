/*
 * Writes a float buffer as WAV, RF64, AIFF or FLAC through libsndfile's virtual I/O into a
 * seekable JUCE OutputStream. Sink adapts the stream to libsndfile's callbacks and keeps the
 * furthest byte written as the file's length. encode picks the libsndfile format from the
 * container, depth and estimated data size, checks it, and opens under the process-wide
 * sndfileOpens lock. It then drops the PEAK chunk, sets FLAC's level, writes any metadata before
 * the samples, writes interleaved blocks and checks the close. Quantiser is separate: it rounds,
 * optionally with dither, a buffer onto an integer format's grid before encode sees it.
 */
#include "files/Encoding.h"

#include "files/Decoding.h"
#include "files/Metadata.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace korvane::render::files
{
namespace
{
// libsndfile's view of an output stream.
struct Sink
{
    juce::OutputStream& stream;
    // The furthest byte written so far, which size() and SEEK_END report; seeking back to patch a
    // header never shrinks it.
    juce::int64 length = 0;

    static Sink& of(void* data) { return *static_cast<Sink*>(data); }

    static sf_count_t size(void* data) { return of(data).length; }

    static sf_count_t tell(void* data) { return of(data).stream.getPosition(); }

    // Resolves the target against the current position, the written length or the start. For
    // example, offset -4 from SEEK_END with 100 bytes written gives 96. A negative target or a
    // refused setPosition returns -1.
    static sf_count_t seek(sf_count_t offset, int whence, void* data)
    {
        auto& sink = of(data);
        const auto target = offset + (whence == SEEK_CUR   ? sink.stream.getPosition()
                                      : whence == SEEK_END ? sink.length
                                                           : 0);
        return target >= 0 && sink.stream.setPosition(target) ? target : -1;
    }

    // The file is only ever opened for writing, so reads report no data.
    static sf_count_t read(void*, sf_count_t, void*) { return 0; }

    static sf_count_t write(const void* bytes, sf_count_t count, void* data)
    {
        auto& sink = of(data);

        // Returning 0 makes libsndfile's frame count fall short, which encode turns into a
        // ToolError.
        if (count <= 0 || !sink.stream.write(bytes, (size_t)count))
            return 0;

        sink.length = std::max(sink.length, (juce::int64)sink.stream.getPosition());
        return count;
    }
};

// The byte estimate chooses WAV or RF64. largestWav is 4 GB less 64 MB, 4227858431 bytes. An hour
// of 16-bit stereo at 48 kHz is 691200000 bytes and stays WAV. Eight 24-bit channels at 48 kHz
// take 1152000 bytes a second and pass the limit after about 3670 s.
int sndfileFormat(const OutputFormat& format, juce::int64 dataBytes)
{
    // Below 4 GB (less room for the header and metadata) a WAV file needs no 'ds64' chunk.
    constexpr juce::int64 largestWav = 0xffffffffll - (64 << 20);
    // A float format takes the float subtype whatever its bits. Any integer depth other than 16 is
    // written as 24-bit.
    const int subtype = format.isFloat      ? SF_FORMAT_FLOAT
                        : format.bits == 16 ? SF_FORMAT_PCM_16
                                            : SF_FORMAT_PCM_24;

    switch (format.container)
    {
    case Container::aiff:
        return SF_FORMAT_AIFF | subtype;
    case Container::flac:
        return SF_FORMAT_FLAC | subtype;
    case Container::wav:
    default:
        return (dataBytes > largestWav ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | subtype;
    }
}

// Lets the unique_ptr close the file when a later step throws before the explicit close.
struct Closer
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};
} // namespace

juce::String containerName(Container container)
{
    return container == Container::aiff ? "AIFF" : container == Container::flac ? "FLAC" : "WAV";
}

juce::String OutputFormat::describe() const
{
    return juce::String(bits) + (isFloat ? "-bit float " : "-bit ") + containerName(container);
}

// scale is 2^(bits-1), 32768 for 16 bits. A float format leaves the quantiser inactive. Each
// channel gets its own generator with a fixed seed offset by the channel index.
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

    // Channels beyond those given at construction are left untouched.
    const int numChannels = juce::jmin(samples.getNumChannels(), (int)noise.size());

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& random = noise[(size_t)channel];
        float* values = samples.getWritePointer(channel, start);

        for (int i = 0; i < numSamples; ++i)
        {
            double scaled = std::isfinite(values[i]) ? (double)values[i] * scale : 0.0;

            // The difference of two uniform draws gives triangular noise spanning one step either
            // way.
            if (dither)
                scaled += random.nextDouble() - random.nextDouble(); // triangular, -1 to +1 step

            // Clamping to [-scale, scale-1] keeps the code in range. At 16 bits, 1.0 scales to
            // 32768, is clamped to 32767 and comes back as about 0.99997, while -1.0 stays exact.
            values[i] = (float)(juce::jlimit(-scale, scale - 1.0, std::round(scaled)) / scale);
        }
    }
}

void encode(juce::OutputStream& stream, const juce::String& name, const OutputFormat& format,
            double sampleRate, const juce::AudioBuffer<float>& samples, const Metadata* metadata)
{
    const int numChannels = samples.getNumChannels(), numFrames = samples.getNumSamples();
    const auto fail = [&name](const juce::String& why)
    { return ToolError("cannot write " + name + ": " + why); };

    SF_INFO info{};
    info.samplerate = (int)std::lround(sampleRate);
    info.channels = numChannels;
    // The int64 cast comes before the multiplication, so long buffers cannot overflow the byte
    // estimate.
    info.format = sndfileFormat(format, (juce::int64)numFrames * numChannels * format.bits / 8);

    if (sf_format_check(&info) == SF_FALSE || info.samplerate <= 0)
        throw fail("a " + format.describe() + " file cannot hold " + juce::String(numChannels) +
                   " channels at " + juce::String(sampleRate) + " Hz");

    Sink sink{stream};
    SF_VIRTUAL_IO io{Sink::size, Sink::seek, Sink::read, Sink::write, Sink::tell};
    std::unique_ptr<SNDFILE, Closer> file;
    {
        // The lock covers only the open and the reading of its failure reason, since libsndfile
        // keeps that reason process-wide.
        const std::lock_guard<std::mutex> guard(sndfileOpens());
        file.reset(sf_open_virtual(&io, SFM_WRITE, &info, &sink));

        if (file == nullptr)
            throw fail(sf_strerror(nullptr));
    }

    // No PEAK chunk: it holds the time of writing, and the same render must make the same file.
    sf_command(file.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    if (format.container == Container::flac)
    {
        // libsndfile takes the level as a fraction, 0.625 here.
        double level = 5.0 / 8.0; // FLAC's middle level, 5 of 0 to 8
        sf_command(file.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level));
    }

    if (metadata != nullptr)
        writeMetadata(file.get(), info.format, *metadata);

    // Integers at the top of 32 bits, which libsndfile shifts down to the format's width: the
    // samples on the format's grid arrive exactly.
    const double scale = std::ldexp(1.0, format.bits - 1);
    // The shift moves each code to the top of 32 bits, 8 places for 24-bit. Casting through uint32
    // keeps negative codes well defined: -1 becomes 0xFFFFFF00, which libsndfile shifts back to
    // -1.
    const int shift = 32 - format.bits;
    // 16384 frames per block; the two vectors are reused across blocks.
    constexpr int blockFrames = 1 << 14;
    std::vector<float> floats;
    std::vector<int> integers;

    for (int start = 0; start < numFrames; start += blockFrames)
    {
        const int count = std::min(blockFrames, numFrames - start);
        sf_count_t written = 0;

        if (format.isFloat)
        {
            floats.resize((size_t)(count * numChannels));

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < count; ++i)
                    floats[(size_t)(i * numChannels + channel)] = samples.getSample(channel, start + i);

            written = sf_writef_float(file.get(), floats.data(), count);
        }
        else
        {
            integers.resize((size_t)(count * numChannels));

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < count; ++i)
                {
                    const auto sample = (double)samples.getSample(channel, start + i);
                    // This is the Quantiser's rounding and clamping without dither, so samples
                    // already on the grid map to exactly the same codes.
                    const auto step = std::isfinite(sample)
                                          ? juce::jlimit(-scale, scale - 1.0, std::round(sample * scale))
                                          : 0.0;
                    integers[(size_t)(i * numChannels + channel)] =
                        (int)((juce::uint32)(juce::int32)step << shift);
                }

            written = sf_writef_int(file.get(), integers.data(), count);
        }

        if (written != count)
            throw fail(sf_strerror(file.get()));
    }

    // The file is released first so the Closer cannot close it a second time. Closing completes
    // the file, so its error is reported like a failed write.
    if (const int error = sf_close(file.release()); error != SF_ERR_NO_ERROR)
        throw fail(sf_error_number(error));
}
} // namespace korvane::render::files
