#include "LossyInput.h"

#include "ffmpeg/FFmpeg.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace korvane::render::files
{
namespace
{
using namespace ffmpeg;

struct Unreadable
{
    juce::String reason;
};

// A refusal that is not "cannot read PATH: ...", such as too many channels.
struct Refused
{
    juce::String message;
};

juce::String framesText(juce::int64 frames, double sampleRate)
{
    return juce::String(frames) + " frames (" + juce::String((double)frames / sampleRate, 2) + " s)";
}

// FFmpeg reads through this from any stream, a file's or a block of memory's, so that nothing
// but these bytes can be opened: no path is ever handed to the libraries.
class StreamIO
{
public:
    explicit StreamIO(std::unique_ptr<juce::InputStream> source)
        : stream(std::move(source)), size(juce::jmax((int64_t)0, (int64_t)stream->getTotalLength()))
    {
        constexpr int bufferSize = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));

        if (buffer != nullptr)
            io = avio_alloc_context(buffer, bufferSize, 0, this, &StreamIO::read, nullptr, &StreamIO::seek);

        if (io == nullptr)
        {
            av_free(buffer);
            throw Unreadable{"out of memory"};
        }
    }

    ~StreamIO()
    {
        av_freep(&io->buffer); // the context may have replaced the buffer it was given
        avio_context_free(&io);
    }

    StreamIO(const StreamIO&) = delete;
    StreamIO& operator=(const StreamIO&) = delete;

    AVIOContext* get() const { return io; }
    int64_t totalSize() const { return size; }

    double fractionRead() const
    {
        return size > 0 ? juce::jlimit(0.0, 1.0, (double)position / (double)size) : 1.0;
    }

    // Rewinds the stream itself, before FFmpeg has read from it.
    void peek(void* destination, int numBytes)
    {
        stream->setPosition(0);
        stream->read(destination, numBytes);
        stream->setPosition(0);
    }

    // The last bytes of the stream, once FFmpeg has read all it will.
    juce::MemoryBlock tail(int numBytes)
    {
        const auto start = juce::jmax((int64_t)0, size - numBytes);
        juce::MemoryBlock bytes((size_t)(size - start));

        if (!stream->setPosition(start) ||
            stream->read(bytes.getData(), (int)bytes.getSize()) != (int)bytes.getSize())
            bytes.reset();

        return bytes;
    }

private:
    static int read(void* opaque, uint8_t* buffer, int numBytes)
    {
        auto& self = *static_cast<StreamIO*>(opaque);

        if (self.position >= self.size || numBytes <= 0)
            return AVERROR_EOF;

        const int got = self.stream->read(buffer, numBytes);

        if (got <= 0)
            return AVERROR_EOF;

        self.position += got;
        return got;
    }

    // Positions past the end are allowed, as in a file; reading there gives the end of the file.
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<StreamIO*>(opaque);

        if ((whence & AVSEEK_SIZE) != 0)
            return self.size;

        int64_t base = 0;

        switch (whence & ~AVSEEK_FORCE)
        {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = self.position;
            break;
        case SEEK_END:
            base = self.size;
            break;
        default:
            return AVERROR(EINVAL);
        }

        int64_t target = 0;

        if (__builtin_add_overflow(base, offset, &target) || target < 0)
            return AVERROR(EINVAL);

        if (!self.stream->setPosition(juce::jmin(target, self.size)))
            return AVERROR(EIO);

        self.position = target;
        return target;
    }

    std::unique_ptr<juce::InputStream> stream;
    int64_t size;
    int64_t position = 0;
    AVIOContext* io = nullptr;
};

enum class Kind
{
    mp3,
    adts,
    mp4,
    ogg
};

std::optional<Kind> kindOf(const AVInputFormat* format)
{
    if (format == nullptr)
        return std::nullopt;

    const juce::String name(format->name);

    if (name == "mp3")
        return Kind::mp3;

    if (name == "aac")
        return Kind::adts;

    if (name == "ogg")
        return Kind::ogg;

    if (name.startsWith("mov,mp4,m4a"))
        return Kind::mp4;

    return std::nullopt;
}

juce::String containerName(Kind kind)
{
    switch (kind)
    {
    case Kind::mp3:
        return "MP3";
    case Kind::adts:
        return "ADTS";
    case Kind::mp4:
        return "MP4";
    case Kind::ogg:
        return "Ogg";
    }

    return {};
}

