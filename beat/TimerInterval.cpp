#include "TimerInterval.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

// Full-width digits and the ideographic space come straight from a Japanese
// input method; they mean the same as their ASCII forms here.
std::string ToAscii(std::string_view utf8)
{
    std::string ascii;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBC) {
            const auto last = static_cast<unsigned char>(utf8[i + 2]);
            if (last >= 0x90 && last <= 0x99) { // U+FF10..U+FF19
                ascii += static_cast<char>('0' + (last - 0x90));
                i += 2;
                continue;
            }
        }
        if (utf8.substr(i, 3) == "\xE3\x80\x80") { // U+3000
            ascii += ' ';
            i += 2;
            continue;
        }
        ascii += utf8[i];
    }
    return ascii;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}

std::optional<int> TimerIntervalFromText(std::string_view utf8)
{
    const std::string text = ToAscii(utf8);
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = text.find_last_not_of(" \t");
    const std::string number = text.substr(first, last - first + 1);

    // Sign, digits, and an optional fraction: nothing else, so "12abc" or "1e3" is refused.
    std::size_t i = 0;
    if (number[i] == '+' || number[i] == '-')
        ++i;
    const std::size_t integerStart = i;
    while (i < number.size() && IsDigit(number[i]))
        ++i;
    bool hasDigits = i > integerStart;
    if (i < number.size() && number[i] == '.') {
        const std::size_t fractionStart = ++i;
        while (i < number.size() && IsDigit(number[i]))
            ++i;
        hasDigits = hasDigits || i > fractionStart;
    }
    if (!hasDigits || i != number.size())
        return std::nullopt;

    // from_chars ignores the user's locale, which may use a decimal comma.
    // A leading '+' is not its syntax, and too many digits are out of range anyway.
    double parsed = 0;
    const char* begin = number.data() + (number[0] == '+');
    if (std::from_chars(begin, number.data() + number.size(), parsed).ec != std::errc())
        return std::nullopt;
    const double value = std::nearbyint(parsed); // default rounding mode: half to even
    if (!(value >= kMinimumIntervalMilliseconds && value <= kMaximumIntervalMilliseconds))
        return std::nullopt;
    return static_cast<int>(value);
}
