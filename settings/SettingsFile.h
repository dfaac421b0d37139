#pragma once

#include "Module1.h"

#include <iosfwd>
#include <string>

namespace platform {
class FileService;
}

inline constexpr const char* kSettingsFileName = "setting.dat";

// What the program starts with when the file is missing, unreadable or ends early.
Settings DefaultSettings();

// Reads the five fields from the start of the stream by the file's reading rules;
// fields the stream does not reach keep their defaults. Reads no further than
// the fifth field.
Settings ParseSettings(std::istream& codePageText);

// The canonical line, in code page 932, ending in CR LF.
struct FormattedSettings {
    std::string bytes;
    // Empty unless a value had to be changed to fit the format; then says which, for the user.
    std::string notice;
};
FormattedSettings FormatSettings(const Settings& settings);

// Reads "setting.dat" from the working folder into settings. Reads no more than
// the first 4 MiB, where the file counts as ended.
void ReadSettingsFile(Settings& settings, platform::FileService& files);

struct WriteResult {
    std::string error; // empty when the file was written
    std::string notice; // see FormattedSettings::notice
};
// Writes settings to "setting.dat" in the working folder, atomically.
WriteResult WriteSettingsFile(const Settings& settings, platform::FileService& files);
