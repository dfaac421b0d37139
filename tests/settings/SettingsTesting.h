#pragma once

// What the tests of the settings file share on every system.

#include "FileService.h"
#include "Module1.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>

namespace fs = std::filesystem;

// Lets failures show the record instead of its raw bytes.
inline void PrintTo(const Settings& s, std::ostream* out)
{
    *out << testing::PrintToString(s.IntervalText) << ',' << s.SavedLeft << ',' << s.SavedTop << ',' << s.OnTop << ','
         << testing::PrintToString(s.Pattern);
}

constexpr auto kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr auto kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr auto kInt16Min = std::numeric_limits<std::int16_t>::min();
constexpr auto kInt16Max = std::numeric_limits<std::int16_t>::max();
constexpr std::size_t kMiB = std::size_t{1} << 20;

const Settings kWorkedExample{"500", 1200, 900, 0, "001"};
const std::string kWorkedExampleBytes = "\"500\",1200,900,0,\"001\"\r\n";

// Runs each test inside a fresh working folder, where "setting.dat" is looked up.
class SettingsFileOnDisk : public testing::Test {
protected:
    void SetUp() override { fs::current_path(folder_.path()); }
    void TearDown() override { fs::current_path(previous_); }

    platform::SystemFileService files;

private:
    const fs::path previous_ = fs::current_path();
    TemporaryFolder folder_;
};
