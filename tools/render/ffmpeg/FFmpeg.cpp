/*
 * Wraps FFmpeg in three small helpers: error codes turned into text, a one-time switch that quiets
 * the library's logging, and FloatChannels, which gathers decoded frames as float samples.
 * append() validates a frame, then picks one conversion per sample type, and handles planar and
 * interleaved layouts with the same loop.
 */
#include "FFmpeg.h"

#include <cmath>
#include <mutex>

namespace korvane::render::ffmpeg
{
std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};

    // If the library has no message for the code, the text falls back to "error" followed by the
    // number.
    if (av_strerror(code, text, sizeof(text)) < 0)
        return "error " + std::to_string(code);

    return text;
}

void silenceLogs()
{
    static std::once_flag once;
    // std::call_once sets the level once per process, even when stages call this from several
    // threads.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

FloatChannels::FloatChannels(int numChannels, int64_t expectedFrames) : channels((size_t)numChannels)
{
    // Reserving the expected frame count up front spares the vectors from reallocating as frames
    // arrive; a count of 0 reserves nothing.
    for (auto& channel : channels)
        channel.reserve((size_t)expectedFrames);
}

namespace
{
template <typename Sample> float toFloat(Sample value)
{
    // Each integer type is scaled by 2 to the power of (bits - 1), with 8-bit centred at 128.
    // Int16 -32768 becomes -1.0, and 32767 becomes just under 1.0.
    if constexpr (std::is_same_v<Sample, uint8_t>)
        return ((float)value - 128.0f) / 128.0f;
    else if constexpr (std::is_same_v<Sample, int16_t>)
        return (float)value / 32768.0f;
    else if constexpr (std::is_same_v<Sample, int32_t>)
        return (float)((double)value / 2147483648.0);
    else if constexpr (std::is_same_v<Sample, int64_t>)
        return (float)((double)value / 9223372036854775808.0);
    else
        return (float)value;
}

template <typename Sample>
int64_t appendSamples(const AVFrame& frame, bool planar, std::vector<std::vector<float>>& channels)
{
    const auto numChannels = (int)channels.size();
    int64_t nonFinite = 0;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& destination = channels[(size_t)channel];
        // Planar formats keep one buffer per channel. Packed formats interleave them in buffer 0,
        // so in stereo, sample i of channel 1 sits at index 2i + 1.
        const auto* source = reinterpret_cast<const Sample*>(frame.extended_data[planar ? channel : 0]);
        const int stride = planar ? 1 : numChannels;
        const int offset = planar ? 0 : channel;

        for (int i = 0; i < frame.nb_samples; ++i)
        {
            auto value = toFloat(source[(size_t)i * (size_t)stride + (size_t)offset]);

            if (!std::isfinite(value))
            {
                value = 0.0f;
                ++nonFinite;
            }

            destination.push_back(value);
        }
    }

    return nonFinite;
}
} // namespace

bool FloatChannels::append(const AVFrame& frame)
{
    if (frame.ch_layout.nb_channels != numChannels() || frame.nb_samples < 0 ||
        frame.extended_data == nullptr)
        return false;

    const auto format = (AVSampleFormat)frame.format;
    const bool planar = av_sample_fmt_is_planar(format) != 0;

    // Folding the planar formats into their packed forms leaves one case per sample type; `planar`
    // carries the layout separately.
    switch (av_get_packed_sample_fmt(format))
    {
    case AV_SAMPLE_FMT_U8:
        nonFinite += appendSamples<uint8_t>(frame, planar, channels);
        return true;
    case AV_SAMPLE_FMT_S16:
        nonFinite += appendSamples<int16_t>(frame, planar, channels);
        return true;
    case AV_SAMPLE_FMT_S32:
        nonFinite += appendSamples<int32_t>(frame, planar, channels);
        return true;
    case AV_SAMPLE_FMT_S64:
        nonFinite += appendSamples<int64_t>(frame, planar, channels);
        return true;
    case AV_SAMPLE_FMT_FLT:
        nonFinite += appendSamples<float>(frame, planar, channels);
        return true;
    case AV_SAMPLE_FMT_DBL:
        nonFinite += appendSamples<double>(frame, planar, channels);
        return true;
    default:
        return false;
    }
}
} // namespace korvane::render::ffmpeg
