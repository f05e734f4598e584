/*
 * Encodes a master through a chosen codec with FFmpeg's libraries and decodes it again in memory,
 * so the result can be measured as a listener would hear it after lossy encoding. Trip's
 * constructor opens the encoder, a decoder that takes the encoder's parameters, and a resampler
 * into the encoder's rate and sample format. run feeds the master in chunks through the resampler
 * into a FIFO and encodes whole frames. It then pads or shortens the last frame and passes each
 * packet straight to the decoder, whose frames collect in FloatChannels. result lines the decoded
 * audio up with the master using the first decoded timestamp. roundTrip checks the master first,
 * and roundTrips runs each choice on its own thread.
 */
#include "RoundTrip.h"

#include "ffmpeg/FFmpeg.h"

#include <cmath>
#include <cstdlib>
#include <future>

namespace korvane::render::codecs
{
namespace
{
using namespace ffmpeg;

// The encoders the services' own tools use for each codec, as FFmpeg names them.
const char* encoderNameOf(Codec codec)
{
    switch (codec)
    {
    case Codec::aac:
        return "aac";
    case Codec::mp3:
        return "libmp3lame";
    case Codec::opus:
        return "libopus";
    case Codec::vorbis:
        return "libvorbis";
    }

    // Reached only for a value outside the enum.
    return "";
}

// As the ffmpeg command's format negotiation chooses: the master's rate when the encoder takes
// it, else the rate it takes that is nearest (48 kHz for Opus from any usual master).
int rateFor(const AVCodec& encoder, int rate)
{
    // An encoder that lists no rates takes the master's rate as it is.
    if (encoder.supported_samplerates == nullptr)
        return rate;

    int best = 0;

    for (const int* candidate = encoder.supported_samplerates; *candidate != 0; ++candidate)
    {
        if (*candidate == rate)
            return rate;

        // Nearest by absolute difference, the earlier candidate winning a tie: for 44100 Hz
        // between 48000 and 32000, the gaps are 3900 and 12100, so 48000.
        if (best == 0 || std::abs(*candidate - rate) < std::abs(best - rate))
            best = *candidate;
    }

    return best;
}

// Float samples go in unchanged where the encoder takes them.
AVSampleFormat formatFor(const AVCodec& encoder)
{
    if (encoder.sample_fmts == nullptr)
        return AV_SAMPLE_FMT_FLTP;

    for (auto wanted : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT})
        for (const auto* format = encoder.sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format)
            if (*format == wanted)
                return wanted;

    // With neither float form on offer, the encoder's first listed format is used and the
    // resampler converts into it.
    return encoder.sample_fmts[0];
}

class Trip
{
public:
    Trip(const juce::AudioBuffer<float>& master, int masterRate, const CodecChoice& choice)
        : master(master), masterRate(masterRate), choice(choice), numChannels(master.getNumChannels())
    {
        // The order matters: the decoder copies the opened encoder's parameters, and the resampler
        // and FIFO use its layout, format, rate and frame size.
        openEncoder();
        openDecoder();
        openResampler();
    }

    RoundTrip run()
    {
        constexpr int chunk = 8192;
        const auto numFrames = master.getNumSamples();
        std::vector<const uint8_t*> inputs((size_t)numChannels);

        // Chunks of 8192 frames: 20000 frames go in as 8192, 8192 and 3616.
        for (int start = 0; start < numFrames; start += chunk)
        {
            const int count = juce::jmin(chunk, numFrames - start);

            // Planar input, one pointer per channel at the chunk's start.
            for (int channel = 0; channel < numChannels; ++channel)
                inputs[(size_t)channel] =
                    reinterpret_cast<const uint8_t*>(master.getReadPointer(channel, start));

            resample(inputs.data(), count);
            encodeWholeFrames();
        }

        // Draining goes in order: the resampler's tail, then whole frames, the last part frame,
        // the encoder's flush with its packets going to the decoder, and finally the decoder's
        // flush.
        resample(nullptr, 0); // the resampler's tail
        encodeWholeFrames();
        encodeLastFrame();
        encode(nullptr);
        decode(nullptr);
        return result();
    }

private:
    [[noreturn]] void fail(const juce::String& what) const
    {
        throw ToolError("cannot check " + describe(choice) + ": " + what);
    }

