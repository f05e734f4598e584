// korvane-render against the files users actually hand it: headers that lie, depths and
// encodings off the common path, damaged layouts, absurd metadata, rates the limiter cannot run at.

#include "RenderFileFixture.h"

namespace
{
// Each case is rendered to 32-bit float with a JSON report and then analysed alone. Both runs must
// succeed, hold all 3200 frames and carry the same single warning, or no warning at all for the
// FLAC whose length is left at zero.
TEST_F(RenderFiles, ReadsWhatTheFileHoldsWhateverItsHeaderSays)
{
    // A stream writer cannot go back to fill in sizes; a copy cut short keeps its header. The
    // tool renders the audio that is there and says in one line how the header disagrees, on
    // stderr and in the JSON report.
    constexpr int rate = 8000, frames = 3200;
    // Interleaved samples, two per frame, are read back at index frame * 2 + channel. 3200 frames
    // at 8000 Hz last 0.40 s, the figure the warning must quote.
    const auto signal = testSignal(2, frames);
    // The arguments are format tag 1 (integer PCM, where 3 marks float further down), 2 channels,
    // the rate, and 16 valid bits in 2-byte samples.
    const auto fmt = chunk("fmt ", wavFormat(1, 2, rate, 16, 2));
    const auto data = pcm16(signal);
    // The ds64 fields in RF64 order are RIFF size, data size, sample count and table length. A
    // data size of 1 << 40 bytes at 4 bytes a frame claims 274877906944 frames, the figure the
    // RF64 and BW64 cases expect.
    const auto ds64 = chunk("ds64", little().u64(0).u64(1ull << 40).u64(0).u32(0).take());

    // FLAC from JUCE's writer, then its STREAMINFO's 36-bit total-samples field rewritten.
    const auto flacWith = [&](juce::uint64 totalSamples)
    {
        // JUCE's writer takes planar channels, so the interleaved test signal is spread into a
        // two-channel buffer first.
        juce::AudioBuffer<float> buffer(2, frames);

        for (int i = 0; i < frames; ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample(channel, i, (float)signal[(size_t)(i * 2 + channel)]);

        juce::MemoryBlock flac;
        {
            // The writer lives only inside this block, so it is destroyed and its stream finished
            // before the header bytes below are patched.
            std::unique_ptr<juce::AudioFormatWriter> writer(juce::FlacAudioFormat().createWriterFor(
                new juce::MemoryOutputStream(flac, false), rate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer(buffer, 0, frames);
        }
        // Offset 21 is 4 bytes of "fLaC", 4 of metadata block header and 10 of block and frame
        // sizes, after which the 28 bits of rate, channels and depth end halfway through byte 21.
        // The 36-bit total then fills the low nibble of byte 21 and bytes 22 to 25.
        auto* field = static_cast<unsigned char*>(flac.getData()) + 21; // low 4 bits, then 4 bytes
        // The high nibble still holds the last bits of the sample depth and is kept. Bits 32 to 35
        // of the total go in the low nibble.
        field[0] = (unsigned char)((field[0] & 0xf0) | ((totalSamples >> 32) & 0x0f));

        // The remaining 32 bits are written big-endian: i = 0 takes bits 24 to 31 and i = 3 takes
        // bits 0 to 7.
        for (int i = 0; i < 4; ++i)
            field[1 + i] = (unsigned char)(totalSamples >> (24 - 8 * i));

        return flac;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock contents;
        const char* claimed; // the header's length as the warning gives it; none when it gives none
        // Only the zero-length FLAC sets this to false.
        bool warns = true;
    };

    // The data holds 12800 bytes (3200 frames × 2 channels × 2 bytes), and cut-short declares ten
    // times that: 128000 bytes, or 32000 frames. Streamed and unfinished declare 0xffffffff and 0
    // for both the data and RIFF sizes, and their warning gives no length. The AIFF and FLAC cases
    // claim frames × 10 = 32000 and frames / 2 = 1600 directly.
    const Case cases[] = {
        {"streamed.wav", wav({fmt, chunk("data", data, false, 0xffffffff)}, 0xffffffff), nullptr},
        {"unfinished.wav", wav({fmt, chunk("data", data, false, 0)}, 0), nullptr},
        {"cut-short.wav", wav({fmt, chunk("data", data, false, (juce::uint32)data.getSize() * 10)}),
         "32000 frames"},
        {"huge.rf64.wav", wav({ds64, fmt, chunk("data", data, false, 0xffffffff)}, 0xffffffff, "RF64"),
         "274877906944 frames"},
        {"huge.bw64.wav", wav({ds64, fmt, chunk("data", data, false, 0xffffffff)}, 0xffffffff, "BW64"),
         "274877906944 frames"},
        {"cut-short.aiff",
         aiff({chunk("COMM", aiffCommon(2, frames * 10, 16, rate), true),
               chunk("SSND", soundData(pcm16(signal, true)), true)}),
         "32000 frames"},
        {"too-long.flac", flacWith(frames * 10), "32000 frames"},
        {"too-short.flac", flacWith(frames / 2), "1600 frames"},
        {"unknown-length.flac", flacWith(0), nullptr, false}, // allowed by FLAC: no warning
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        make(c.name, c.contents);
        // With --json the report goes to stdout, where it is parsed below, while warnings stay on
        // stderr.
        const auto result = render({c.name, "out.wav", "--bits", "32f", "--json"});

        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(holds(readWritten(file("out.wav")), signal, 2));

        // The JSON report of a render and of an analysis holds the same line, per file.
        const auto analysis = Tool(folder, {"--analyse", c.name, "--json"}, {}, false).wait();
        ASSERT_EQ(analysis.exitCode, 0) << analysis.err;
        // Both runs must write identical stderr, so the analysis reports the same warning the
        // render does.
        EXPECT_EQ(analysis.err, result.err);

        for (const auto& report : {result.out, analysis.out})
        {
            // Each report lists its input files; the first and only entry carries the header
            // warnings as an array of strings.
            const auto warnings = *juce::JSON::parse(juce::String(report))["files"][0]["warnings"].getArray();
            ASSERT_EQ(warnings.size(), c.warns ? 1 : 0) << report;

            // The JSON text, with the prefix before it and a newline after it, must be the whole
            // of the render's stderr, so the same wording appears in both places.
            if (c.warns)
                EXPECT_EQ("korvane-render: warning: " + warnings[0].toString().toStdString() + "\n",
                          result.err);
        }

        // For the zero-length FLAC no JSON warning was allowed above, and stderr must be empty as
        // well.
        if (!c.warns)
        {
            EXPECT_EQ(result.err, "");
            continue;
        }

        // From here on only warning cases run: stderr holds exactly one line, and rfind at
        // position 0 tests that it starts with the tool's prefix.
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        EXPECT_EQ(result.err.rfind("korvane-render: warning: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("3200 frames (0.40 s)"), std::string::npos) << result.err;

        // Cases with nullptr claim no length, so only the length actually read is checked for
        // them.
        if (c.claimed != nullptr)
            EXPECT_NE(result.err.find(c.claimed), std::string::npos) << result.err;
    }
}

// Each readable depth must render without a warning, hold the signal and come out at its expected
// depth. Each refused format must exit 1 with one line naming it and leave no output, and the two
// codecs decoded at a byte a sample must yield 64 frames.
TEST_F(RenderFiles, ReadsEveryPcmDepthOrRefusesItByName)
{
    // Depths between the common ones sit in the top bits of whole bytes; 64-bit floats are
    // narrowed to the output's 32. None of them may come out as silence.
    constexpr int rate = 8000, frames = 2000;

    // bits are the valid bits and sampleBytes the container width; outputBits and outputFloat
    // describe what out.wav must be written as.
    struct Readable
    {
        const char* name;
        int numChannels;
        const char* layout; // "wav", "extensible" (WAV), "aiff", or an AIFF-C compression
        int bits;
        Encoding encoding;
        int sampleBytes, outputBits;
        bool outputFloat;
    };

    // 12 valid bits in 2 bytes come out as 16-bit, 20 in 3 bytes and 24 in 4 bytes as 24-bit,
    // unsigned 8-bit as 16-bit, and every float depth as 32-bit float.
    const Readable readable[] = {
        {"12-bit.wav", 2, "wav", 12, Encoding::signedInteger, 2, 16, false},
        {"20-bit.wav", 1, "wav", 20, Encoding::signedInteger, 3, 24, false},
        {"20-in-24-extensible.wav", 2, "extensible", 20, Encoding::signedInteger, 3, 24, false},
        {"24-in-32.wav", 1, "wav", 24, Encoding::signedInteger, 4, 24, false},
        {"24-in-32-extensible.wav", 2, "extensible", 24, Encoding::signedInteger, 4, 24, false},
        {"8-bit.wav", 1, "wav", 8, Encoding::unsignedInteger, 1, 16, false},
        {"64-bit-float.wav", 2, "wav", 64, Encoding::floatingPoint, 8, 32, true},
        {"12-bit.aiff", 2, "aiff", 12, Encoding::signedInteger, 2, 16, false},
        {"20-bit.aiff", 1, "aiff", 20, Encoding::signedInteger, 3, 24, false},
        {"float.aifc", 2, "fl32", 32, Encoding::floatingPoint, 4, 32, true},
        {"double.aifc", 1, "fl64", 64, Encoding::floatingPoint, 8, 32, true},
        {"little-endian.aifc", 2, "sowt", 16, Encoding::signedInteger, 2, 16, false},
    };

    const auto fileOf = [&](const Readable& r, const std::vector<double>& signal)
    {
        const juce::String layout(r.layout);
        const bool isWav = layout == "wav" || layout == "extensible";
        // The last argument is true for every AIFF layout except 'sowt', whose samples are
        // little-endian like WAV's.
        const auto samples = encode(signal, r.encoding, r.sampleBytes, !isWav && layout != "sowt");

        // Extensible files carry subformat 1 and give the valid bits apart from the container
        // width. Plain WAV uses format tag 3 for floats and 1 for integers.
        if (isWav)
            return wav({chunk("fmt ", layout == "extensible"
                                          ? extensibleFormat(1, r.numChannels, rate, r.bits, r.sampleBytes)
                                          : wavFormat(r.encoding == Encoding::floatingPoint ? 3 : 1,
                                                      r.numChannels, rate, r.bits, r.sampleBytes)),
                        chunk("data", samples)});

        // Plain AIFF has no compression type. Any other layout string is the AIFF-C compression
        // code, and passing true to aiff marks the AIFF-C form.
        const char* compression = layout == "aiff" ? nullptr : r.layout;
        return aiff({chunk("COMM", aiffCommon(r.numChannels, frames, r.bits, rate, compression), true),
                     chunk("SSND", soundData(samples), true)},
                    compression != nullptr);
    };

    for (const auto& r : readable)
    {
        SCOPED_TRACE(r.name);
        auto signal = testSignal(r.numChannels, frames);

        // 8-bit samples hold only multiples of 1/128, so the signal is rounded to them first. For
        // example, 0.3 × 128 = 38.4 rounds to 38, or 0.296875, which an 8-bit file stores exactly
        // and holds can match.
        if (juce::String(r.name).startsWith("8-bit"))
            for (auto& sample : signal)
                sample = std::round(sample * 128.0) / 128.0;

        make(r.name, fileOf(r, signal));
        const auto result = render({r.name, "out.wav"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");

        const auto written = readWritten(file("out.wav"));
        EXPECT_TRUE(holds(written, signal, r.numChannels));
        // holds has already received the optional; this assert guards the dereferences below.
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->bits, r.outputBits);
        EXPECT_EQ(written->isFloat, r.outputFloat);
    }

    struct Refused
    {
        const char* name;
        juce::MemoryBlock contents;
        const char* reason;
    };

    // 64 zero bytes: a few frames for any refused depth, and 64 one-byte frames for the decoded
    // codecs.
    const auto someAudio = juce::MemoryBlock(64, true);
    const auto wavOf = [&someAudio](juce::MemoryBlock format) {
        return wav({chunk("fmt ", format), chunk("data", someAudio)});
    };
    // Each reason must appear in the single line of stderr. It gives the depth and kind for
    // integers and floats, the four-character code for AIFF-C, and the tag in hex with its name
    // for WAV.
    const Refused refused[] = {
        {"64-bit-integer.aiff",
         aiff({chunk("COMM", aiffCommon(1, 4, 64, rate), true), chunk("SSND", soundData(someAudio), true)}),
         "64-bit integer samples"},
        {"mace.aifc",
         aiff({chunk("COMM", aiffCommon(1, 4, 8, rate, "MAC6"), true),
               chunk("SSND", soundData(someAudio), true)},
              true),
         "AIFF-C audio compressed as 'MAC6'"},
        {"64-bit-integer.wav", wavOf(wavFormat(1, 1, rate, 64, 8)), "64-bit integer samples"},
        {"16-bit-float.wav", wavOf(wavFormat(3, 1, rate, 16, 2)), "16-bit floating-point samples"},
        {"ac3.wav", wavOf(wavFormat(0x92, 1, rate, 16, 2)), "WAV format 0x92 (WAVE_FORMAT_DOLBY_AC3_SPDIF)"},
    };

    // Codecs that libsndfile decodes, a byte a sample: every frame read.
    const std::pair<const char*, juce::MemoryBlock> decoded[] = {
        {"mu-law.aifc", aiff({chunk("COMM", aiffCommon(1, 64, 8, rate, "ulaw"), true),
                              chunk("SSND", soundData(someAudio), true)},
                             true)},
        {"a-law.wav", wavOf(wavFormat(6, 1, rate, 8, 1))},
    };

    // 64 bytes at one byte a sample in one channel decode to 64 frames, written as 16-bit.
    for (const auto& [name, contents] : decoded)
    {
        SCOPED_TRACE(name);
        make(name, contents);
        const auto result = render({name, "out.wav"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const auto written = readWritten(file("out.wav"));
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->samples.getNumSamples(), 64);
        EXPECT_EQ(written->bits, 16);
    }

    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.name);
        make(r.name, r.contents);
        // out.wav is left over from earlier renders, and deleting it lets the check below prove
        // that a refused file writes nothing.
        file("out.wav").deleteFile();
        const auto result = render({r.name, "out.wav"});

        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find(r.reason), std::string::npos) << result.err;
        EXPECT_FALSE(file("out.wav").exists());
    }
}

// Every case must exit 1, print one line of stderr holding its reason, and leave no out.wav.
TEST_F(RenderFiles, RefusesDamagedLayoutsInsteadOfWritingNothing)
{
    const auto fmt = chunk("fmt ", wavFormat(1, 2, 8000, 16, 2));
    // 1000 frames × 2 channels × 2 bytes make a 4000-byte data body, and several cases below size
    // their false lengths from it.
    const auto data = chunk("data", pcm16(testSignal(2, 1000)));
    const auto common = chunk("COMM", aiffCommon(2, 1000, 16, 8000), true);

    struct Case
    {
        const char* name;
        juce::MemoryBlock contents;
        // Every case except no-audio.wav expects this reason.
        const char* reason = "the file is damaged";
    };

    // fmt-swallows-data declares 16 + 8 + 4000 bytes, exactly the fmt body plus the whole data
    // chunk with its header. cut-after-header declares 4000 data bytes and holds none, and
    // samples-narrower-than-bits claims 24 bits in 2-byte samples. The SSND offset of 1 << 30
    // points far past the end of the file.
    const Case cases[] = {
        {"no-data.wav", wav({fmt})},
        {"data-before-fmt.wav", wav({data, fmt})},
        {"fmt-past-the-end.wav", wav({chunk("fmt ", wavFormat(1, 2, 8000, 16, 2), false, 0x7ffffff0), data})},
        {"fmt-swallows-data.wav",
         wav({chunk("fmt ", wavFormat(1, 2, 8000, 16, 2), false, 16 + 8 + 4000), data})},
        {"fmt-too-short.wav", wav({chunk("fmt ", juce::MemoryBlock(12, true)), data})},
        {"no-fmt.wav", wav({data})},
        {"no-channels.wav", wav({chunk("fmt ", wavFormat(1, 0, 8000, 16, 2)), data})},
        {"no-common.aiff", aiff({chunk("SSND", soundData(pcm16(testSignal(2, 1000), true)), true)})},
        {"no-sound.aiff", aiff({common})},
        {"sound-offset-past-end.aiff", aiff({common, chunk("SSND", big().u32(1 << 30).u32(0).take(), true)})},
        {"cut-after-header.wav", wav({fmt, chunk("data", {}, false, 4000)})},
        {"samples-narrower-than-bits.wav", wav({chunk("fmt ", wavFormat(1, 2, 8000, 24, 2)), data})},
        {"no-audio.wav", wav({fmt, chunk("data", {})}), "it holds no audio frames"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        make(c.name, c.contents);
        const auto result = render({c.name, "out.wav"});

        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_FALSE(file("out.wav").exists());
    }
}

// The sane file must keep its cue points, labels, title and ISRC without a warning. Each absurd
// file must still render its audio, drop only its bad chunk with one line, and stay small.
TEST_F(RenderFiles, KeepsMetadataThatMakesSenseAndDropsTheAbsurd)
{
    constexpr int frames = 1000;
    const auto fmt = chunk("fmt ", wavFormat(1, 2, 8000, 16, 2));
    const auto signal = testSignal(2, frames);
    const auto data = chunk("data", pcm16(signal));

    // Writes the claimed count, then `present` cue entries of 24 bytes each: id i + 1, position 0,
    // chunk "data", chunk and block starts 0, and sample offset 100 × i.
    auto cuePoints = [](juce::uint32 claimed, int present)
    {
        auto bytes = little().u32(claimed);

        for (int i = 0; i < present; ++i)
            bytes.u32((juce::uint32)i + 1).u32(0).text("data").u32(0).u32(0).u32((juce::uint32)(100 * i));

        return bytes.take();
    };

    // A label is its cue id, then the text, then one terminating zero byte.
    const auto label = [](int id, const char* text)
    { return little().u32((juce::uint32)id).text(text).raw("", 1).take(); };

    // Sane: three cue points with two labels, a title and an ISRC, all carried over.
    const auto isrc = "<ebucore:ebuCoreMain><ebucore:coreMetadata><ebucore:identifier><dc:identifier>"
                      "ISRC:NLA123456789</dc:identifier></ebucore:identifier></ebucore:coreMetadata>"
                      "</ebucore:ebuCoreMain>";
    // The three cues sit at offsets 0, 100 and 200, and the labels name cue ids 1 and 2, so the
    // second cue (index 1) reads "Chorus". INAM's block of 5 bytes keeps the string's terminating
    // zero.
    make("sane.wav",
         wav({fmt, chunk("cue ", cuePoints(3, 3)),
              chunk("LIST", little()
                                .text("adtl")
                                .chunk("labl", label(1, "Verse"))
                                .chunk("labl", label(2, "Chorus"))
                                .take()),
              chunk("LIST", little().text("INFO").chunk("INAM", juce::MemoryBlock("Demo", 5)).take()),
              chunk("axml", juce::MemoryBlock(isrc, std::strlen(isrc))), data}));
    {
        const auto result = render({"sane.wav", "out.wav"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const auto written = readWritten(file("out.wav"));
        ASSERT_TRUE(written.has_value());
        const auto& metadata = written->metadata;
        EXPECT_EQ(metadata["NumCuePoints"], "3");
        EXPECT_EQ(metadata["Cue2Offset"], "200");
        EXPECT_EQ(metadata["CueLabel1Text"], "Chorus");
        EXPECT_EQ(metadata["INAM"], "Demo");
        EXPECT_EQ(metadata["ISRC"], "NLA123456789");
    }

    // Absurd: counts beyond what their chunk holds, entries that run out of it, XML that JUCE's
    // parser loops on or recurses through, more than an output's header holds. The audio renders;
    // the chunk is dropped and said so.
    juce::String deep;

    // 30000 nested openings and no closes, so a parser that recurses once per element would go
    // 30000 levels deep.
    for (int i = 0; i < 30000; ++i)
        deep << "<a>";

    // The entity's value refers to the entity itself, so expanding it never ends.
    const auto selfReferring = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>";
    // Copies only the UTF-8 bytes, with no terminating zero.
    const auto xml = [](const juce::String& text)
    { return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()); };

    struct Case
    {
        const char* name;
        juce::MemoryBlock contents;
        const char* dropped;
    };

    // cue-count-in-17-kb holds 700 entries, 4 + 700 × 24 = 16804 bytes, yet claims 2000000.
    // cue-count-above-bound claims and holds 257 entries and is still dropped. label-too-short's 2
    // bytes cannot hold a 4-byte id, and label-past-list declares 5000 bytes in a list that ends
    // there. The xml-loop literal is split so its question marks and '>' are not read as a
    // trigraph.
    const Case cases[] = {
        {"cue-count-2147483647.wav", wav({fmt, chunk("cue ", cuePoints(2147483647, 1)), data}), "'cue '"},
        {"cue-count-in-17-kb.wav", wav({fmt, chunk("cue ", cuePoints(2000000, 700)), data}), "'cue '"},
        {"cue-count-above-bound.wav", wav({fmt, chunk("cue ", cuePoints(257, 257)), data}), "'cue '"},
        {"label-too-short.wav",
         wav({fmt, chunk("LIST", little().text("adtl").chunk("labl", juce::MemoryBlock(2, true)).take()),
              data}),
         "'LIST'"},
        {"label-past-list.wav",
         wav({fmt, chunk("LIST", little().text("adtl").text("labl").u32(5000).take()), data}), "'LIST'"},
        {"xml-loop.wav",
         wav({fmt,
              chunk("iXML", xml("<a><?"
                                "?>x")),
              data}),
         "'iXML'"},
        {"xml-entity.wav", wav({fmt, chunk("iXML", xml(selfReferring)), data}), "'iXML'"},
        {"xml-deep.wav", wav({fmt, chunk("axml", xml(deep)), data}), "'axml'"},
        // Sane, but more than libsndfile can put in a header: it would leave the bytes out.
        {"xml-large.wav",
         wav({fmt, chunk("iXML", xml("<a>" + juce::String::repeatedString("b", 60000) + "</a>")), data}),
         "'iXML'"},
        {"markers-count.aiff",
         aiff({chunk("COMM", aiffCommon(2, frames, 16, 8000), true),
               chunk("MARK", big().u16(65535).u16(1).u32(0).take(), true),
               chunk("SSND", soundData(pcm16(signal, true)), true)}),
         "'MARK'"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        make(c.name, c.contents);
        const auto result = render({c.name, "out.wav"}, {std::nullopt, (rlim_t)2 << 30});

        ASSERT_EQ(result.exitCode, 0) << result.err;
        // stderr must hold only the drop warning, and nothing else.
        EXPECT_EQ(countLines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find("metadata dropped: " + std::string(c.dropped)), std::string::npos)
            << result.err;
        EXPECT_TRUE(holds(readWritten(file("out.wav")), signal, 2));
        EXPECT_LT(file("out.wav").getSize(), 2 * c.contents.getSize() + 65536); // no metadata blown up
    }
}

// At 16 Hz the 30 ms look-ahead is 0.48 samples and rounds to none, while at 17 Hz it is 0.51 and
// rounds to one. So 16 and 1536001 must be refused, and 17 and 1536000 must render.
TEST_F(RenderFiles, RefusesRatesTheLimiterCannotRunAt)
{
    // Below 50/3 Hz the 30 ms look-ahead rounds to no sample; above 1536000 Hz the plug-in
    // passes the audio untouched. At the edges a +12 dBFS signal still comes out under the trim.
    struct Case
    {
        int rate;
        bool runs;
    };

    for (const auto& c : {Case{16, false}, Case{17, true}, Case{1536000, true}, Case{1536001, false}})
    {
        SCOPED_TRACE(c.rate);
        std::vector<double> hot;

        // An amplitude of 4.0 is 20 × log10(4) ≈ 12.04 dB over full scale, so the limiter has to
        // take off about 13 dB to stay under the trim.
        for (int i = 0; i < 4000; ++i)
            hot.push_back(4.0 * std::sin(0.7 * i));

        // A mono 32-bit float WAV (tag 3) at the case's rate, with samples encoded in
        // little-endian order.
        make("hot.wav", wav({chunk("fmt ", wavFormat(3, 1, c.rate, 32, 4)),
                             chunk("data", encode(hot, Encoding::floatingPoint, 4, false))}));
        // Removing the last output lets a refused rate prove it writes nothing.
        file("out.wav").deleteFile();
        // --output -1 sets a trim of -1 dB, whose linear value 10^(-1/20) ≈ 0.891 bounds the
        // output peak below.
        const auto result = Tool(folder, {"hot.wav", "out.wav", "--output", "-1"}).wait();

        if (!c.runs)
        {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.err.find("17 to 1536000 Hz"), std::string::npos) << result.err;
            EXPECT_FALSE(file("out.wav").exists());
            continue;
        }

        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto written = readWritten(file("out.wav"));
        ASSERT_TRUE(written.has_value());
        // A millionth of slack absorbs rounding in the float output.
        EXPECT_LE(written->samples.getMagnitude(0, written->samples.getNumSamples()),
                  std::pow(10.0, -1.0 / 20.0) + 1.0e-6);
    }
}
} // namespace
