/*
 * Decodes WAV-family, AIFF, FLAC and CAF inputs through libsndfile's virtual I/O. A ByteSource
 * supplies the bytes, either from memory or from a descriptor read with pread. inspect reads the
 * header first, and View lays the inspection's patches over the bytes as libsndfile reads them.
 * decode opens a SoundFile and fills InputInfo from it. Where the header cannot give the length,
 * it counts frames with a full decoding pass, then reopens the file and decodes into the buffer.
 * Last, it gathers length, damage and metadata warnings.
 */
#include "files/Decoding.h"

#include "files/Metadata.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::render::files
{
juce::int64 MemorySource::readAt(juce::int64 position, void* destination, juce::int64 numBytes)
{
    // A negative argument is an error (-1), unlike reading past the end, which returns 0.
    if (position < 0 || numBytes < 0)
        return -1;

    // Clamped to the bytes left: with length 100, position 90 and numBytes 20, count is 10; a
    // position at or past the end gives 0.
    const auto count = std::min(numBytes, std::max((juce::int64)0, length - position));

    if (count > 0)
        std::memcpy(destination, bytes + position, (size_t)count);

    return count;
}

FileSource::FileSource(const juce::File& file)
{
    // O_CLOEXEC keeps the descriptor out of any child process started later.
    descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};

    if (descriptor < 0 || ::fstat(descriptor, &status) != 0)
        throw ToolError("cannot read " + file.getFullPathName() + ": " + juce::String(std::strerror(errno)));

    // The length is taken once, at open; later changes to the file's size are not seen.
    length = (juce::int64)status.st_size;
}

FileSource::~FileSource()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

juce::int64 FileSource::readAt(juce::int64 position, void* destination, juce::int64 numBytes)
{
    juce::int64 done = 0;

    // pread does not move the descriptor's offset, so each read names its own position. The loop
    // gathers short reads until all bytes arrive or the end is reached.
    while (done < numBytes)
    {
        const auto got = ::pread(descriptor, static_cast<char*>(destination) + done,
                                 (size_t)(numBytes - done), (off_t)(position + done));

        // A read interrupted by a signal is retried, not treated as a failure.
        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return -1;

        // Zero means end of file, so the count read so far is returned.
        if (got == 0)
            break;

        done += got;
    }

    return done;
}

std::mutex& sndfileOpens()
{
    // A function-local static, so it is created once, on first use, with thread-safe
    // initialisation.
    static std::mutex lock;
    return lock;
}

namespace
{
[[noreturn]] void refuse(const juce::String& name, const juce::String& reason)
{
    throw ToolError("cannot read " + name + ": " + reason);
}

juce::String damaged(const juce::String& why)
{
    return "the file is damaged (" + why + ")";
}

juce::String unsupported(const juce::String& what)
{
    return "it holds " + what + ", which korvane-render does not read";
}

juce::String framesText(juce::int64 frames, double sampleRate)
{
    // For example, 48000 frames at 48000 Hz reads "48000 frames (1.00 s)". Callers use it only
    // after the sample rate is known to be positive.
    return juce::String(frames) + " frames (" + juce::String((double)frames / sampleRate, 2) + " s)";
}

// libsndfile's view of an input: its bytes, with the inspection's patches laid over them.
struct View
{
    // These are references, so the source and the patches must outlive the View. In decode, both
    // the source and the inspection outlive the SoundFile that owns the View.
    ByteSource& source;
    const std::vector<Inspection::Patch>& patches;
    juce::int64 position = 0;
    // libsndfile only sees 0 from read, so this field is what lets SoundFile tell a failed read
    // from the end of the data.
    int readError = 0; // errno of a read that failed, as opposed to one at the end

    // data is the pointer passed to sf_open_virtual, which is always the SoundFile's view.
    static View& of(void* data) { return *static_cast<View*>(data); }

    static sf_count_t length(void* data) { return of(data).source.size(); }

    static sf_count_t tell(void* data) { return of(data).position; }

