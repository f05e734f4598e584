// The saved state block: its exact bytes, and what a restore does with good and bad blocks.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace
{
// The exact text a fresh processor saves, 178 bytes with the attributes in this order; the default
// output is the float nearest 0.995 written out to double precision.
const char freshXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MYPLUGINSETTINGS dbEnable=\"1\" dbMain=\"0.0\" "
    "dbSoftness=\"0.0\" dbOutput=\"0.9950000047683716\" dbASC=\"0\" dbMonitor=\"0\" dbTP=\"0\" "
    "isDecibel=\"0\"/>";

// A state block around the given XML text, with a length field that may lie.
juce::MemoryBlock block(const juce::String& xml, std::optional<juce::int32> lengthField = {},
                        juce::uint32 magic = 0x21324356)
{
    // Lays out a block as the processor writes one: the magic and the length as little-endian
    // 32-bit ints, the UTF-8 text, then one zero byte that the length does not count.
    juce::MemoryOutputStream out;
    out.writeInt((int)magic);
    const auto utf8 = xml.toUTF8();
    const auto length = (juce::int32)std::strlen(utf8);
    // A given lengthField replaces the true byte count, so cases can claim a zero, negative or
    // oversized length.
    out.writeInt(lengthField.value_or(length));
    out.write(utf8, (size_t)length);
    out.writeByte(0);
    return out.getMemoryBlock();
}

// Wraps the attributes in the declaration and a self-closing element; the tag can be swapped to
// test how names are matched.
juce::String settings(const juce::String& attributes, const juce::String& tag = "MYPLUGINSETTINGS")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + " " + attributes + "/>";
}

struct Settings
{
    float enable, main, softness, output, asc, monitor, tp;
    bool decibel;
};

float value(const juce::AudioProcessorParameter& parameter)
{
    return parameter.getValue();
}

Settings read(KorvaneAudioProcessor& p)
{
    // dbEnable, dbASC, dbMonitor and dbTP are read as normalised values through the base-class
    // getValue, the other three through get().
    return {value(*p.dbEnable), p.dbMain->get(),     p.dbSoftness->get(), p.dbOutput->get(),
            value(*p.dbASC),    value(*p.dbMonitor), value(*p.dbTP),      p.isDecibel};
}

// Exact float equality, so expected values must be built with the same single-precision arithmetic
// the restore uses, as snapped995 is.
void expectSettings(const Settings& actual, const Settings& expected)
{
    EXPECT_EQ(actual.enable, expected.enable);
    EXPECT_EQ(actual.main, expected.main);
    EXPECT_EQ(actual.softness, expected.softness);
    EXPECT_EQ(actual.output, expected.output);
    EXPECT_EQ(actual.asc, expected.asc);
    EXPECT_EQ(actual.monitor, expected.monitor);
    EXPECT_EQ(actual.tp, expected.tp);
    EXPECT_EQ(actual.decibel, expected.decibel);
}

// A processor whose settings differ from the defaults everywhere.
void setUnusual(KorvaneAudioProcessor& p)
{
    // Every value differs from the defaults in freshXml, so a case that expects the unusual
    // settings proves that the restore changed nothing.
    p.dbEnable->setValueNotifyingHost(0.0f);
    p.dbMain->setValueNotifyingHost(0.25f);
    p.dbSoftness->setValueNotifyingHost(0.5f);
    p.dbOutput->setValueNotifyingHost(0.75f);
    p.dbASC->setValueNotifyingHost(1.0f);
    p.dbMonitor->setValueNotifyingHost(1.0f);
    p.dbTP->setValueNotifyingHost(1.0f);
    p.isDecibel = true;
}

// Computed in single precision as step times count. A dbOutput restored from 0.995 is expected to
// equal it, and it prints as the 0.9950000643730164 of the round-trip test.
const float snapped995 = 0.001f * 995.0f;

// A block restored into a processor that holds the unusual settings, and what it holds then.
struct Case
{
    const char* name;
    juce::MemoryBlock data;
    Settings expected;
};

// Each case gets a processor of its own, so a block that was half applied cannot leak into the
// next case; SCOPED_TRACE tags each failure with the case name.
template <size_t N> void expectRestores(const Case (&cases)[N])
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KorvaneAudioProcessor processor;
        setUnusual(processor);
        processor.setStateInformation(c.data.getData(), (int)c.data.getSize());
        expectSettings(read(processor), c.expected);
    }
}
} // namespace

TEST(State, AFreshInstanceSavesTheExpectedBlock)
{
    KorvaneAudioProcessor processor;
    juce::MemoryBlock state;
    // The block is prefilled with 1000 bytes of 0x55, so the size check shows that
    // getStateInformation replaces the contents instead of appending to them or leaving stale
    // bytes.
    state.setSize(1000);
    state.fillWith(0x55);
    processor.getStateInformation(state);

    // 8 bytes of header, 178 of text and 1 terminating zero make 187.
    ASSERT_EQ(state.getSize(), 187u);
    const auto* bytes = static_cast<const unsigned char*>(state.getData());
    // The default magic in little-endian byte order, then the length 178 in the same order.
    const unsigned char header[] = {0x56, 0x43, 0x32, 0x21, 178, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, header, 8), 0);
    EXPECT_EQ(juce::String::fromUTF8((const char*)bytes + 8, 178), freshXml);
    EXPECT_EQ(bytes[186], 0);
}

