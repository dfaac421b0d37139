// What only POSIX systems have: FIFOs, devices, symbolic links, modes, mount
// points and syncing the folder.
#include "FileServiceTesting.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace {

// A small tmpfs over a folder, for the limits of a real file system; needs root.
class ScopedTmpfs {
public:
    // Creates the mount point and mounts a tmpfs with the given options on it. A failed mount does
    // not throw: errno is kept in error so that the test can skip rather than fail.
    ScopedTmpfs(const fs::path& where, const char* options) : where_(where)
    {
        fs::create_directory(where_);
        if (mount("tmpfs", where_.c_str(), "tmpfs", 0, options) != 0)
            error = errno;
    }
    // Unmounts only what was mounted. MNT_DETACH detaches at once even if something in the file
    // system is still open.
    ~ScopedTmpfs()
    {
        if (error == 0)
            umount2(where_.c_str(), MNT_DETACH);
    }
    // Not copyable, so that one mount is never unmounted twice.
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    // Zero when the mount succeeded, otherwise the errno that mount returned.
    int error = 0;

private:
    fs::path where_;
};

// Used right after a ScopedTmpfs is built. It skips the rest of the test with the reason for the
// failed mount.
#define SKIP_UNLESS_MOUNTED(tmpfs)                                                                                     \
    if ((tmpfs).error != 0)                                                                                            \
    GTEST_SKIP() << "Mounting a tmpfs needs root (CAP_SYS_ADMIN): " << Reason((tmpfs).error)

// Fills the file system that holds folder until it has no byte left.
void FillUp(const fs::path& folder)
{
    // The filler file stays on the disk after the stream closes, so the old file and the filler
    // together use up all the space.
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Writes 4096-byte blocks until the stream goes bad, which here means the file system has run
    // out of space.
    while (filler.write(block.data(), block.size())) {
    }
}

using PosixFileServiceTest = FileServiceTest;

TEST_F(PosixFileServiceTest, FailureLeavesEverythingAsItWas)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
        fs::path name;
        std::string reason;
    };
    // Each case names the step that fails and the reason given. The two FIFO cases show that a
    // link is followed before the old file is checked.
    const Case cases[] = {
        {"folder of the target does not exist", [](const fs::path&) {}, fs::path("missing") / "setting.dat",
         "creating the temporary file: " + Reason(ENOENT)},
        {"target is a FIFO", [](const fs::path& folder) { mkfifo((folder / "setting.dat").c_str(), 0600); },
         "setting.dat", "checking the old file: Not a regular file"},
        {"target is a link to a FIFO, as it might be to a device",
         [](const fs::path& folder) {
             mkfifo((folder / "fifo").c_str(), 0600);
             fs::create_symlink("fifo", folder / "setting.dat");
         },
         "setting.dat", "checking the old file: Not a regular file"},
    };
    for (const auto& [what, prepare, name, reason] : cases) {
        SCOPED_TRACE(what);
        // A fresh folder for each case, so that one case's FIFO or link cannot turn up in another
        // case's snapshot.
        fs::remove_all(folder);
        fs::create_directory(folder);
        prepare(folder);
        const auto before = Snapshot(folder);
        const fs::path target = folder / name;

        // The error is the target's path, a colon, the failed step and the system's reason. An
        // empty string means success.
        EXPECT_EQ(files.ReplaceFileContents(target.string(), "new"), target.string() + ": " + reason);

        // An equal snapshot also shows that no temporary file was left behind.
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
    // The snapshot reads through the link, so setting.dat shows the new content as well as
    // real/data.dat.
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
    // For a new file the mode follows the umask: 0666 with 022 masked off gives 0644, and with 077
    // gives 0600. An existing file keeps its mode, so 0755 survives a umask of 077.
    const Case cases[] = {
        {0640, 022, 0640}, {0755, 077, 0755}, {0600, 0, 0600}, {std::nullopt, 022, 0644}, {std::nullopt, 077, 0600},
    };
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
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
        // Restored before any expectation runs, so a failing case does not leave the umask changed
        // for later cases.
        umask(originalMask);

        EXPECT_EQ(error, "");
        struct stat info {};
        EXPECT_EQ(stat(target.c_str(), &info), 0);
        // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
        // sticky bits.
        EXPECT_EQ(info.st_mode & 07777, expected);
    }
}

TEST_F(PosixFileServiceTest, ReadsNoFIFODeviceOrDanglingLink)
{
    WriteFile(folder / "file", "0123456789");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_symlink(folder / "file", folder / "link-to-file");
    fs::create_symlink("/dev/zero", folder / "link-to-device");
    fs::create_symlink(folder / "missing", folder / "dangling-link");
    ExpectReads(folder, {
                            {"link-to-file", 100, "0123456789"},
                            {"fifo", 100, std::nullopt}, // no writer: opening it the usual way would wait forever
                            {"link-to-device", 100, std::nullopt},
                            {"dangling-link", 100, std::nullopt},
                        });
}