    static sf_count_t seek(sf_count_t offset, int whence, void* data)
    {
        auto& view = of(data);
        // Any other whence (SEEK_SET) counts from 0.
        const juce::int64 base = whence == SEEK_CUR   ? view.position
                                 : whence == SEEK_END ? view.source.size()
                                                      : 0;

        // Refuses a sum that would overflow or go negative: with base 100 and offset -200, the
        // result -100 returns -1. Positions past the end are allowed, and reads there return 0.
        if ((offset > 0 && base > LLONG_MAX - offset) || base + offset < 0)
            return -1;

        view.position = base + offset;
        return view.position;
    }

    static sf_count_t read(void* destination, sf_count_t count, void* data)
    {
        auto& view = of(data);

        if (count <= 0)
            return 0;

        const auto got = view.source.readAt(view.position, destination, count);

        if (got < 0)
        {
            // readAt can return -1 without setting errno, so EIO is recorded then.
            view.readError = errno != 0 ? errno : EIO;
            return 0;
        }

        // Each patch's overlap with the bytes just read replaces them. For example, with a read at
        // 100, got 50, and a patch of 8 bytes at 120: from is 120 and to is 128, so patch bytes 0
        // to 7 land at destination + 20.
        for (const auto& patch : view.patches)
        {
            const auto from = std::max(patch.offset, view.position);
            const auto to = std::min(patch.offset + (juce::int64)patch.bytes.size(), view.position + got);

            if (from < to)
                std::memcpy(static_cast<char*>(destination) + (from - view.position),
                            patch.bytes.data() + (from - patch.offset), (size_t)(to - from));
        }

        view.position += got;
        return got;
    }