juce::String codecName(AVCodecID codec)
{
    switch (codec)
    {
    case AV_CODEC_ID_MP3:
        return "MP3";
    case AV_CODEC_ID_AAC:
        return "AAC";
    case AV_CODEC_ID_OPUS:
        return "Opus";
    case AV_CODEC_ID_VORBIS:
        return "Vorbis";
    default:
        return {};
    }
}

// Whether an Ogg file ends with a whole page that closes its stream, as every finished one does.
// FFmpeg takes the length of one cut short from its last whole page, so nothing else tells.
bool endsWithLastOggPage(const juce::MemoryBlock& tail)
{
    const auto* bytes = static_cast<const unsigned char*>(tail.getData());
    const auto size = tail.getSize();

    for (size_t start = 0; start + 27 <= size; ++start)
    {
        if (std::memcmp(bytes + start, "OggS", 4) != 0)
            continue;

        const size_t numSegments = bytes[start + 26];

        if (start + 27 + numSegments > size)
            continue;

        size_t length = 27 + numSegments;

        for (size_t segment = 0; segment < numSegments; ++segment)
            length += bytes[start + 27 + segment];

        if (start + length == size)
            return (bytes[start + 5] & 0x04) != 0; // end of stream
    }

    return false;
}

// A stream of one of the lossy formats, opened, with its audio stream chosen.
class Container
{
public:
    explicit Container(std::unique_ptr<juce::InputStream> stream) : io(std::move(stream))
    {
        silenceLogs();
        const auto* format = detect();

        if (format == nullptr)
        {
            // Ogg's capture pattern, on pages FFmpeg will not take: damaged, and still ours.
            unsigned char pattern[4] = {};
            io.peek(pattern, sizeof(pattern));

            if (std::memcmp(pattern, "OggS", 4) == 0)
                throw Unreadable{"its Ogg structure is damaged"};

            throw Unreadable{"not an MP3, AAC, Opus or Vorbis file"};
        }

        kind = *kindOf(format);
        context = avformat_alloc_context();

        if (context == nullptr)
            throw Unreadable{"out of memory"};

        context->pb = io.get();
        context->flags |= AVFMT_FLAG_CUSTOM_IO;

        // Only the detected format reads, and nothing it reads can make it open anything else.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "none", 0);
        const int status = avformat_open_input(&context, "", format, &options);
        av_dict_free(&options);

        if (status < 0)
            throw Unreadable{status == AVERROR(ENOMEM)
                                 ? juce::String("out of memory")
                                 : "its " + containerName(kind) + " structure is damaged or cut short"};
    }

    ~Container() { avformat_close_input(&context); }

    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Whether an Ogg file holds FLAC, which is lossless and read with the PCM formats.
    bool holdsFlac() const
    {
        for (unsigned int index = 0; index < context->nb_streams; ++index)
            if (context->streams[index]->codecpar->codec_id == AV_CODEC_ID_FLAC)
                return true;

        return false;
    }

    // Reads enough of the stream to know its parameters, and chooses the audio stream.
    void findAudio(const juce::String& name)
    {
        const int status = avformat_find_stream_info(context, nullptr);

        if (status < 0)
            throw Unreadable{status == AVERROR(ENOMEM)
                                 ? juce::String("out of memory")
                                 : "its " + containerName(kind) + " stream cannot be read"};

        const int index = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);

        if (index < 0)
            throw Unreadable{"it holds no audio"};

        stream = context->streams[index];
        const auto& parameters = *stream->codecpar;
        codec = codecName(parameters.codec_id);

        if (codec.isEmpty())
        {
            const auto* descriptor = avcodec_descriptor_get(parameters.codec_id);
            throw Unreadable{"its audio is " +
                             juce::String(descriptor != nullptr ? descriptor->name : "of no known codec") +
                             "; only MP3, AAC, Opus and Vorbis are read from " + containerName(kind) +
                             " files"};
        }

        const int numChannels = parameters.ch_layout.nb_channels;

        if (numChannels > 2)
            throw Refused{name + " has " + juce::String(numChannels) +
                          " channels; only mono and stereo work"};

