#include "CodePage.h"
#include "CodePageConversion.h"

#include <algorithm>

namespace platform {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

}

bool IsCodePageLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

std::size_t Utf8CharacterLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Bounds of the second byte; they exclude overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

std::string DecodeCodePage(std::string_view codePageBytes, const PrefixConversion& convert)
{
    std::string utf8;
    utf8.reserve(codePageBytes.size());
    while (!codePageBytes.empty()) {
        codePageBytes.remove_prefix(convert(codePageBytes, utf8));
        if (codePageBytes.empty())
            break;
        utf8 += kReplacementCharacter;
        // A lead byte takes a non-ASCII second byte with it into the error; an ASCII
        // second byte is read again on its own, so a damaged pair cannot swallow it.
        const bool pair = codePageBytes.size() >= 2 && IsCodePageLeadByte(static_cast<unsigned char>(codePageBytes[0]))
                          && static_cast<unsigned char>(codePageBytes[1]) >= 0x80;
        codePageBytes.remove_prefix(pair ? 2 : 1);
    }
    return utf8;
}

std::string EncodeCodePage(std::string_view utf8, const PrefixConversion& convert)
{
    std::string codePage;
    codePage.reserve(utf8.size());
    while (!utf8.empty()) {
        utf8.remove_prefix(convert(utf8, codePage));
        if (utf8.empty())
            break;
        // An unmappable character becomes one '?'; so does each byte of malformed UTF-8.
        codePage += '?';
        utf8.remove_prefix(std::max<std::size_t>(Utf8CharacterLength(utf8), 1));
    }
    return codePage;
}

}