    // Nothing is ever written; every open here is SFM_READ.
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
};

// libsndfile's log quotes the file's own bytes (names, tags): anything but printable ASCII is
// shown as '?'.
juce::String printableText(const char* text, size_t size)
{
    std::string printable(text, size);

    // Where char is signed, bytes above 0x7f are negative and caught by c < 0x20. Newlines are
    // kept so the log can still be split into lines.
    for (auto& c : printable)
        if (c != '\n' && (c < 0x20 || c > 0x7e))
            c = '?';

    return juce::String(printable.c_str());
}

// The value after "key :" on the first line of libsndfile's log that starts with the key.
juce::String logField(const juce::StringArray& log, const juce::String& key)
{
    // The key must be followed, after spaces, by ':'. So the line "Format : 0x1 =>
    // WAVE_FORMAT_PCM" gives "0x1 => WAVE_FORMAT_PCM". The match is case-sensitive, so "format"
    // and "Format" find different lines.
    for (const auto& line : log)
        if (const auto trimmed = line.trim(); trimmed.startsWith(key))
            if (const auto rest = trimmed.substring(key.length()).trimStart(); rest.startsWithChar(':'))
                return rest.substring(1).trim();

    return {};
}

// The encoding libsndfile's log of a failed open names, when it is one libsndfile does not
// decode; nothing when the file is damaged or not audio at all.
juce::String unreadEncoding(const juce::String& logText)
{
    const auto log = juce::StringArray::fromLines(logText);

    if (const auto compression = logField(log, "AIFC : Unimplemented format"); compression.isNotEmpty())
        return "AIFF-C audio compressed as '" + compression + "'";

    if (const auto format = logField(log, "Format"); format.startsWith("0x")) // WAV: "0x1 => WAVE_FORMAT_PCM"
    {
        // The hex tag alone, for example "0x1" from "0x1 => WAVE_FORMAT_PCM".
        const auto tag = format.upToFirstOccurrenceOf(" ", false, false);
        const auto subFormat = logField(log, "format"); // WAVE_FORMAT_EXTENSIBLE's
        const int bits = logField(log, "Bit Width").getIntValue();

        // Integer PCM, plain or extensible, deeper than 32 bits.
        if ((tag == "0x1" || (tag == "0xFFFE" && subFormat == "pcm")) && bits > 32)
            return juce::String(bits) + "-bit integer samples";

        // Float samples of any width other than 32 or 64 bits.
        if ((tag == "0x3" || (tag == "0xFFFE" && subFormat == "IEEE float")) && bits != 32 && bits != 64)
            return juce::String(bits) + "-bit floating-point samples";

        if (format.endsWith("Unknown format"))
            return "audio of WAV format " + tag;

        // The formats libsndfile decodes; a file in one of them that fails is damaged.
        static const juce::StringArray decoded{"0x1",  "0x2",  "0x3",  "0x6",  "0x7",   "0x11",
                                               "0x31", "0x40", "0x50", "0x55", "0xFFFE"};

        // A tag outside this list is named together with libsndfile's description, the text after
        // "=> ".
        if (!decoded.contains(tag))
            return "audio of WAV format " + tag + " (" + format.fromFirstOccurrenceOf("=> ", false, false) +
                   ")";

        if (tag == "0xFFFE" && subFormat.isEmpty())
            return "audio of an unknown WAVE_FORMAT_EXTENSIBLE sub-format";

        // A format libsndfile decodes, so the caller treats the failure as damage or an
        // unrecognised file.
        return {};
    }

    // AIFF's sample size, from its COMM chunk.
    if (const int bits = logField(log, "Sample Size").getIntValue(); bits > 32) // AIFF
        return juce::String(bits) + "-bit integer samples";

    return {};
}

juce::String withoutFullStop(juce::String text)
{
    return text.trim().trimCharactersAtEnd(".");
}

// An input opened by libsndfile through its view.
class SoundFile
{
public:
    SoundFile(ByteSource& source, const Inspection& inspection, const juce::String& name)
        : view{source, inspection.patches}
    {
        // The View's functions in the order SF_VIRTUAL_IO lists its fields: length, seek, read,
        // write, tell.
        SF_VIRTUAL_IO io{View::length, View::seek, View::read, View::write, View::tell};
        // Held until the constructor ends, so that the error and log read with a null handle below
        // belong to this open.
        const std::lock_guard<std::mutex> guard(sndfileOpens());
        file = sf_open_virtual(&io, SFM_READ, &info, &view);

        if (file != nullptr)
            return;

        // A failed read is reported as its system error, not as a format problem.
        if (view.readError != 0)
            refuse(name, std::strerror(view.readError));

        const int error = sf_error(nullptr);
        const char* text = sf_strerror(nullptr);
        const auto reason = withoutFullStop(printableText(text, std::strlen(text)));
        // The log is cut at 8192 bytes, and strnlen bounds it in case it is not terminated.
        char log[8192] = {};
        sf_command(nullptr, SFC_GET_LOG_INFO, log, sizeof(log));

        // Causes are tried in turn: an encoding not read, then a format not recognised, then
        // damage.
        if (const auto encoding = unreadEncoding(printableText(log, ::strnlen(log, sizeof(log))));
            encoding.isNotEmpty())
            refuse(name, unsupported(encoding));

        if (error == SF_ERR_UNRECOGNISED_FORMAT)
            refuse(name, "not a WAV, RF64, BW64, W64, AIFF, AIFF-C, FLAC or CAF file");

        refuse(name, damaged(reason));
    }

    // Only reached after a successful open, because the constructor throws otherwise.
    ~SoundFile() { sf_close(file); }

    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Decodes up to `limit` frames into `samples` (or nowhere, to count them) from `offset` on.
    // Returns the frames decoded; `error` tells why decoding stopped early, if it did.
    juce::int64 decode(juce::int64 limit, juce::AudioBuffer<float>* samples, juce::String& error,
                       const std::function<void(juce::int64)>& done = {})
    {
        const int numChannels = info.channels;
        // Blocks of 16384 frames; the block buffer holds them interleaved, channels times frames
        // floats.
        constexpr int blockFrames = 1 << 14;
        std::vector<float> block((size_t)(blockFrames * numChannels));
        juce::int64 position = 0;

        while (position < limit)
        {
            // With the largest int64 as limit (the counting pass), this reads until libsndfile
            // returns no frames.
            const auto wanted = std::min((juce::int64)blockFrames, limit - position);
            const auto got = (juce::int64)sf_readf_float(file, block.data(), (sf_count_t)wanted);

            if (got <= 0)
                break;

            // Deinterleaves: channel c of frame i is at i * numChannels + c. The buffer must hold
            // at least limit frames in every channel.
            if (samples != nullptr)
                for (int channel = 0; channel < numChannels; ++channel)
                {
                    // Casting to int holds because decode refuses more frames than int can hold
                    // before any read into samples.
                    float* to = samples->getWritePointer(channel, (int)position);

                    for (juce::int64 i = 0; i < got; ++i)
                        to[i] = block[(size_t)(i * numChannels + channel)];
                }

            position += got;

            // The callback receives the running total of frames, not the frames of this block.
            if (done)
                done(position);
        }

        // A failed read outranks libsndfile's own error, which would only echo it.
        if (view.readError != 0)
            error = std::strerror(view.readError);
        else if (sf_error(file) != SF_ERR_NO_ERROR)
        {
            const char* text = sf_strerror(file);
            error = withoutFullStop(printableText(text, std::strlen(text)));

            // Drops the 8-character "Error : " prefix.
            if (error.startsWith("Error : "))
                error = error.substring(8);
        }

        return position;
    }

