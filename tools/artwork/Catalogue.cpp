// The pictures by name, encoded as PNG files.

#include "Artwork.h"

namespace korvane::artwork
{
namespace
{
// Bitwise CRC-32, as PNG chunks carry it: start with all bits set, fold in each byte low bit
// first, and invert the result.
juce::uint32 crc32(const juce::MemoryBlock& bytes)
{
    juce::uint32 crc = 0xffffffffu;

    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        crc ^= (juce::uint8)bytes[i];

        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only after a one has been shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }

    return ~crc;
}

void writeChunk(juce::MemoryOutputStream& out, const char* type, const juce::MemoryBlock& data)
{
    // The length written first counts only the data, while the CRC covers the four type bytes
    // followed by the data; type must point at four characters.
    juce::MemoryBlock typed(type, 4);
    typed.append(data.getData(), data.getSize());
    out.writeIntBigEndian((int)data.getSize());
    out.write(typed.getData(), typed.getSize());
    out.writeIntBigEndian((int)crc32(typed));
}

juce::MemoryBlock bytes(std::initializer_list<juce::uint8> values)
{
    const std::vector<juce::uint8> v(values);
    return {v.data(), v.size()};
}
} // namespace

juce::MemoryBlock encodePng(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock transparentPixelPng()
{
    juce::MemoryOutputStream pixels;
    {
        juce::GZIPCompressorOutputStream zlib(pixels, 9); // zlib framing, as PNG wants
        const juce::uint8 row[] = {0, 0};                 // filter type none, palette entry 0
        zlib.write(row, sizeof(row));
    }

    // The inner scope above destroys the compressor, so its output in pixels is complete before
    // the IDAT chunk is built from it.
    juce::MemoryOutputStream out;
    out.write("\x89PNG\r\n\x1a\n", 8);
    writeChunk(out, "IHDR", bytes({0, 0, 0, 1, 0, 0, 0, 1, 8, 3, 0, 0, 0})); // 1 x 1, 8-bit palette
    writeChunk(out, "PLTE", bytes({0, 0, 0}));
    writeChunk(out, "tRNS", bytes({0})); // entry 0 fully transparent
    writeChunk(out, "IDAT", pixels.getMemoryBlock());
    writeChunk(out, "IEND", {});
    return out.getMemoryBlock();
}

std::map<juce::String, juce::MemoryBlock> drawCatalogue()
{
    // A std::map orders its keys as strings, so iteration visits temp10 to temp17 before temp2;
    // every entry but temp5 is drawn and then encoded, while temp5 is built byte by byte.
    std::map<juce::String, juce::MemoryBlock> catalogue;
    catalogue["temp2"] = encodePng(drawPanel(false));
    catalogue["temp3"] = encodePng(drawMainPanelDecibel());
    catalogue["temp4"] = encodePng(drawRoundSwitch());
    catalogue["temp5"] = transparentPixelPng();
    catalogue["temp6"] = encodePng(drawKnob());
    catalogue["temp7"] = encodePng(drawPoint());
    catalogue["temp8"] = encodePng(drawEnableSwitch());
    catalogue["temp9"] = encodePng(drawFaderShadow());
    catalogue["temp10"] = encodePng(drawLedBar(false));
    catalogue["temp11"] = encodePng(drawInfWord());
    catalogue["temp12"] = encodePng(drawLedBar(true));
    catalogue["temp13"] = encodePng(drawLogo());
    catalogue["temp14"] = encodePng(drawMonWord());
    catalogue["temp15"] = encodePng(drawDigits());
    catalogue["temp16"] = encodePng(drawFaderThumb());
    catalogue["temp17"] = encodePng(drawTruePeakCaption());
    return catalogue;
}
} // namespace korvane::artwork
