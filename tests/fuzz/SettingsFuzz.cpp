// Feeds arbitrary bytes to the settings reader. Besides crashes, leaks and
// undefined behaviour, it checks that the canonical line is a fixed point:
// what was read, written and read again writes the same line once more.
#include "SettingsFile.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

Settings Parse(std::string bytes)
{
    std::istringstream in(std::move(bytes));
    return ParseSettings(in);
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Settings first = Parse(std::string(reinterpret_cast<const char*>(data), size));
    const std::string line = FormatSettings(first).bytes;
    const Settings second = Parse(line);
    if (FormatSettings(second).bytes != line)
        std::abort();
    return 0;
}