    // The places a FLAC stream was damaged in, that libFLAC decoded around: libsndfile logs each.
    int damagedPlaces() const
    {
        std::vector<char> log(1 << 16);
        sf_command(file, SFC_GET_LOG_INFO, log.data(), (int)log.size());
        const std::string text(log.data(), ::strnlen(log.data(), log.size()));
        // Each occurrence of the marker is one damaged place. The search restarts one character
        // after each match.
        const std::string marker = "ERROR : FLAC__STREAM_DECODER_ERROR_STATUS";
        int count = 0;

        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
            ++count;

        return count;
    }

    bool hasBroadcast() const
    {
        SF_BROADCAST_INFO broadcast{};
        // SF_TRUE only when libsndfile found and parsed a broadcast chunk.
        return sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof(broadcast)) == SF_TRUE;
    }

    SNDFILE* file = nullptr;
    SF_INFO info{};

private:
    View view;
};

BitDepth depthOf(int format, int significantBits)
{
    // The inspection's significant bits outrank the subtype: for example, 20 gives int24 and 32
    // gives float32.
    if (significantBits > 0)
        return significantBits <= 16   ? BitDepth::int16
               : significantBits <= 24 ? BitDepth::int24
                                       : BitDepth::float32;

    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
        return BitDepth::int24;
    // 32-bit integers map to float32, the only BitDepth deeper than 24 bits.
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ALAC_32:
    case SF_FORMAT_DWVW_N:
        return BitDepth::float32;
    default: // 8 bits, 16, and the codecs of 16 bits or fewer
        return BitDepth::int16;
    }
}

// Encodings whose frames take a fixed number of bytes, so that a length in bytes tells frames.
bool hasFixedFrameSize(int format)
{
    // Compressed encodings are left out, because their byte counts do not tell their frames.
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return true;
    default:
        return false;
    }
}

std::optional<LossySource> lossyCodecOf(SNDFILE* file, int format)
{
    const auto subtype = format & SF_FORMAT_SUBMASK;

    if (subtype != SF_FORMAT_MPEG_LAYER_I && subtype != SF_FORMAT_MPEG_LAYER_II &&
        subtype != SF_FORMAT_MPEG_LAYER_III)
        return std::nullopt;

    // Bytes per second become kbps: for example, 16000 bytes/s gives 16000 * 8 / 1000 = 128.
    return LossySource{subtype == SF_FORMAT_MPEG_LAYER_III ? "MP3" : "MPEG",
                       sf_current_byterate(file) * 8 / 1000};
}

// The container's name; throws for the containers korvane-render does not read.
juce::String containerOf(const Inspection& inspection, int format, const juce::String& name)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_FLAC:
        // The inspection's name is preferred. Without one, these formats fall through to the
        // refusal below.
        if (inspection.containerName.isNotEmpty())
            return inspection.containerName;
        break;
    case SF_FORMAT_W64:
        return "W64";
    case SF_FORMAT_CAF:
        return "CAF";
    default:
        break;
    }

    // Asks libsndfile for the major format's name, so the refusal can name what the file is.
    SF_FORMAT_INFO major{format & SF_FORMAT_TYPEMASK, nullptr, nullptr};
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof(major));
    refuse(name,
           "it is " +
               (major.name != nullptr ? "a " + juce::String(major.name) + " file" : juce::String("audio")) +
               ", and korvane-render reads WAV, RF64, BW64, W64, AIFF, AIFF-C, FLAC and CAF");
}

