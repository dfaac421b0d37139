/*
 * Supplies the iconv-based code page 932 conversions. Each call opens its own iconv descriptor for
 * the direction it needs. It then hands the shared DecodeCodePage or EncodeCodePage routine a
 * prefix conversion, which that routine calls again after each refused sequence it replaces.
 */
#include "CodePage.h"
#include "CodePageConversion.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace platform {
namespace {

constexpr const char* kCodePageName = "CP932";

// One conversion, from start to end, with its own descriptor so that calls never share state.
class Converter {
public:
    Converter(const char* to, const char* from) : descriptor_(iconv_open(to, from))
    {
        // iconv_open reports a conversion it cannot do by returning (iconv_t)-1 and setting errno.
        if (descriptor_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::system_error(errno, std::generic_category(), std::string("iconv_open ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(descriptor_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts through a 256-byte buffer, appending each filled part to output. E2BIG only means
    // the buffer is full, so the loop goes on. Any other error, such as a refused or incomplete
    // sequence, stops the loop with in left at the refused bytes.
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

}

std::string CodePageToUtf8(std::string_view codePageBytes)
{
    Converter converter("UTF-8", kCodePageName);
    return DecodeCodePage(codePageBytes,
                          [&](std::string_view in, std::string& out) { return converter.Convert(in, out); });
}

std::string Utf8ToCodePage(std::string_view utf8)
{
    Converter converter(kCodePageName, "UTF-8");
    return EncodeCodePage(utf8, [&](std::string_view in, std::string& out) { return converter.Convert(in, out); });
}

}
