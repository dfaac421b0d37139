// What only Windows has: device names, sharing modes, its own errors.
#include "FileServiceTesting.h"

#include <windows.h>

namespace {

using Win32FileServiceTest = FileServiceTest;

TEST_F(Win32FileServiceTest, MissingFolderLeavesEverythingAsItWas)
{
    const std::string target = Utf8(folder / "missing" / "setting.dat");

    EXPECT_EQ(files.ReplaceFileContents(target, "new"),
              target + ": creating the temporary file: " + Reason(ERROR_PATH_NOT_FOUND));

    EXPECT_TRUE(fs::is_empty(folder));
}

// As when another program (an editor, a virus scanner) holds it open.
TEST_F(Win32FileServiceTest, OldFileOpenWithoutSharingKeepsItsContent)
{
    const fs::path target = folder / "setting.dat";
    WriteFile(target, "old");
    const HANDLE open = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);

    const std::string error = files.ReplaceFileContents(Utf8(target), "new");

    CloseHandle(open);
    EXPECT_EQ(error, Utf8(target) + ": renaming: " + Reason(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Snapshot(folder), (std::map<std::string, std::string>{{"setting.dat", "old"}}));
}

TEST_F(Win32FileServiceTest, ReadsNoDevice)
{
    // A device's name stands for the device in every folder.
    ExpectReads(folder, {{"NUL", 100, std::nullopt}, {"CON", 100, std::nullopt}});
}

}