    void check(int status, const juce::String& what) const
    {
        if (status < 0)
            fail(what + " (" + errorText(status) + ")");
    }

    void openEncoder()
    {
        encoderName = encoderNameOf(choice.codec);
        const auto* codec = avcodec_find_encoder_by_name(encoderName.toRawUTF8());

        if (codec == nullptr)
            fail("this FFmpeg has no " + encoderName + " encoder");

        encoder.reset(avcodec_alloc_context3(codec));

        if (encoder == nullptr)
            fail("out of memory");

        rate = rateFor(*codec, masterRate);
        // kb/s to bits per second: 256 becomes 256000.
        encoder->bit_rate = (int64_t)choice.kbps * 1000;
        encoder->sample_rate = rate;
        encoder->sample_fmt = formatFor(*codec);
        // A time base of one sample, so timestamps count samples at the codec's rate.
        encoder->time_base = {1, rate};
        av_channel_layout_default(&encoder->ch_layout, numChannels);

        check(avcodec_open2(encoder.get(), codec, nullptr),
              encoderName + " cannot encode " + (numChannels == 1 ? "mono" : "stereo") + " at " +
                  juce::String(rate) + " Hz and " + juce::String(choice.kbps) + " kb/s");

        // A frame size of 0 means the encoder takes any size; frames of 4096 are used then.
        frameSize = encoder->frame_size > 0 ? encoder->frame_size : 4096;
        // Either capability lets the last frame be shorter than the rest instead of padded.
        smallLastFrame = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0 ||
                         (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
    }

    void openDecoder()
    {
        const auto* codec = avcodec_find_decoder(encoder->codec_id);

        if (codec == nullptr)
            fail("this FFmpeg has no decoder for " + encoderName + "'s output");

        decoder.reset(avcodec_alloc_context3(codec));
        auto* parameters = avcodec_parameters_alloc();

        if (decoder == nullptr || parameters == nullptr)
            fail("out of memory");

        // The encoder's headers (extradata) tell the decoder how its stream is laid out.
        int status = avcodec_parameters_from_context(parameters, encoder.get());

        if (status >= 0)
            status = avcodec_parameters_to_context(decoder.get(), parameters);

        avcodec_parameters_free(&parameters);
        check(status, "the decoder cannot take " + encoderName + "'s parameters");
        // The decoder reads packet timestamps in the same sample units, so decoded frames keep
        // them.
        decoder->pkt_timebase = encoder->time_base;
        check(avcodec_open2(decoder.get(), codec, nullptr), "the decoder cannot open");

        // The decoded stream: the encoder's delay ahead of the master, and a frame or two beyond.
        const auto expected = av_rescale(master.getNumSamples(), rate, masterRate) + 4 * frameSize;
        decoded = std::make_unique<FloatChannels>(numChannels, expected);
        frame.reset(av_frame_alloc());
        packet.reset(av_packet_alloc());
        decodedFrame.reset(av_frame_alloc());

        if (frame == nullptr || packet == nullptr || decodedFrame == nullptr)
            fail("out of memory");
    }

    void openResampler()
    {
        AVChannelLayout layout;
        av_channel_layout_default(&layout, numChannels);
        SwrContext* context = nullptr;
        // From planar float at the master's rate and default layout, to the encoder's layout,
        // format and rate.
        check(swr_alloc_set_opts2(&context, &encoder->ch_layout, encoder->sample_fmt, rate, &layout,
                                  AV_SAMPLE_FMT_FLTP, masterRate, 0, nullptr),
              "the resampler cannot be set up");
        resampler.reset(context);
        check(swr_init(resampler.get()), "the resampler cannot be set up");

        // Room for two frames to start with; av_audio_fifo_write grows the queue when more is
        // written.
        fifo.reset(av_audio_fifo_alloc(encoder->sample_fmt, numChannels, 2 * frameSize));

        if (fifo == nullptr)
            fail("out of memory");
    }

    // Into the encoder's rate and sample format, then into the queue of samples to encode. With
    // no input, what the resampler still holds comes out.
    void resample(const uint8_t* const* inputs, int count)
    {
        for (;;)
        {
            // An upper bound on what this input plus anything the resampler holds can produce; a
            // negative value is an error.
            const int capacity = swr_get_out_samples(resampler.get(), count);
            check(capacity, "the resampler failed");

            // Nothing to come out, as when a flush finds the resampler empty.
            if (capacity == 0)
                return;

            uint8_t** converted = nullptr;
            check(av_samples_alloc_array_and_samples(&converted, nullptr, numChannels, capacity,
                                                     encoder->sample_fmt, 0),
                  "out of memory");
            const int got =
                swr_convert(resampler.get(), converted, capacity, const_cast<const uint8_t**>(inputs), count);
            int written = got;

            if (got > 0)
                written = av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(converted), got);

            // Freed before the checks, so a failure does not leave the converted buffers behind.
            av_freep(&converted[0]);
            av_freep(&converted);
            check(got, "the resampler failed");
            check(written, "out of memory");
            // Counts resampled samples, at the codec's rate, which fix the decoded length and the
            // measured bitrate.
            samplesIn += got;

            // The input is taken whole on the first call; a flush repeats until it gives nothing.
            if (inputs != nullptr || got == 0)
                return;
        }
    }