// The frames the header declares, where it declares them.
std::optional<juce::int64> declaredFramesOf(const Inspection& inspection, int format)
{
    if (inspection.declaredFrames)
        return inspection.declaredFrames;

    // For example, 96000 declared bytes with a blockAlign of 4 (16-bit stereo) give 24000 frames.
    if (inspection.declaredBytes && inspection.blockAlign > 0 && hasFixedFrameSize(format))
        return *inspection.declaredBytes / inspection.blockAlign;

    return std::nullopt;
}

// What the user should know about the audio's length, in one line at most.
void tellLength(juce::StringArray& warnings, const juce::String& name, double rate,
                const Inspection& inspection, std::optional<juce::int64> declared, juce::int64 present,
                const juce::String& error)
{
    const auto presentText = framesText(present, rate);

    // A decoding error gives the only warning, worded by whether a declared length disagrees with
    // what was decoded.
    if (error.isNotEmpty())
        warnings.add(declared && *declared != present
                         ? name + ": its header says " + framesText(*declared, rate) + " but only " +
                               presentText + " can be decoded (" + error + "); reading what is there"
                         : name + ": its audio cannot be decoded past " + presentText + " (" + error +
                               "); reading what is there");
    else if (inspection.lengthUnwritten || (inspection.layout == Inspection::Layout::aiff && declared == 0))
        warnings.add(name +
                     ": its header gives no length for its audio (as when written to a pipe); reading the " +
                     presentText + " it holds");
    else if (declared &&
             (inspection.layout == Inspection::Layout::flac ? *declared != present : *declared > present))
        warnings.add(name + ": its header says " + framesText(*declared, rate) + " but the file holds " +
                     presentText + "; reading what is there");
}
} // namespace