TEST(State, RoundTripsEverySetting)
{
    KorvaneAudioProcessor source, target;
    setUnusual(source);
    juce::MemoryBlock state;
    source.getStateInformation(state);
    target.setStateInformation(state.getData(), (int)state.getSize());
    expectSettings(read(target), read(source));

    // Restoring the fresh block snaps the default output value to its step.
    KorvaneAudioProcessor fresh, restored;
    // Restoring and resaving a fresh block changes only the printed output value, since the
    // restore snaps it to its step. The new string has the same length, so the block stays 187
    // bytes.
    juce::MemoryBlock freshState, resaved;
    fresh.getStateInformation(freshState);
    restored.setStateInformation(freshState.getData(), (int)freshState.getSize());
    restored.getStateInformation(resaved);
    // Skips the 8-byte header and drops the trailing zero, hence size minus 9.
    const auto xml =
        juce::String::fromUTF8(static_cast<const char*>(resaved.getData()) + 8, (int)resaved.getSize() - 9);
    EXPECT_EQ(xml, juce::String(freshXml).replace("0.9950000047683716", "0.9950000643730164"));
    EXPECT_EQ(resaved.getSize(), 187u);
}

// Each case starts from the unusual settings and restores one block.
TEST(State, RestoreCases)
{
    KorvaneAudioProcessor reference;
    setUnusual(reference);
    const Settings unusual = read(reference);
    // Copies the unusual settings and applies one edit, so each expectation names only what its
    // block should change.
    auto with = [&](auto change)
    {
        Settings s = unusual;
        change(s);
        return s;
    };

    // Every numeric attribute but no isDecibel. A restore reads an absent isDecibel as false,
    // while absent numeric attributes keep their values, as the missing-softness case shows.
    const auto all =
        juce::String("dbEnable=\"1\" dbMain=\"0.5\" dbSoftness=\"0.1\" dbOutput=\"0.995\" dbASC=\"0\" "
                     "dbMonitor=\"0\" dbTP=\"0\"");
    // Softness and output are expected snapped to steps of 0.001 computed in float, not as the
    // literals 0.1 and 0.995.
    const Settings allRestored = {1.0f, 0.5f, 0.001f * 100.0f, snapped995, 0.0f, 0.0f, 0.0f, false};

    const juce::MemoryBlock eightBytes(block(settings(all)).getData(), 8);
    auto truncated = block(settings(all));
    // Cut to 60 bytes while the length field still claims the whole text.
    truncated.setSize(60);

    // A lower-case tag is accepted and any other tag ignored. A zero or negative length, a wrong
    // magic or text that does not parse leaves every setting as it was, while a length past the
    // end of the data still restores.
    const Case cases[] = {
        {"complete", block(settings(all + " isDecibel=\"1\"")),
         with(
             [&](Settings& s)
             {
                 s = allRestored;
                 s.decibel = true;
             })},
        {"lower-case tag", block(settings(all, "mypluginsettings")), allRestored},
        {"other tag", block(settings(all, "OTHERSETTINGS")), unusual},
        {"eight bytes", eightBytes, unusual},
        {"other magic", block(settings(all), {}, 0x21324357), unusual},
        {"zero length", block(settings(all), 0), unusual},
        {"negative length", block(settings(all), -5), unusual},
        {"cut-off XML", truncated, unusual},
        {"not XML", block("hello"), unusual},
        {"length beyond the data", block(settings(all), 100000), allRestored},
        {"missing softness keeps it", block(settings("dbEnable=\"1\" dbMain=\"0.5\"")),
         with(
             [](Settings& s)
             {
                 s.enable = 1.0f;
                 s.main = 0.5f;
                 s.decibel = false;
             })},
        {"text without a number", block(settings("dbMain=\"abc\" isDecibel=\"true\"")),
         with(
             [](Settings& s)
             {
                 // Text that is not a number reads as 0, and "true" reads as on.
                 s.main = 0.0f;
                 s.decibel = true;
             })},
        {"clamped and judged",
         block(settings("dbOutput=\"2\" dbEnable=\"0.7\" dbTP=\"0.2\" isDecibel=\" Yes\"")),
         with(
             [](Settings& s)
             {
                 // 2 is clamped to 1, while 0.7 and 0.2 are kept as given rather than rounded to 0
                 // or 1; " Yes" counts as on.
                 s.output = 1.0f;
                 s.enable = 0.7f;
                 s.tp = 0.2f;
             })},
        {"leading spaces", block(settings("dbSoftness=\"   0.3\" isDecibel=\" 1\"")),
         with([](Settings& s) { s.softness = 0.001f * 300.0f; })},
        {"isDecibel 2 or false", block(settings("isDecibel=\"2\"")),
         with([](Settings& s) { s.decibel = false; })},
        {"isDecibel empty", block(settings("isDecibel=\"\"")), with([](Settings& s) { s.decibel = false; })},
        {"not-a-number keeps the value", block(settings("dbMain=\"nan\" dbOutput=\"-nan\" dbASC=\"nan\"")),
         with([](Settings& s) { s.decibel = false; })},
        {"exponent and sign", block(settings("dbMain=\"2.5e-1\" dbSoftness=\"-3\"")),
         with(
             [](Settings& s)
             {
                 s.main = 0.25f;
                 // -3 is clamped to 0.
                 s.softness = 0.0f;
                 s.decibel = false;
             })},
    };

    expectRestores(cases);

    KorvaneAudioProcessor processor;
    setUnusual(processor);
    // A null pointer with zero size must leave everything as it was.
    processor.setStateInformation(nullptr, 0);
    expectSettings(read(processor), unusual);
}

