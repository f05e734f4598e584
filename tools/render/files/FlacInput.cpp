/*
 * Opens a FLAC stream for JUCE only after a full libFLAC decoding pass over the same stream.
 * countFlacFrames runs a stream decoder whose callbacks fill one FlacCount. The metadata callback
 * keeps the first STREAMINFO; the frame callback checks each frame's channels and depth against it
 * and sums block sizes; the error callback counts damaged places. openFlac refuses a missing or
 * contradicted STREAMINFO and a zero rate, then rewinds and builds JUCE's reader. It checks that
 * the reader agrees, warns on a length mismatch or decode errors, and sets the reader's length to
 * the counted frames. The stream must seek back to 0 twice.
 */
#include "files/InputChunks.h"

#include <FLAC/stream_decoder.h>

namespace korvane::render::files::input
{
namespace
{
// FLAC: one pass through libFLAC counts the frames the stream really holds and checks that
// every frame has the channels and depth its STREAMINFO gives, which JUCE's reader assumes.
struct FlacCount
{
    juce::InputStream* input = nullptr;
    bool haveInfo = false, framesDisagree = false;
    unsigned int numChannels = 0, bitsPerSample = 0, sampleRate = 0;
    // STREAMINFO's total sample count per channel; 0 means the encoder left it unknown.
    juce::uint64 declaredFrames = 0;
    juce::int64 numFrames = 0;
    int numErrors = 0;
};

FlacCount countFlacFrames(juce::InputStream& input)
{
    FlacCount count;
    count.input = &input;
    auto* decoder = FLAC__stream_decoder_new();

    if (decoder == nullptr)
        throw Unreadable{"out of memory"};

    // Each read is capped at 1 MiB so the count fits in an int. Zero bytes read is reported as end
    // of stream.
    const auto read = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& stream = *static_cast<FlacCount*>(data)->input;
        const auto got = stream.read(buffer, (int)juce::jmin(*bytes, (size_t)(1 << 20)));
        *bytes = (size_t)juce::jmax(0, got);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                       : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto atEnd = [](const FLAC__StreamDecoder*, void* data) -> FLAC__bool
    { return static_cast<FlacCount*>(data)->input->isExhausted(); };
    // Only block sizes are summed; the samples are ignored. A frame arriving before any STREAMINFO
    // also aborts the pass. For example, ten blocks of 4096 give 40960 frames.
    const auto frame =
        [](const FLAC__StreamDecoder*, const FLAC__Frame* decoded, const FLAC__int32* const[], void* data)
    {
        auto& c = *static_cast<FlacCount*>(data);

        if (!c.haveInfo || decoded->header.channels != c.numChannels ||
            decoded->header.bits_per_sample != c.bitsPerSample)
        {
            c.framesDisagree = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        c.numFrames += decoded->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        auto& c = *static_cast<FlacCount*>(data);

        // Only the first STREAMINFO counts.
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO || c.haveInfo)
            return;

        const auto& info = block->data.stream_info;
        c.haveInfo = true;
        c.numChannels = info.channels;
        c.bitsPerSample = info.bits_per_sample;
        c.sampleRate = info.sample_rate;
        c.declaredFrames = info.total_samples;
    };
    // Damage is counted, and libFLAC keeps decoding past it.
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    { ++static_cast<FlacCount*>(data)->numErrors; };

    // With no seek, tell or length callbacks, the decoder reads strictly forward.
    const bool started =
        FLAC__stream_decoder_init_stream(decoder, read, nullptr, nullptr, nullptr, atEnd, frame, metadata,
                                         error, &count) == FLAC__STREAM_DECODER_INIT_STATUS_OK;

    // The result is not checked: an abort from the frame callback is seen through framesDisagree
    // instead.
    if (started)
        FLAC__stream_decoder_process_until_end_of_stream(decoder);

    FLAC__stream_decoder_delete(decoder);

    if (!started)
        throw Unreadable{"out of memory"};

    return count;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openFlac(std::unique_ptr<juce::InputStream> stream,
                                                  const juce::String& fileName, juce::StringArray& warnings)
{
    if (!stream->setPosition(0))
        throw Unreadable{"it cannot be read from its start"};

    const auto count = countFlacFrames(*stream);

    if (!count.haveInfo)
        damaged("it has no STREAMINFO block");

    if (count.framesDisagree)
        damaged("its frames disagree with its STREAMINFO block on channels or bit depth");

    if (count.sampleRate == 0)
        damaged("its STREAMINFO block gives a sample rate of 0");

    if (!stream->setPosition(0))
        throw Unreadable{"the file cannot be read twice"};

    // The reader takes ownership of the stream and deletes it when done.
    std::unique_ptr<juce::AudioFormatReader> reader(
        juce::FlacAudioFormat().createReaderFor(stream.release(), true));

    // JUCE's reader must see the same channels and rate as the counting pass did.
    if (reader == nullptr || reader->numChannels != count.numChannels ||
        reader->sampleRate != (double)count.sampleRate)
        damaged("libFLAC cannot read it");

    const double rate = count.sampleRate;

    // Warns only when STREAMINFO gave a length. For example, 48000 declared against 47000 present
    // at 48 kHz reads "48000 frames (1.00 s)" against "47000 frames (0.98 s)".
    if (count.declaredFrames != 0 && count.declaredFrames != (juce::uint64)count.numFrames)
        warnings.add(fileName + ": its header says " + framesText((juce::int64)count.declaredFrames, rate) +
                     " but the file holds " + framesText(count.numFrames, rate) + "; reading what is there");

    if (count.numErrors > 0)
        warnings.add(fileName + ": " + juce::String(count.numErrors) +
                     " damaged places in its FLAC stream; libFLAC decoded around them");

    // The length is overridden so reading stops at the frames actually present.
    reader->lengthInSamples = count.numFrames;
    return reader;
}
} // namespace korvane::render::files::input