InputAudio decode(ByteSource& bytes, const juce::String& name, Decoding what,
                  const std::function<void(double)>& fractionDone)
{
    // Header damage found by inspect is refused before libsndfile sees the file.
    const auto inspection = inspect(bytes);

    if (inspection.damage.isNotEmpty())
        refuse(name, damaged(inspection.damage));

    // Held by pointer so that it can be replaced by a fresh open after the counting pass.
    auto sound = std::make_unique<SoundFile>(bytes, inspection, name);
    const auto format = sound->info.format;

    InputAudio audio;
    auto& info = audio.info;
    info.formatName = containerOf(inspection, format, name);
    info.numChannels = sound->info.channels;
    info.sampleRate = sound->info.samplerate;
    info.depth = depthOf(format, inspection.significantBits);
    info.lossy = lossyCodecOf(sound->file, format);

    if (info.numChannels < 1 || info.numChannels > 2)
        throw ToolError(name + " has " + juce::String(info.numChannels) +
                        " channels; only mono and stereo work");

    // Catches a rate of zero or below.
    if (!(info.sampleRate > 0.0))
        refuse(name, damaged("its sample rate is " + juce::String(sound->info.samplerate) + " Hz"));

    // libsndfile counts the frames of PCM from the bytes present, but not a FLAC stream's.
    const auto declared = declaredFramesOf(inspection, format);
    // libsndfile's count is not trusted for FLAC, for a negative count, or for SF_COUNT_MAX, so
    // these are counted by decoding.
    const bool counted = inspection.layout == Inspection::Layout::flac || sound->info.frames < 0 ||
                         sound->info.frames == SF_COUNT_MAX;
    auto frames = (juce::int64)sound->info.frames;
    juce::String error;

    // An AIFF file whose audio chunk holds more than the frames it declares: the rest is not audio.
    if (inspection.layout == Inspection::Layout::aiff && declared > 0 && *declared < frames)
        frames = *declared;

    // Wraps fractionDone so that calls are harmless when no callback was given.
    const auto report = [&fractionDone](double fraction)
    {
        if (fractionDone)
            fractionDone(fraction);
    };

    if (counted)
    {
        // At least 1 to avoid dividing by zero. With a declared 200000 frames, 100000 decoded
        // report 0.25; without a declaration the report soon reaches 0.5.
        const auto expected = (double)std::max((juce::int64)1, declared.value_or(1));
        frames = sound->decode(std::numeric_limits<juce::int64>::max(), nullptr, error,
                               [&](juce::int64 done)
                               {
                                   if (what == Decoding::read)
                                       report(std::min(0.5, 0.5 * (double)done / expected));
                               });

        // The counting pass has consumed the stream, so a read reopens the file. A probe keeps the
        // handle it counted with for its metadata queries.
        if (what == Decoding::read)
            sound = std::make_unique<SoundFile>(bytes, inspection, name);
    }

    // Refused because the buffer and SoundFile::decode index frames as int.
    if (frames > std::numeric_limits<int>::max())
        refuse(name,
               "its " + framesText(frames, info.sampleRate) + " are more than korvane-render holds at once");

    if (what == Decoding::read && frames > 0)
    {
        try
        {
            // Failure to allocate is turned into a refusal that names the file and its length.
            audio.samples.setSize(info.numChannels, (int)frames);
        }
        catch (const std::bad_alloc&)
        {
            refuse(name, "there is not enough memory for its " + framesText(frames, info.sampleRate));
        }

        // When counted, the counting pass took the first half of the progress: 500 of 1000 frames
        // report 0.5 + 0.5 * 0.5 = 0.75.
        const double start = counted ? 0.5 : 0.0;
        const auto total = (double)frames;
        juce::String readError;
        const auto got =
            sound->decode(frames, &audio.samples, readError,
                          [&](juce::int64 done) { report(start + (1.0 - start) * (double)done / total); });

        if (got < frames)
        {
            frames = got;
            error = readError.isNotEmpty() ? readError : juce::String("it ends early");
            // Shrinks the buffer to what was decoded, keeping its contents; the shortfall becomes
            // a warning, not a refusal.
            audio.samples.setSize(info.numChannels, (int)frames, true);
        }
    }

    // An input with no frames is always refused; the message says why when the cause is known.
    if (frames == 0)
    {
        if (error.isNotEmpty())
            refuse(name, damaged(error));

        if (declared > 0)
            refuse(name, damaged("its header says " + framesText(*declared, info.sampleRate) +
                                 " but it holds no audio"));

        refuse(name, "it holds no audio frames");
    }

    info.numFrames = frames;
    tellLength(info.warnings, name, info.sampleRate, inspection, declared, frames, error);

    if (const int places = inspection.layout == Inspection::Layout::flac ? sound->damagedPlaces() : 0;
        places > 0)
        info.warnings.add(name + ": " + juce::String(places) +
                          " damaged places in its FLAC stream; libFLAC decoded around them");

    auto dropped = inspection.dropped;

    // Recorded as dropped when the inspection saw a 'bext' chunk that libsndfile did not parse.
    if (inspection.broadcastBytes && !sound->hasBroadcast())
        dropped.add("'bext' chunk of " + juce::String(*inspection.broadcastBytes) + " bytes cannot be read");

    // Read when probing too, so that what will not fit is told before any work starts.
    const auto origin = inspection.layout == Inspection::Layout::riff   ? Origin::riff
                        : inspection.layout == Inspection::Layout::aiff ? Origin::aiff
                        : inspection.layout == Inspection::Layout::flac ? Origin::flac
                                                                        : Origin::other;
    auto metadata = readMetadata(sound->file, origin, inspection.kept);

    // fitHeader lists the items it had to leave out of the metadata.
    for (const auto& leftOut : fitHeader(metadata))
        dropped.add(juce::String(leftOut) + " is more than an output's header holds");

    if (!dropped.isEmpty())
        info.warnings.add(name + ": metadata dropped: " + dropped.joinIntoString("; "));

    // Only a read keeps the metadata; a probe reads it just for the warnings above.
    if (what == Decoding::read)
        audio.metadata = std::make_shared<const Metadata>(std::move(metadata));

    return audio;
}
} // namespace korvane::render::files
