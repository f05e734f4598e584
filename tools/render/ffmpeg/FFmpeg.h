#pragma once

// FFmpeg's libraries for the stages that read or make lossy audio: handles that free what the
// libraries allocate, their error codes as text, and decoded frames gathered as float channels.

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane::render::ffmpeg
{
struct FreeCodecContext
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

struct FreeFrame
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

struct FreePacket
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

struct FreeResampler
{
    void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};

struct FreeFifo
{
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

using CodecContext = std::unique_ptr<AVCodecContext, FreeCodecContext>;
using Frame = std::unique_ptr<AVFrame, FreeFrame>;
using Packet = std::unique_ptr<AVPacket, FreePacket>;
using Resampler = std::unique_ptr<SwrContext, FreeResampler>;
using Fifo = std::unique_ptr<AVAudioFifo, FreeFifo>;

// "Invalid data found when processing input", for an AVERROR code.
std::string errorText(int code);

// The libraries log to stderr on their own; the tool says what matters in its own lines. Called
// by every entry point of the stages that use FFmpeg, it silences them once for the process.
void silenceLogs();

// Decoded audio gathered channel by channel as 32-bit float, from whatever sample format the
// decoder gives. Values that are not finite (a damaged stream can decode to them) become silence
// and are counted.
class FloatChannels
{
public:
    explicit FloatChannels(int numChannels, int64_t expectedFrames = 0);

    // Appends a frame's samples, or returns false (and appends nothing) when the frame has another
    // number of channels or a sample format that is not PCM.
    bool append(const AVFrame& frame);

    int numChannels() const { return (int)channels.size(); }
    int64_t numFrames() const { return channels.empty() ? 0 : (int64_t)channels.front().size(); }
    int64_t numNonFinite() const { return nonFinite; }

    std::vector<std::vector<float>> channels;

private:
    int64_t nonFinite = 0;
};
} // namespace korvane::render::ffmpeg