        if (numChannels < 1 || parameters.sample_rate <= 0)
            throw Unreadable{"its " + codec + " stream gives no channel count or sample rate"};
    }

    LossyInfo info() const
    {
        LossyInfo info;
        info.formatName = containerName(kind);
        info.codec = codec;
        info.sampleRate = stream->codecpar->sample_rate;
        info.numChannels = stream->codecpar->ch_layout.nb_channels;

        const auto bitrate = stream->codecpar->bit_rate > 0 ? stream->codecpar->bit_rate : context->bit_rate;
        info.bitrateKbps = bitrate > 0 ? (int)juce::jmin((int64_t)1 << 30, (bitrate + 500) / 1000) : 0;

        const auto rate = AVRational{1, stream->codecpar->sample_rate};

        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.num > 0 &&
            stream->time_base.den > 0)
            info.numFrames = av_rescale_q(stream->duration, stream->time_base, rate);
        else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
            info.numFrames = av_rescale_q(context->duration, AV_TIME_BASE_Q, rate);

        info.numFrames = juce::jmax((juce::int64)0, info.numFrames);
        return info;
    }

    // Whether the length the container gives is only guessed from its size and bitrate.
    bool lengthIsEstimate() const
    {
        return context->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    }

    StreamIO io;
    Kind kind = Kind::mp3;
    AVFormatContext* context = nullptr;
    AVStream* stream = nullptr;
    juce::String codec;

private:
    const AVInputFormat* detect()
    {
        // An ID3 tag (cover art) can run to megabytes before the first frame. FFmpeg guesses MP3
        // for a tag longer than it looks; what follows the tag says what the stream is.
        unsigned char header[10] = {};
        io.peek(header, sizeof(header));
        int64_t tagSize = 0;

        if (std::memcmp(header, "ID3", 3) == 0)
            tagSize = 10 + ((header[5] & 0x10) != 0 ? 10 : 0) + ((header[6] & 0x7f) << 21) +
                      ((header[7] & 0x7f) << 14) + ((header[8] & 0x7f) << 7) + (header[9] & 0x7f);

        const auto probeSize = (unsigned int)juce::jmin((int64_t)64 << 20, tagSize + (1 << 20));
        const AVInputFormat* format = nullptr;

        if (av_probe_input_buffer2(io.get(), &format, "", nullptr,
                                   (unsigned int)juce::jmin(tagSize, (int64_t)63 << 20), probeSize) < 0)
            return nullptr;

        return kindOf(format).has_value() ? format : nullptr;
    }
};

[[noreturn]] void refuse(const juce::String& name, const juce::String& reason)
{
    throw ToolError("cannot read " + name + ": " + reason);
}

// Runs `work` on the opened stream, turning its refusals into ToolError.
template <typename Work>
auto withContainer(std::unique_ptr<juce::InputStream> stream, const juce::String& name, Work&& work)
{
    if (stream == nullptr)
        refuse(name, "it cannot be opened");

    if (stream->getTotalLength() == 0)
        refuse(name, "the file is empty");

    try
    {
        Container container(std::move(stream));
        container.findAudio(name);
        return work(container);
    }
    catch (const Unreadable& failure)
    {
        refuse(name, failure.reason);
    }
    catch (const Refused& failure)
    {
        throw ToolError(failure.message);
    }
}

std::unique_ptr<juce::InputStream> openFile(const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (file.isDirectory())
        throw ToolError(path + " is a folder, not an audio file");

    if (!file.existsAsFile())
        throw ToolError(path + " does not exist");

    auto stream = file.createInputStream();

    if (stream == nullptr)
        refuse(path, "permission denied");

    return stream;
}

std::unique_ptr<juce::InputStream> openMemory(const void* data, size_t size)
{
    return std::make_unique<juce::MemoryInputStream>(data, size, false);
}

bool isLossy(std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return false;

    try
    {
        // Any other Ogg file is refused here: libsndfile's own Ogg reader leaks what it set up
        // when a damaged Vorbis header fails it.
        Container container(std::move(stream));
        return container.kind != Kind::ogg || !container.holdsFlac();
    }
    catch (const Unreadable& failure)
    {
        // Detected, but damaged after its first bytes: still ours to refuse.
        return !failure.reason.startsWith("not an ");
    }
}

class Decoder
{
public:
    Decoder(Container& source, const juce::String& name, const std::function<void(double)>& fractionDone,
            double maxSeconds)
        : source(source), name(name), fractionDone(fractionDone), maxSeconds(maxSeconds),
          declared(source.info())
    {
        const auto& parameters = *source.stream->codecpar;
        const auto* codec = avcodec_find_decoder(parameters.codec_id);

        if (codec == nullptr)
            throw Unreadable{"this FFmpeg has no " + source.codec + " decoder"};

        decoder.reset(avcodec_alloc_context3(codec));
        packet.reset(av_packet_alloc());
        frame.reset(av_frame_alloc());

        if (decoder == nullptr || packet == nullptr || frame == nullptr)
            throw Unreadable{"out of memory"};

        int status = avcodec_parameters_to_context(decoder.get(), &parameters);

        if (status >= 0)
        {
            // The container's timing, which carries the samples to skip at either end.
            decoder->pkt_timebase = source.stream->time_base;
            status = avcodec_open2(decoder.get(), codec, nullptr);
        }

        if (status < 0)
            throw Unreadable{"its " + source.codec + " stream cannot be decoded (" + errorText(status) + ")"};

        // Room for what the container says, but no more than a stream of its size can decode
        // to, whatever a damaged header claims.
        const auto bound = source.io.totalSize() * 64 + 16384;
        const auto expected = juce::jlimit((int64_t)0, bound, (int64_t)declared.numFrames + 16384);
        samples = std::make_unique<FloatChannels>(declared.numChannels, expected);
    }

