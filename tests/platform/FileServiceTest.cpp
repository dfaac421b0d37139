// The file service on every system. PosixFileServiceTest.cpp and
// Win32FileServiceTest.cpp hold what only one system has.
#include "FileServiceTesting.h"

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace {

TEST_F(FileServiceTest, ReplacesTheWholeContent)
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
        if (before)
            WriteFile(target, *before);

        EXPECT_EQ(files.ReplaceFileContents(Utf8(target), after), "");

        EXPECT_EQ(Snapshot(folder), (std::map<std::string, std::string>{{"setting.dat", after}}));
    }
}

TEST_F(FileServiceTest, TakesNamesInUtf8)
{
    const fs::path japanese = folder / fs::path(u8"設定");
    fs::create_directory(japanese);
    const fs::path target = japanese / fs::path(u8"メトロノーム.dat");
    WriteFile(target, "old");

    EXPECT_EQ(platform::ReadRegularFile(Utf8(target), 100), "old");
    EXPECT_EQ(files.ReplaceFileContents(Utf8(target), "new"), "");

    EXPECT_EQ(Snapshot(folder),
              (std::map<std::string, std::string>{{"設定", "<folder>"}, {"設定/メトロノーム.dat", "new"}}));
}

TEST_F(FileServiceTest, FolderInPlaceOfTheFileStaysAsItWas)
{
    fs::create_directory(folder / "setting.dat");
    WriteFile(folder / "setting.dat" / "inside", "old");
    const auto before = Snapshot(folder);
    const std::string target = Utf8(folder / "setting.dat");

    EXPECT_EQ(files.ReplaceFileContents(target, "new"), target + ": checking the old file: Is a directory");

    EXPECT_EQ(Snapshot(folder), before);
}

TEST_F(FileServiceTest, ReadsOnlyFilesAndOnlyUpToTheLimit)
{
    WriteFile(folder / "file", "0123456789");
    fs::create_directory(folder / "folder");
    ExpectReads(folder, {
                            {"file", 100, "0123456789"},
                            {"file", 4, "0123"},
                            {"file", 0, ""},
                            {"missing", 100, std::nullopt},
                            {"folder", 100, std::nullopt},
                        });
}

// Each step of a save made to fail in turn, with the error a real failure there gives.
namespace fault {
int writeCalls = 0;
std::error_code FailWith(std::errc error) { return std::make_error_code(error); }
}

TEST_F(FileServiceTest, FailureAtEachStepKeepsTheOldFileAndLeavesNoTemporary)
{
    using platform::OpenFile;
    struct Case {
        const char* what;
        platform::SaveSteps steps;
        const char* step; // as reported
        std::errc error;
    };
    auto steps = [](auto change) {
        platform::SaveSteps steps = platform::RealSaveSteps();
        change(steps);
        return steps;
    };
    const Case cases[] = {
        {"create temporary", steps([](auto& s) {
             s.createTemporary = [](std::string&, OpenFile&) {
                 return fault::FailWith(std::errc::read_only_file_system);
             };
         }),
         "creating the temporary file", std::errc::read_only_file_system},
        {"write", steps([](auto& s) {
             s.write = [](OpenFile, std::string_view, std::size_t&) {
                 return fault::FailWith(std::errc::no_space_on_device);
             };
         }),
         "writing", std::errc::no_space_on_device},
        {"write after a part went out", steps([](auto& s) {
             s.write = [](OpenFile file, std::string_view bytes, std::size_t& written) {
                 return ++fault::writeCalls == 1 ? platform::RealSaveSteps().write(file, bytes.substr(0, 1), written)
                                                 : fault::FailWith(std::errc::no_space_on_device);
             };
         }),
         "writing", std::errc::no_space_on_device},
        {"sync", steps([](auto& s) { s.sync = [](OpenFile) { return fault::FailWith(std::errc::io_error); }; }),
         "syncing", std::errc::io_error},
        {"rename", steps([](auto& s) {
             s.rename = [](const std::string&, const std::string&) {
                 return fault::FailWith(std::errc::device_or_resource_busy);
             };
         }),
         "renaming", std::errc::device_or_resource_busy},
    };
    const fs::path target = folder / "setting.dat";
    for (const auto& [what, saveSteps, step, error] : cases) {
        SCOPED_TRACE(what);
        WriteFile(target, "old");
        fault::writeCalls = 0;

        EXPECT_EQ(platform::SystemFileService(saveSteps).ReplaceFileContents(Utf8(target), "new content"),
                  Utf8(target) + ": " + step + ": " + std::make_error_code(error).message());

        EXPECT_EQ(Snapshot(folder), (std::map<std::string, std::string>{{"setting.dat", "old"}}));
    }
}

TEST_F(FileServiceTest, SuccessfulSaveRemovesOnlyTheLeftoversOfEarlierSaves)
{
    const std::vector<std::string> leftovers = {"setting.dat.saving-Ab12Z9", "setting.dat.saving-000000"};
    const std::map<std::string, std::string> others = {
        {"setting.dat.saving-Ab12Z", "5 random characters"},    {"setting.dat.saving-Ab12Z9x", "7 random characters"},
        {"setting.dat.saving-Ab_2Z9", "not a letter or digit"}, {"setting.dat.backup", "the user's"},
        {"other.dat.saving-Ab12Z9", "another file's"},          {"setting.dat.saving-Fold12", "<folder>"},
        {"setting.dat.saving-Fold12/inside", "kept"},
    };
    for (const auto& name : leftovers)
        WriteFile(folder / name, "\"500\",0");
    for (const auto& [name, content] : others) {
        if (content == "<folder>")
            fs::create_directory(folder / name);
        else
            WriteFile(folder / name, content);
    }

    EXPECT_EQ(files.ReplaceFileContents(Utf8(folder / "setting.dat"), "new"), "");

    auto expected = others;
    expected["setting.dat"] = "new";
    EXPECT_EQ(Snapshot(folder), expected);
}

}
