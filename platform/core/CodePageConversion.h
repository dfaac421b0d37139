#pragma once

// What the code page conversions of every system share: where characters
// begin and end, and what replaces what the system's converter refuses, so
// that a text gives the same bytes everywhere.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Converts as much of input as it can, appending to output. Returns how many
// bytes were consumed; fewer than input.size() means the rest starts with a
// sequence the conversion refused.
using PrefixConversion = std::function<std::size_t(std::string_view input, std::string& output)>;

// Code page 932 to UTF-8, a U+FFFD for each sequence the conversion refuses.
std::string DecodeCodePage(std::string_view codePageBytes, const PrefixConversion& convert);
// UTF-8 to code page 932, a '?' for each character the conversion refuses and
// for each byte of malformed UTF-8.
std::string EncodeCodePage(std::string_view utf8, const PrefixConversion& convert);

bool IsCodePageLeadByte(unsigned char byte);
// Length of the well-formed UTF-8 character at the start of text, or 0 if it is not one.
std::size_t Utf8CharacterLength(std::string_view text);

}
