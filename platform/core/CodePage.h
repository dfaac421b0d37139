#pragma once

#include <string>
#include <string_view>

namespace platform {

// The settings file holds 8-bit text in code page 932; the program works in UTF-8.
// Bytes that are not valid code page 932 decode to U+FFFD.
std::string CodePageToUtf8(std::string_view codePageBytes);
// Characters code page 932 cannot hold are written as '?', as the system's own conversion does.
std::string Utf8ToCodePage(std::string_view utf8);

}