    LossyAudio run()
    {
        readPackets();

        if (!stopped)
            decode(nullptr);

        return result();
    }

private:
    void readPackets()
    {
        // Every packet of a sound stream takes some of the file; a damaged index that claims more
        // is cut off here, as are demuxers that keep failing without moving on.
        const auto maxPackets = source.io.totalSize() + 4096;
        juce::int64 numPackets = 0;
        int failuresInARow = 0;

        while (!stopped)
        {
            const int status = av_read_frame(source.context, packet.get());

            if (status == AVERROR_EOF)
                return;

            if (status < 0)
            {
                ++readFailures;

                if (status == AVERROR(ENOMEM))
                    throw Unreadable{"out of memory"};

                if (++failuresInARow >= 32)
                    return;

                continue;
            }

            failuresInARow = 0;

            if (++numPackets > maxPackets)
            {
                av_packet_unref(packet.get());
                warnings.add(name + ": its " + containerName(source.kind) +
                             " index claims more packets than the file " + "can hold; reading the first " +
                             juce::String(maxPackets));
                return;
            }

            if (packet->stream_index == source.stream->index)
            {
                payloadBytes += packet->size;
                decode(packet.get());
            }

            av_packet_unref(packet.get());

            if (fractionDone && numPackets % 256 == 0)
                fractionDone(source.io.fractionRead());
        }
    }

    void decode(const AVPacket* input)
    {
        const int sent = avcodec_send_packet(decoder.get(), input);

        if (sent == AVERROR(ENOMEM))
            throw Unreadable{"out of memory"};

        if (sent < 0 && input != nullptr)
            ++damagedPackets;

        for (;;)
        {
            const int status = avcodec_receive_frame(decoder.get(), frame.get());

            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;

            if (status == AVERROR(ENOMEM))
                throw Unreadable{"out of memory"};

            if (status < 0)
            {
                ++damagedPackets;
                continue;
            }

            take(*frame);
            av_frame_unref(frame.get());

            if (stopped)
                return;
        }
    }

    void take(const AVFrame& decoded)
    {
        // The first frame settles the layout: an HE-AAC stream's header can give its core's.
        if (rate == 0)
        {
            rate = decoded.sample_rate;
            const int numChannels = decoded.ch_layout.nb_channels;

            if (numChannels > 2)
                throw Refused{name + " has " + juce::String(numChannels) +
                              " channels; only mono and stereo work"};

            if (numChannels != samples->numChannels() && numChannels > 0)
                samples = std::make_unique<FloatChannels>(numChannels, samples->channels.front().capacity());
        }

        if (decoded.sample_rate != rate || decoded.ch_layout.nb_channels != samples->numChannels())
        {
            warnings.add(name + ": its stream changes to " + juce::String(decoded.sample_rate) + " Hz and " +
                         juce::String(decoded.ch_layout.nb_channels) + " channels after " +
                         framesText(samples->numFrames(), rate) + "; reading what came before");
            stopped = true;
            return;
        }

        if (rate <= 0 || !samples->append(decoded))
            throw Unreadable{"its " + source.codec + " decoder gave samples that are not audio"};

        // An audio buffer holds no more than the largest int of frames.
        const auto limit = juce::jmin(maxSeconds, (double)std::numeric_limits<int>::max() / rate);

        if ((double)samples->numFrames() > limit * rate)
            throw Unreadable{"it decodes to more than " +
                             (limit >= 3600.0 ? juce::String(limit / 3600.0, 1) + " hours"
                                              : juce::String(limit, 1) + " s") +
                             " of audio"};
    }

