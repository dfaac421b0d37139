#include "SettingsFile.h"

#include "CodePage.h"
#include "FileService.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;
// Room for both texts at full length and the numbers, blanks and line ends
// around them; bounds the time and memory a huge file can cost at start-up.
constexpr std::size_t kMaxFileBytes = 4 * kMaxTextBytes;

bool IsLineEnd(int c) { return c == '\r' || c == '\n'; }
bool EndsField(int c) { return c == ',' || IsLineEnd(c); }

// Reads a decimal number one character at a time: optional sign, digits, optional
// fraction. The fraction rounds to nearest, an exact half to even.
class NumberScanner {
public:
    // Takes c if it continues the number; false means the number ended before c.
    bool Take(int c)
    {
        if (empty_ && (c == '-' || c == '+')) {
            negative_ = c == '-';
        } else if (c == '.' && !fraction_) {
            fraction_ = true;
        } else if (c >= '0' && c <= '9') {
            AddDigit(c - '0');
        } else {
            return false;
        }
        empty_ = false;
        return true;
    }

    // Out-of-range numbers saturate to the field's limits instead of wrapping.
    template <typename Number> Number Value() const
    {
        const int first = firstFractionDigit_.value_or(0);
        const bool roundUp = first > 5 || (first == 5 && (fractionRestNonZero_ || magnitude_ % 2 == 1));
        const auto rounded = static_cast<std::int64_t>(magnitude_ + (roundUp ? 1 : 0));
        const std::int64_t value = negative_ ? -rounded : rounded;
        return static_cast<Number>(
            std::clamp<std::int64_t>(value, std::numeric_limits<Number>::min(), std::numeric_limits<Number>::max()));
    }

private:
    void AddDigit(int digit)
    {
        if (!fraction_) {
            magnitude_ = std::min(magnitude_ * 10 + static_cast<std::uint64_t>(digit), kCeiling);
        } else if (!firstFractionDigit_) {
            firstFractionDigit_ = digit;
        } else {
            fractionRestNonZero_ = fractionRestNonZero_ || digit != 0;
        }
    }

    // Far beyond every field's range, and small enough that magnitude_ * 10 + 9 cannot overflow.
    static constexpr std::uint64_t kCeiling = std::uint64_t{1} << 40;

    bool empty_ = true;
    bool negative_ = false;
    bool fraction_ = false;
    std::uint64_t magnitude_ = 0;
    std::optional<int> firstFractionDigit_;
    bool fractionRestNonZero_ = false;
};

// Takes the five fields off a stream of code page bytes, one byte at a time, so
// that nothing past the fifth field is ever read.
class FieldReader {
public:
    explicit FieldReader(std::istream& in) : in_(in) {}

    // Each Read returns false, leaving value alone, when the stream ends before the field.
    bool Read(std::string& value)
    {
        if (!StartField())
            return false;
        value = platform::CodePageToUtf8(ReadTextBytes());
        return true;
    }

    template <typename Number> bool Read(Number& value)
    {
        if (!StartField())
            return false;
        value = ReadNumber().Value<Number>();
        return true;
    }

private:
    static constexpr int kEnd = std::char_traits<char>::eof();

    // A read error counts as the end of the stream.
    int Peek() { return in_.peek(); }
    int Next() { return in_.get(); }

    // Skips the blanks and line ends before a field; false at the end of the stream.
    bool StartField()
    {
        while (Peek() == ' ' || Peek() == '\t' || IsLineEnd(Peek()))
            Next();
        return Peek() != kEnd;
    }

    // Skips to the end of the field and past the comma or line end that ends it.
    void FinishField()
    {
        for (int c = Next(); c != kEnd && !EndsField(c); c = Next()) {
        }
    }

    std::string ReadTextBytes()
    {
        std::string text;
        const bool quoted = Peek() == '"';
        if (quoted)
            Next();
        for (int c = Peek(); c != kEnd && (quoted ? c != '"' : !EndsField(c)); c = Peek()) {
            if (text.size() < kMaxTextBytes)
                text += static_cast<char>(c);
            Next();
        }
        if (quoted) {
            Next(); // the closing quote
            FinishField();
        } else {
            Next(); // the comma or line end
        }
        return text;
    }

    NumberScanner ReadNumber()
    {
        NumberScanner number;
        if (Peek() == '"') {
            const std::string text = ReadTextBytes();
            const auto start = text.find_first_not_of(" \t");
            for (std::size_t i = start; i < text.size() && number.Take(static_cast<unsigned char>(text[i])); ++i) {
            }
            return number;
        }
        while (number.Take(Peek()))
            Next();
        if (Peek() == ' ') {
            // The blanks end the number; a comma or line end right after them still belongs to it.
            while (Peek() == ' ')
                Next();
            if (EndsField(Peek()))
                Next();
        } else {
            FinishField();
        }
        return number;
    }

    std::istream& in_;
};

// A text that holds '"' and still reads back unchanged when written without quotes.
bool CanStandBare(std::string_view bytes)
{
    return bytes.find_first_of(",\r\n") == std::string_view::npos && bytes.front() != ' ' && bytes.front() != '\t'
           && bytes.front() != '"';
}

void AppendText(FormattedSettings& out, const std::string& text, std::string_view fieldName)
{
    std::string bytes = platform::Utf8ToCodePage(text);
    if (bytes.find('"') == std::string::npos) {
        out.bytes += '"' + bytes + '"';
    } else if (CanStandBare(bytes)) {
        out.bytes += bytes;
    } else {
        // '"' is never the second byte of a double-byte character, so this cannot split one.
        std::replace(bytes.begin(), bytes.end(), '"', '\'');
        out.bytes += '"' + bytes + '"';
        if (!out.notice.empty())
            out.notice += '\n';
        out.notice += std::string(fieldName) + "の「\"」は保存できないため「'」に置き換えました";
    }
}

}

Settings DefaultSettings()
{
    return Settings{.IntervalText = "500", .SavedLeft = 0, .SavedTop = 0, .OnTop = 0, .Pattern = "001"};
}

Settings ParseSettings(std::istream& codePageText)
{
    Settings settings = DefaultSettings();
    FieldReader fields(codePageText);
    // Stops at the first field the stream does not reach; the rest keep their defaults.
    static_cast<void>(fields.Read(settings.IntervalText) && fields.Read(settings.SavedLeft)
                      && fields.Read(settings.SavedTop) && fields.Read(settings.OnTop)
                      && fields.Read(settings.Pattern));
    return settings;
}

FormattedSettings FormatSettings(const Settings& settings)
{
    FormattedSettings out;
    AppendText(out, settings.IntervalText, "間隔");
    out.bytes += ',' + std::to_string(settings.SavedLeft) + ',' + std::to_string(settings.SavedTop) + ','
                 + std::to_string(settings.OnTop) + ',';
    AppendText(out, settings.Pattern, "音程");
    out.bytes += "\r\n";
    return out;
}

void ReadSettingsFile(Settings& settings, platform::FileService& files)
{
    // What is not a regular file (a folder, a FIFO, a device) gives the defaults too.
    std::optional<std::string> bytes = files.ReadFileContents(kSettingsFileName, kMaxFileBytes);
    if (!bytes) {
        settings = DefaultSettings();
        return;
    }
    std::istringstream file(std::move(*bytes));
    settings = ParseSettings(file);
}

WriteResult WriteSettingsFile(const Settings& settings, platform::FileService& files)
{
    FormattedSettings formatted = FormatSettings(settings);
    return {files.ReplaceFileContents(kSettingsFileName, formatted.bytes), std::move(formatted.notice)};
}
