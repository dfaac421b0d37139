#include "CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <system_error>

namespace platform {
namespace {

constexpr const char* kCodePageName = "CP932";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// One conversion, from start to end, with its own descriptor so that calls never share state.
class Converter {
public:
    Converter(const char* to, const char* from) : descriptor_(iconv_open(to, from))
    {
        if (descriptor_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::system_error(errno, std::generic_category(), std::string("iconv_open ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(descriptor_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much of input as it can, appending to output. Returns how many bytes
    // were consumed; fewer than input.size() means the rest starts with a sequence the
    // conversion refused.
    std::size_t Convert(std::string_view input, std::string& output)
    {
        char* in = const_cast<char*>(input.data()); // iconv's signature; it does not write through it
        std::size_t inLeft = input.size();
        while (inLeft > 0) {
            char buffer[256];
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const bool refused =
                iconv(descriptor_, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) && errno != E2BIG;
            output.append(buffer, out);
            if (refused)
                break;
        }
        return input.size() - inLeft;
    }

private:
    iconv_t descriptor_;
};

bool IsCodePageLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

// Length of the well-formed UTF-8 character at the start of text, or 0 if it is not one.
std::size_t Utf8CharacterLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Bounds of the second byte; they exclude overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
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

}

std::string CodePageToUtf8(std::string_view codePageBytes)
{
    Converter converter("UTF-8", kCodePageName);
    std::string utf8;
    utf8.reserve(codePageBytes.size());
    while (!codePageBytes.empty()) {
        codePageBytes.remove_prefix(converter.Convert(codePageBytes, utf8));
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

std::string Utf8ToCodePage(std::string_view utf8)
{
    Converter converter(kCodePageName, "UTF-8");
    std::string codePage;
    codePage.reserve(utf8.size());
    while (!utf8.empty()) {
        utf8.remove_prefix(converter.Convert(utf8, codePage));
        if (utf8.empty())
            break;
        // An unmappable character becomes one '?'; so does each byte of malformed UTF-8.
        codePage += '?';
        utf8.remove_prefix(std::max<std::size_t>(Utf8CharacterLength(utf8), 1));
    }
    return codePage;
}

}