    LossyAudio result()
    {
        auto numFrames = samples->numFrames();

        if (numFrames == 0)
            throw Unreadable{"no audio could be decoded from its " + source.codec + " stream" +
                             (damagedPackets > 0 ? " (" + juce::String(damagedPackets) + " damaged packets)"
                                                 : juce::String())};

        // What the container says it holds, against what could be decoded: a frame or two either
        // way is the encoder's delay and padding.
        const auto declaredFrames = av_rescale(declared.numFrames, rate, (int64_t)declared.sampleRate);
        const auto slack = juce::jmax((int64_t)8192, declaredFrames / 200);

        // FFmpeg drops the priming an MP4's edit list skips, but decodes the last frame whole;
        // the edit list's length ends the audio where the encoder's input ended.
        if (source.kind == Kind::mp4 && declaredFrames > 0 && numFrames > declaredFrames &&
            numFrames - declaredFrames <= 4096)
            numFrames = declaredFrames;

        LossyAudio audio;
        audio.info = declared;
        audio.info.sampleRate = rate;
        audio.info.numChannels = samples->numChannels();
        audio.info.numFrames = numFrames;

        if (source.stream->codecpar->bit_rate <= 0)
            audio.info.bitrateKbps =
                (int)std::lround((double)payloadBytes * 8.0 * rate / (double)numFrames / 1000.0);

        if (!source.lengthIsEstimate() && declaredFrames - numFrames > slack)
            warnings.add(name + ": its header says " + framesText(declaredFrames, rate) + " but " +
                         framesText(numFrames, rate) + " could be decoded; reading what is there");
        else if (readFailures > 0)
            warnings.add(name + ": its " + containerName(source.kind) + " data is damaged; read " +
                         framesText(numFrames, rate) + " around " + juce::String(readFailures) +
                         " unreadable places");

        // An Ogg page is at most 65307 bytes.
        if (source.kind == Kind::ogg && warnings.isEmpty() &&
            !endsWithLastOggPage(source.io.tail(65307 + 4096)))
            warnings.add(
                name + ": its Ogg stream ends without its last page, as a file cut short does; reading the " +
                framesText(numFrames, rate) + " it holds");

        if (damagedPackets > 0)
            warnings.add(name + ": " + juce::String(damagedPackets) + " damaged packets in its " +
                         source.codec + " stream; FFmpeg's decoder went on past them");

        if (samples->numNonFinite() > 0)
            warnings.add(name + ": " + juce::String(samples->numNonFinite()) +
                         " samples decoded to values that are not numbers and were set to silence");

        audio.samples.setSize(samples->numChannels(), (int)numFrames);

        for (int channel = 0; channel < samples->numChannels(); ++channel)
        {
            auto& decoded = samples->channels[(size_t)channel];
            std::copy_n(decoded.begin(), numFrames, audio.samples.getWritePointer(channel));
            decoded = {}; // the copy is the only one from here
        }

        audio.warnings = warnings;

        if (fractionDone)
            fractionDone(1.0);

        return audio;
    }

    Container& source;
    const juce::String name;
    const std::function<void(double)>& fractionDone;
    const double maxSeconds;
    const LossyInfo declared;
    CodecContext decoder;
    Packet packet;
    Frame frame;
    std::unique_ptr<FloatChannels> samples;
    juce::int64 payloadBytes = 0, damagedPackets = 0, readFailures = 0;
    int rate = 0;
    bool stopped = false;
    juce::StringArray warnings;
};

LossyAudio read(std::unique_ptr<juce::InputStream> stream, const juce::String& name,
                const std::function<void(double)>& fractionDone, double maxSeconds)
{
    return withContainer(std::move(stream), name,
                         [&](Container& container)
                         { return Decoder(container, name, fractionDone, maxSeconds).run(); });
}
} // namespace

bool isLossyAudio(const juce::File& file)
{
    return file.existsAsFile() && isLossy(file.createInputStream());
}

bool isLossyAudio(const void* data, size_t size)
{
    return isLossy(openMemory(data, size));
}

LossyInfo probeLossy(const juce::File& file)
{
    return withContainer(openFile(file), file.getFullPathName(),
                         [](Container& container) { return container.info(); });
}

LossyInfo probeLossy(const void* data, size_t size, const juce::String& name)
{
    return withContainer(openMemory(data, size), name, [](Container& container) { return container.info(); });
}

LossyAudio readLossy(const juce::File& file, const std::function<void(double)>& fractionDone,
                     double maxSeconds)
{
    return read(openFile(file), file.getFullPathName(), fractionDone, maxSeconds);
}

LossyAudio readLossy(const void* data, size_t size, const juce::String& name,
                     const std::function<void(double)>& fractionDone, double maxSeconds)
{
    return read(openMemory(data, size), name, fractionDone, maxSeconds);
}
} // namespace korvane::render::files
