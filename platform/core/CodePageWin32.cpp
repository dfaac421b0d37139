#include "CodePage.h"
#include "CodePageConversion.h"
#include "Win32Text.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace platform {
namespace {

constexpr UINT kCodePage = 932;
// Large enough that valid text takes few calls, small enough that a block
// holding a refused character is cheap to go through again character by character.
constexpr std::size_t kBlockBytes = 4096;

// Where the system's table and iconv's differ, iconv's answer, so that a file
// reads and writes the same on every system. These single bytes iconv refuses;
// the system maps them to U+0080 and private-use characters, and those back.
bool IsUnassignedSingleByte(unsigned char byte) { return byte == 0x80 || byte == 0xA0 || byte >= 0xFD; }
bool IsUnassignedCharacter(wchar_t c) { return c == 0x0080 || (c >= 0xF8F0 && c <= 0xF8F3); }
// iconv also writes these characters of JIS X 0208 as the look-alikes that
// code page 932 has in their place (¥ as the backslash's byte, and so on).
wchar_t CodePageForm(wchar_t c)
{
    static constexpr std::pair<wchar_t, wchar_t> kForms[] = {
        {0x00A2, 0xFFE0}, // ¢
        {0x00A3, 0xFFE1}, // £
        {0x00A5, 0x005C}, // ¥
        {0x00AC, 0xFFE2}, // ¬
        {0x2014, 0x2015}, // em dash
        {0x2016, 0x2225}, // double vertical line
        {0x203E, 0x007E}, // overline
        {0x2212, 0xFF0D}, // minus
        {0x301C, 0xFF5E}, // wave dash
    };
    const auto form = std::find_if(std::begin(kForms), std::end(kForms), [c](const auto& f) { return f.first == c; });
    return form == std::end(kForms) ? c : form->second;
}

std::size_t CodePageCharacterLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (IsCodePageLeadByte(lead))
        return text.size() >= 2 ? 2 : 0;
    return IsUnassignedSingleByte(lead) ? 0 : 1;
}

// Whole characters, all of which the system converts, in one call.
bool DecodeCharacters(std::string_view bytes, std::string& utf8)
{
    const int size = static_cast<int>(bytes.size());
    std::wstring wide(size, L'\0');
    const int length = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), size);
    if (length == 0)
        return false;
    wide.resize(length);
    utf8 += Utf8FromWide(wide);
    return true;
}

bool EncodeCharacters(std::string_view utf8, std::string& codePage)
{
    std::wstring wide = WideFromUtf8(utf8);
    if (std::any_of(wide.begin(), wide.end(), IsUnassignedCharacter))
        return false;
    std::transform(wide.begin(), wide.end(), wide.begin(), CodePageForm);
    const int size = static_cast<int>(wide.size());
    std::string bytes(2 * wide.size(), '\0');
    BOOL usedDefault = FALSE;
    const int length = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, &usedDefault);
    if (length == 0 || usedDefault)
        return false;
    codePage.append(bytes, 0, length);
    return true;
}

// The system converts all or nothing: this finds how far it gets, a block of
// characters at a time, and character by character through the block that
// holds the one it refuses.
std::size_t ConvertPrefix(std::string_view input, std::string& output, std::size_t (*characterLength)(std::string_view),
                          bool (*convert)(std::string_view, std::string&))
{
    std::size_t done = 0;
    while (done < input.size()) {
        std::size_t end = done;
        for (std::size_t length;
             end < input.size() && end - done < kBlockBytes && (length = characterLength(input.substr(end))) > 0;
             end += length) {
        }
        if (end == done)
            break;
        if (convert(input.substr(done, end - done), output)) {
            done = end;
            continue;
        }
        while (done < end) {
            const std::size_t length = characterLength(input.substr(done));
            if (!convert(input.substr(done, length), output))
                return done;
            done += length;
        }
    }
    return done;
}

}

std::string CodePageToUtf8(std::string_view codePageBytes)
{
    return DecodeCodePage(codePageBytes, [](std::string_view in, std::string& out) {
        return ConvertPrefix(in, out, CodePageCharacterLength, DecodeCharacters);
    });
}

std::string Utf8ToCodePage(std::string_view utf8)
{
    return EncodeCodePage(utf8, [](std::string_view in, std::string& out) {
        return ConvertPrefix(in, out, Utf8CharacterLength, EncodeCharacters);
    });
}

}