    void encodeWholeFrames()
    {
        // Only whole frames are encoded here; any remainder waits for the next chunk or
        // encodeLastFrame.
        while (av_audio_fifo_size(fifo.get()) >= frameSize)
            encodeFromQueue(frameSize);
    }

    void encodeLastFrame()
    {
        const int left = av_audio_fifo_size(fifo.get());

        if (left == 0)
            return;

        // With 1024-sample frames and 300 left, 724 samples of silence complete the frame.
        if (!smallLastFrame)
        {
            // Silence up to a whole frame; the decoded stream is cut back to the master's length.
            uint8_t** silence = nullptr;
            check(av_samples_alloc_array_and_samples(&silence, nullptr, numChannels, frameSize - left,
                                                     encoder->sample_fmt, 0),
                  "out of memory");
            av_samples_set_silence(silence, 0, frameSize - left, numChannels, encoder->sample_fmt);
            const int written =
                av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(silence), frameSize - left);
            av_freep(&silence[0]);
            av_freep(&silence);
            check(written, "out of memory");
        }

        // Encodes whatever the queue now holds: a padded whole frame or a short last one.
        encodeFromQueue(av_audio_fifo_size(fifo.get()));
    }

    void encodeFromQueue(int count)
    {
        // Releases the previous frame's buffer so av_frame_get_buffer allocates one of the new
        // size.
        av_frame_unref(frame.get());
        frame->nb_samples = count;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = rate;
        check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "out of memory");
        check(av_frame_get_buffer(frame.get(), 0), "out of memory");