// The new file is in place, but whether it survives a power cut is unknown, so it is reported.
TEST_F(PosixFileServiceTest, FailedSyncOfTheFolderIsReported)
{
    // Counts every call to the sync step. Only the second call, which the expected message names
    // as the folder's sync, fails with EIO; every other call goes to the real step.
    static int syncCalls = 0;
    platform::SaveSteps steps = platform::RealSaveSteps();
    steps.sync = [](platform::OpenFile fd) {
        return ++syncCalls == 2 ? std::make_error_code(std::errc::io_error) : platform::RealSaveSteps().sync(fd);
    };
    const fs::path target = folder / "setting.dat";
    WriteFile(target, "old");

    EXPECT_EQ(platform::SystemFileService(steps).ReplaceFileContents(target.string(), "new content"),
              target.string() + ": syncing the folder: " + Reason(EIO));

    // Despite the reported error, the new content is already in place.
    EXPECT_EQ(Snapshot(folder), (std::map<std::string, std::string>{{"setting.dat", "new content"}}));
}

// Names that differ only in case, and links, are not leftovers of this file.
TEST_F(PosixFileServiceTest, SuccessfulSaveKeepsLinksAndOtherFilesNamedLikeLeftovers)
{
    // A regular file named exactly as a leftover of setting.dat is expected to be gone after the
    // save. The name that differs only in case and the symbolic link both stay.
    WriteFile(folder / "setting.dat.saving-Ab12Z9", "\"500\",0");
    WriteFile(folder / "Setting.dat.saving-Ab12Z9", "another file's");
    WriteFile(folder / "setting.dat.backup", "the user's");
    fs::create_symlink("setting.dat.backup", folder / "setting.dat.saving-Link12");

    EXPECT_EQ(files.ReplaceFileContents((folder / "setting.dat").string(), "new"), "");

    EXPECT_EQ(Snapshot(folder), (std::map<std::string, std::string>{{"setting.dat", "new"},
                                                                    {"Setting.dat.saving-Ab12Z9", "another file's"},
                                                                    {"setting.dat.backup", "the user's"},
                                                                    {"setting.dat.saving-Link12", "the user's"}}));
}

TEST_F(PosixFileServiceTest, FullDiskKeepsTheOldFile)
{
    const fs::path disk = folder / "disk";
    // A 64 KiB tmpfs is small enough for FillUp to fill quickly.
    const ScopedTmpfs tmpfs(disk, "size=64k");
    SKIP_UNLESS_MOUNTED(tmpfs);
    WriteFile(disk / "setting.dat", "old");
    // The old file is written first, so it survives on the full disk and the failure comes at the
    // writing step.
    FillUp(disk);
    const auto before = Snapshot(disk);

    EXPECT_EQ(files.ReplaceFileContents((disk / "setting.dat").string(), "new"),
              (disk / "setting.dat").string() + ": writing: " + Reason(ENOSPC));

    EXPECT_EQ(Snapshot(disk), before);
}

TEST_F(PosixFileServiceTest, ReadOnlyFolderKeepsTheOldFile)
{
    // Root writes into a folder whatever its mode, so as root the folder is a
    // file system mounted read-only.
    const fs::path readOnly = folder / "read-only";
    std::optional<ScopedTmpfs> tmpfs;
    int expectedError = EACCES;
    // Runs only as root.
    if (geteuid() == 0) {
        tmpfs.emplace(readOnly, "size=64k");
        SKIP_UNLESS_MOUNTED(*tmpfs);
        WriteFile(readOnly / "setting.dat", "old");
        // Remounted read-only only after the old file has been written, since that write needs a
        // writable file system.
        ASSERT_EQ(mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << Reason(errno);
        expectedError = EROFS;
    } else {
        fs::create_directory(readOnly);
        WriteFile(readOnly / "setting.dat", "old");
        // With read and execute but no write permission, creating the temporary file fails with
        // EACCES.
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const auto before = Snapshot(readOnly);

    EXPECT_EQ(files.ReplaceFileContents((readOnly / "setting.dat").string(), "new"),
              (readOnly / "setting.dat").string() + ": creating the temporary file: " + Reason(expectedError));

    EXPECT_EQ(Snapshot(readOnly), before);
    // Write permission is restored so that the temporary folder can be removed. The tmpfs case is
    // instead unmounted by its destructor.
    if (!tmpfs)
        fs::permissions(readOnly, fs::perms::owner_all);
}

}
