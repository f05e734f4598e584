#include "StateBlock.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace korvane
{
std::optional<juce::String> StateSettings::find(juce::StringRef name) const
{
    for (const auto& [attribute, text] : attributes)
        if (attribute == name)
            return text;

    return std::nullopt;
}

namespace
{
constexpr size_t headerSize = 8;

// Collects the root element while expat checks the whole document.
class SettingsReader
{
public:
    SettingsReader() : parser(XML_ParserCreate("UTF-8")) // the text is UTF-8 whatever it declares
    {
        if (parser == nullptr)
            return;

        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, startElement, endElement);
        // A settings block has no use for a document type, and its entities are the one road to
        // expansion without bound: refuse any.
        XML_SetStartDoctypeDeclHandler(parser, startDoctype);
    }

    ~SettingsReader()
    {
        if (parser != nullptr)
            XML_ParserFree(parser);
    }

    std::optional<StateSettings> read(const char* text, size_t length)
    {
        if (parser == nullptr)
            return std::nullopt;

        do
        {
            const int piece = (int)std::min(length, (size_t)INT_MAX);
            length -= (size_t)piece;

            if (XML_Parse(parser, text, piece, length == 0 ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
                return std::nullopt;

            text += piece;
        } while (length > 0);

        if (!acceptedRoot)
            return std::nullopt;

        return std::move(settings);
    }

private:
    static void XMLCALL startElement(void* user, const XML_Char* name, const XML_Char** attributes)
    {
        auto& reader = *static_cast<SettingsReader*>(user);

        if (reader.depth++ > 0)
            return; // children are allowed, and ignored

        if (!juce::String::fromUTF8(name).equalsIgnoreCase(stateTag))
        {
            XML_StopParser(reader.parser, XML_FALSE);
            return;
        }

        reader.acceptedRoot = true;

        for (int i = 0; attributes[i] != nullptr; i += 2)
            reader.settings.attributes.emplace_back(juce::String::fromUTF8(attributes[i]),
                                                    juce::String::fromUTF8(attributes[i + 1]));
    }

    static void XMLCALL endElement(void* user, const XML_Char*)
    {
        --static_cast<SettingsReader*>(user)->depth;
    }

    static void XMLCALL startDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        XML_StopParser(static_cast<SettingsReader*>(user)->parser, XML_FALSE);
    }

    XML_Parser parser;
    size_t depth = 0;
    bool acceptedRoot = false;
    StateSettings settings;
};
} // namespace

std::optional<StateSettings> readStateBlock(const void* data, size_t size)
{
    if (data == nullptr || size <= headerSize)
        return std::nullopt;

    const auto* bytes = static_cast<const char*>(data);

    if (juce::ByteOrder::littleEndianInt(bytes) != stateBlockMagic)
        return std::nullopt;

    const auto lengthField = (juce::int32)juce::ByteOrder::littleEndianInt(bytes + 4);

    if (lengthField <= 0)
        return std::nullopt;

    // The text ends at the length given, at the end of the data, or at a zero byte.
    const char* text = bytes + headerSize;
    size_t length = std::min(size - headerSize, (size_t)lengthField);

    if (const void* zero = std::memchr(text, 0, length))
        length = (size_t)(static_cast<const char*>(zero) - text);

    if (length == 0)
        return std::nullopt;

    return SettingsReader().read(text, length);
}

double readStateNumber(const juce::String& text)
{
    // The framework's reader gathers an exponent's digits in an int without a check. More than
    // nine digits (leading zeros aside) give infinity or zero anyway: read nine nines instead.
    constexpr size_t longestExponent = 9;
    const std::string utf8 = text.toStdString();
    std::string number;
    number.reserve(utf8.size());
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };

    for (size_t i = 0; i < utf8.size();)
    {
        const char c = utf8[i++];
        number += c;

        if (c != 'e' && c != 'E')
            continue;

        if (i < utf8.size() && (utf8[i] == '+' || utf8[i] == '-'))
            number += utf8[i++];

        while (i < utf8.size() && utf8[i] == '0')
            number += utf8[i++];

        size_t end = i;

        while (end < utf8.size() && isDigit(utf8[end]))
            ++end;

        if (end - i > longestExponent)
        {
            number.append(longestExponent, '9');
            i = end;
        }
    }

    return juce::String::fromUTF8(number.data(), (int)number.size()).getDoubleValue();
}

bool readStateFlag(const juce::String& text)
{
    const auto first = *text.getCharPointer().findEndOfWhitespace();
    return first == '1' || first == 't' || first == 'y' || first == 'T' || first == 'Y';
}
} // namespace korvane