namespace
{
// A state block around raw bytes, for text that is not valid UTF-8.
juce::MemoryBlock rawBlock(const std::string& text)
{
    // Writes the bytes unchanged, which a trip through juce::String could not do for invalid
    // UTF-8; the length field is the byte count.
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt((int)text.size());
    out.write(text.data(), text.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

std::string repeated(const std::string& piece, int times)
{
    std::string text;

    for (int i = 0; i < times; ++i)
        text += piece;

    return text;
}
} // namespace

// Shapes that made the framework's XML parser read past its buffer, recurse until the stack
// ran out or loop for good. Each is refused whole, or read without harm when well-formed.
TEST(State, HostileBlocksAreRefusedWholeOrReadSafely)
{
    KorvaneAudioProcessor reference;
    setUnusual(reference);
    const Settings unusual = read(reference);
    // What a block carrying only dbMain="0.5" restores: main is set, isDecibel is false because it
    // is absent, and all else stays unusual.
    Settings mainOnly = unusual;
    mainOnly.main = 0.5f;
    mainOnly.decibel = false;

    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    // Left open so that each case ends the element its own way.
    const std::string element = "<MYPLUGINSETTINGS dbMain=\"0.5\"";

    // A duplicated attribute, trailing text or any document type refuses the whole block; the last
    // three cases are well-formed and are read.
    const Case cases[] = {
        {"malformed UTF-8 lead byte at the end", rawBlock("<VC\xea"), unusual},
        {"malformed UTF-8 in a value", rawBlock(declaration + "<MYPLUGINSETTINGS dbMain=\"0.5\xf8\"/>"),
         unusual},
        {"UTF-16 surrogate in UTF-8", rawBlock(element + " dbSoftness=\"\xed\xa0\x80\"/>"), unusual},
        {"unterminated comment", rawBlock(declaration + "<!-- " + element + "/>"), unusual},
        {"unterminated declaration", rawBlock("<?xml version=\"1.0\" " + element + "/>"), unusual},
        {"broken comment and a second declaration",
         rawBlock(declaration + element + "><--><?xml version=\"1.0\"?>x</MYPLUGINSETTINGS>"), unusual},
        {"instruction before text", rawBlock("<a><?\?>x"), unusual},
        {"self-referencing entity",
         rawBlock("<?xml version=\"1.0\"?><!DOCTYPE MYPLUGINSETTINGS [<!ENTITY a \"x&a;\">]>" + element +
                  " dbSoftness=\"&a;\"/>"),
         unusual},
        {"any document type", rawBlock("<!DOCTYPE MYPLUGINSETTINGS>" + element + "/>"), unusual},
        {"malformed document type", rawBlock("<!DOCTYPE\xbe>"), unusual},
        {"character reference cut off", rawBlock(element + "><a>&#x"), unusual},
        {"character reference cut off in a value", rawBlock(element + " dbSoftness=\"&#x"), unusual},
        {"30 000 nested unclosed tags", rawBlock(element + ">" + repeated("<a>", 30000)), unusual},
        {"30 000 nested closed tags are children",
         rawBlock(element + ">" + repeated("<a>", 30000) + repeated("</a>", 30000) + "</MYPLUGINSETTINGS>"),
         mainOnly},
        {"text after the element", rawBlock(element + "/>trailing"), unusual},
        {"a duplicated attribute", rawBlock(element + " dbMain=\"0.7\"/>"), unusual},
        {"exponent beyond any int",
         rawBlock(element + " dbSoftness=\"1e99999999999\" dbOutput=\"1e-0099999999999\"/>"),
         [&]
         {
             // An exponent past any int saturates: the huge softness clamps to 1 and the tiny
             // output to 0.
             Settings s = mainOnly;
             s.softness = 1.0f;
             s.output = 0.0f;
             return s;
         }()},
        {"entities and character references",
         rawBlock(element + " isDecibel=\"&#x74;&amp;\" dbTP=\"&#49;\"/>"),
         [&]
         {
             // &#x74; is the letter t and &#49; the digit 1, so isDecibel reads as on and dbTP as
             // 1.
             Settings s = mainOnly;
             s.tp = 1.0f;
             s.decibel = true;
             return s;
         }()},
    };

    expectRestores(cases);
}