        if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), count) != count)
            fail("the queue of samples to encode lost some");

        // The timestamp is the count of samples encoded so far, in the encoder's one-sample time
        // base.
        frame->pts = samplesEncoded;
        samplesEncoded += count;
        encode(frame.get());
    }

    // Each packet goes straight to the decoder, as a player receives it.
    void encode(const AVFrame* input)
    {
        // A null frame puts the encoder into draining; its remaining packets come out of the loop
        // below.
        check(avcodec_send_frame(encoder.get(), input), encoderName + " failed");

        for (;;)
        {
            const int status = avcodec_receive_packet(encoder.get(), packet.get());

            // EAGAIN means the encoder wants more input; EOF that it has been fully drained.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;

            check(status, encoderName + " failed");
            // Packet bytes add up to the measured bitrate.
            encodedBytes += packet->size;
            decode(packet.get());
            av_packet_unref(packet.get());
        }
    }

    void decode(const AVPacket* input)
    {
        check(avcodec_send_packet(decoder.get(), input), "the decoder refused " + encoderName + "'s stream");

        for (;;)
        {
            const int status = avcodec_receive_frame(decoder.get(), decodedFrame.get());

            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;

            check(status, "the decoder failed on " + encoderName + "'s stream");

            // A frame at another rate, or one append refuses, stops the check instead of being
            // mixed in.
            if (decodedFrame->sample_rate != rate || !decoded->append(*decodedFrame))
                fail("the decoder gave another rate or layout than was encoded");

            // Only the first decoded frame's timestamp is kept; it places the whole decoded
            // stream.
            if (start == AV_NOPTS_VALUE)
                start = decodedFrame->pts;

            av_frame_unref(decodedFrame.get());
        }
    }

    RoundTrip result()
    {
        RoundTrip trip;
        trip.choice = choice;
        trip.encoder = encoderName;
        trip.kbps = choice.kbps;
        trip.sampleRate = rate;
        // Bytes over duration: 320000 bytes for 480000 samples at 48000 Hz, 10 s, give 2560000
        // bits over 10 s, 256 kb/s.
        trip.encodedKbps =
            samplesIn > 0 ? (double)encodedBytes * 8.0 * rate / (double)samplesIn / 1000.0 : 0.0;

        // The encoders stamp their packets with the master's time less their delay. Some mark
        // the delay and the last frame's padding for the decoder to drop (libmp3lame, libopus),
        // as their containers tell a player; the others' decoded stream starts before the master
        // (the AAC encoder's priming). Either way the first decoded frame's time says where it
        // stands against the master.
        if (start == AV_NOPTS_VALUE)
            start = -encoder->initial_padding;

        // The length is the resampled count at the codec's rate, not the master's own sample
        // count.
        const auto length = (int)samplesIn;
        trip.decoded.setSize(numChannels, length);
        // Cleared so any part the decoder did not cover reads as silence.
        trip.decoded.clear();

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto& source = decoded->channels[(size_t)channel];
            // A start of -1024 skips 1024 priming samples and copies into position 0; a start of
            // +50 skips none and leaves the first 50 samples silent. The count is capped by both
            // the room left and the decoded samples left.
            const auto skip = juce::jmax((int64_t)0, -start); // decoded samples before the master's first
            const auto into = juce::jlimit((int64_t)0, (int64_t)length, start);
            const auto count =
                juce::jlimit((int64_t)0, (int64_t)length - into, (int64_t)source.size() - skip);

            if (count > 0)
                std::copy_n(source.data() + skip, (size_t)count,
                            trip.decoded.getWritePointer(channel, (int)into));
        }

        return trip;
    }

    const juce::AudioBuffer<float>& master;
    const int masterRate;
    const CodecChoice choice;
    const int numChannels;

    juce::String encoderName;
    // `rate` is the encoder's rate, which can differ from masterRate.
    int rate = 0, frameSize = 0;
    bool smallLastFrame = false;
    CodecContext encoder, decoder;
    Resampler resampler;
    Fifo fifo;
    Frame frame, decodedFrame;
    Packet packet;
    std::unique_ptr<FloatChannels> decoded;
    int64_t samplesIn = 0, samplesEncoded = 0, encodedBytes = 0;
    int64_t start =
        AV_NOPTS_VALUE; // where the decoded stream begins, in samples of the master at the codec's rate
};
} // namespace

RoundTrip roundTrip(const juce::AudioBuffer<float>& master, double sampleRate, const CodecChoice& choice)
{
    silenceLogs();
    // Throws the same message form as Trip::fail, for faults found before a Trip exists.
    const auto fail = [&choice](const juce::String& what)
    { throw ToolError("cannot check " + describe(choice) + ": " + what); };

    if (master.getNumChannels() < 1 || master.getNumChannels() > 2)
        fail("the master has " + juce::String(master.getNumChannels()) +
             " channels; only mono and stereo work");

    // The rate must be a whole number from 1 to 1536000 Hz; the negated range test also rejects
    // NaN.
    if (!(sampleRate >= 1.0 && sampleRate <= 1536000.0) || sampleRate != std::floor(sampleRate))
        fail("the master's sample rate of " + juce::String(sampleRate) + " Hz is not one an encoder takes");

    if (master.getNumSamples() == 0)
        fail("the master holds no audio");

    return Trip(master, (int)sampleRate, choice).run();
}

std::vector<RoundTrip> roundTrips(const juce::AudioBuffer<float>& master, double sampleRate,
                                  const std::vector<CodecChoice>& choices)
{
    std::vector<std::future<RoundTrip>> running;

    for (const auto& choice : choices)
        running.push_back(std::async(std::launch::async, [&master, sampleRate, choice]
                                     { return roundTrip(master, sampleRate, choice); }));

    // Every trip ends before any result is taken; get then rethrows the first failing choice's
    // ToolError in list order.
    for (auto& trip : running)
        trip.wait();

    std::vector<RoundTrip> trips;

    // Results come back in the same order as the choices.
    for (auto& trip : running)
        trips.push_back(trip.get());

    return trips;
}
} // namespace korvane::render::codecs
