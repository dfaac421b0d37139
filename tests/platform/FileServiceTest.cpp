#include "FileService.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void WriteFile(const fs::path& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

// Every entry below root with the content of each regular file, to see that nothing changed.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries[entry.path().lexically_relative(root).string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "<folder>";
    }
    return entries;
}

std::string Reason(int error) { return std::generic_category().message(error); }

class PosixFileServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = testing::TempDir() + "file-service-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    platform::PosixFileService files;
};

TEST_F(PosixFileServiceTest, ReplacesTheWholeContent)
{
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    const Case cases[] = {
        {std::nullopt, "\"500\",0,0,0,\"001\"\r\n"},
        {"a longer old content", "short"},
        {"old", ""},
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(after);
        const fs::path target = folder / "setting.dat";
        fs::remove(target);
        if (before) WriteFile(target, *before);

        EXPECT_EQ(files.ReplaceFileContents(target.string(), after), "");

        EXPECT_EQ(Snapshot(folder), (std::map<std::string, std::string>{{"setting.dat", after}}));
    }
}

TEST_F(PosixFileServiceTest, FailureLeavesEverythingAsItWas)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
        fs::path name;
        int error;
    };
    const Case cases[] = {
        {"target is a folder with a file in it",
         [](const fs::path& folder) {
             fs::create_directory(folder / "setting.dat");
             WriteFile(folder / "setting.dat" / "inside", "old");
         },
         "setting.dat", EISDIR},
        {"folder of the target does not exist", [](const fs::path&) {},
         fs::path("missing") / "setting.dat", ENOENT},
    };
    for (const auto& [what, prepare, name, error] : cases) {
        SCOPED_TRACE(what);
        fs::remove_all(folder);
        fs::create_directory(folder);
        prepare(folder);
        const auto before = Snapshot(folder);
        const fs::path target = folder / name;

        EXPECT_EQ(files.ReplaceFileContents(target.string(), "new"), target.string() + ": " + Reason(error));

        EXPECT_EQ(Snapshot(folder), before);
    }
}

TEST_F(PosixFileServiceTest, ThroughASymbolicLinkReplacesTheFileItNamesAndKeepsTheLink)
{
    fs::create_directory(folder / "real");
    WriteFile(folder / "real" / "data.dat", "old");
    fs::create_symlink(fs::path("real") / "data.dat", folder / "setting.dat");

    EXPECT_EQ(files.ReplaceFileContents((folder / "setting.dat").string(), "new"), "");

    EXPECT_TRUE(fs::is_symlink(folder / "setting.dat"));
    EXPECT_EQ(fs::read_symlink(folder / "setting.dat"), fs::path("real") / "data.dat");
    EXPECT_EQ(Snapshot(folder), (std::map<std::string, std::string>{
                                    {"real", "<folder>"}, {"real/data.dat", "new"}, {"setting.dat", "new"}}));
}

TEST_F(PosixFileServiceTest, KeepsTheModeOfTheOldFileOrFollowsTheUmaskForANewOne)
{
    struct Case {
        std::optional<mode_t> existingMode;
        mode_t mask;
        mode_t expected;
    };
    const Case cases[] = {
        {0640, 022, 0640},
        {0755, 077, 0755},
        {0600, 0, 0600},
        {std::nullopt, 022, 0644},
        {std::nullopt, 077, 0600},
    };
    const mode_t originalMask = umask(0);
    umask(originalMask);
    for (const auto& [existingMode, mask, expected] : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << "mode " << existingMode.value_or(0) << " umask " << mask);
        const fs::path target = folder / "setting.dat";
        fs::remove(target);
        if (existingMode) {
            WriteFile(target, "old");
            ASSERT_EQ(chmod(target.c_str(), *existingMode), 0);
        }
        umask(mask);
        const std::string error = files.ReplaceFileContents(target.string(), "new");
        umask(originalMask);

        EXPECT_EQ(error, "");
        struct stat info {};
        EXPECT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, expected);
    }
}

}
