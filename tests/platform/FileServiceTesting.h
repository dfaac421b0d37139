#pragma once

// What the tests of the file service share on every system.

#include "FileService.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// The name the service takes: UTF-8 on every system.
inline std::string Utf8(const fs::path& path)
{
    const std::u8string name = path.u8string();
    return {name.begin(), name.end()};
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

inline void WriteFile(const fs::path& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

// Every entry below root with the content of each regular file, to see that nothing changed.
inline std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::u8string name = entry.path().lexically_relative(root).generic_u8string();
        entries[std::string(name.begin(), name.end())] = entry.is_regular_file() ? ReadFile(entry.path()) : "<folder>";
    }
    return entries;
}

// What the service says for an error of the system's.
inline std::string Reason(int error) { return std::error_code(error, platform::SystemErrors()).message(); }

class FileServiceTest : public testing::Test {
protected:
    TemporaryFolder temporary;
    const fs::path folder = temporary.path();
    platform::SystemFileService files;
};

struct ReadCase {
    const char* name; // in the folder
    std::size_t maxBytes;
    std::optional<std::string> expected;
};

inline void ExpectReads(const fs::path& folder, const std::vector<ReadCase>& cases)
{
    for (const auto& [name, maxBytes, expected] : cases) {
        SCOPED_TRACE(testing::Message() << name << " up to " << maxBytes);
        EXPECT_EQ(platform::ReadRegularFile(Utf8(folder / name), maxBytes), expected);
    }
}
