/*
 * Tests PosixFileService::ReplaceFileContents and ReadRegularFile against real folders. Each test
 * works in a fresh folder from mkdtemp. Snapshot captures the folder as a map from relative path
 * to content, so comparing maps before and after shows whether a save left everything else
 * untouched and left no temporary behind. Failures come from faulty files, from one SaveSteps
 * entry swapped for a function that sets errno, or from a small tmpfs that is full or read-only. A
 * failed save must be reported as "path: step: reason".
 */
#include "FileService.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, because the stream is in a failed
    // state.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void WriteFile(const fs::path& path, const std::string& contents) { std::ofstream(path, std::ios::binary) << contents; }

// Every entry below root with the content of each regular file, to see that nothing changed.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    // The iterator does not descend into symbolic links to folders. is_regular_file follows links,
    // so a link to a file shows that file's content. Every other entry, including a FIFO or a
    // dangling link, gets the "<folder>" marker.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries[entry.path().lexically_relative(root).string()] =
            entry.is_regular_file() ? ReadFile(entry.path()) : "<folder>";
    }
    return entries;
}

// The errno text in the same wording the service puts into its reports.
std::string Reason(int error) { return std::generic_category().message(error); }

// A small tmpfs over a folder, for the limits of a real file system; needs root.
class ScopedTmpfs {
public:
    ScopedTmpfs(const fs::path& where, const char* options) : where_(where)
    {
        fs::create_directory(where_);
        // On failure the errno is kept and the folder stays an empty directory; tests check it
        // with SKIP_UNLESS_MOUNTED.
        if (mount("tmpfs", where_.c_str(), "tmpfs", 0, options) != 0)
            error = errno;
    }
    ~ScopedTmpfs()
    {
        // Unmounts only what was mounted. MNT_DETACH detaches it even if something inside is still
        // open.
        if (error == 0)
            umount2(where_.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    int error = 0;

private:
    fs::path where_;
};

// Expands to an unbraced if, so it must be used as a whole statement right after the ScopedTmpfs
// is built.
#define SKIP_UNLESS_MOUNTED(tmpfs)                                                                                     \
    if ((tmpfs).error != 0)                                                                                            \
    GTEST_SKIP() << "Mounting a tmpfs needs root (CAP_SYS_ADMIN): " << Reason((tmpfs).error)

// Fills the file system that holds folder until it has no byte left.
void FillUp(const fs::path& folder)
{
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Writes 4096-byte blocks until a write fails; the file is closed when 'filler' goes out of
    // scope.
    while (filler.write(block.data(), block.size())) {
    }
}

class PosixFileServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the buffer must be writable; the name it
        // creates is read back from the buffer.
        std::string pattern = testing::TempDir() + "file-service-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    // Removes everything, including what a failed case left behind.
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
    // Covers no old file, a shorter new content that must not keep the old tail, and empty
    // content. The folder must end up holding only the target.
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
        std::string reason;
    };
    // Every case must fail before anything is changed: a folder in the target's place, a missing
    // parent folder, and a FIFO reached directly or through a link.
    const Case cases[] = {
        {"target is a folder with a file in it",
         [](const fs::path& folder) {
             fs::create_directory(folder / "setting.dat");
             WriteFile(folder / "setting.dat" / "inside", "old");
         },
         "setting.dat", "checking the old file: " + Reason(EISDIR)},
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
        // Recreated for each case so one case's entries cannot affect the next.
        fs::remove_all(folder);
        fs::create_directory(folder);
        prepare(folder);
        const auto before = Snapshot(folder);
        const fs::path target = folder / name;

        EXPECT_EQ(files.ReplaceFileContents(target.string(), "new"), target.string() + ": " + reason);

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

// An existing file keeps its mode whatever the umask. A new file gets 0666 minus the umask: 0666 &
// ~022 = 0644 and 0666 & ~077 = 0600.
TEST_F(PosixFileServiceTest, KeepsTheModeOfTheOldFileOrFollowsTheUmaskForANewOne)
{
    struct Case {
        std::optional<mode_t> existingMode;
        mode_t mask;
        mode_t expected;
    };
    const Case cases[] = {
        {0640, 022, 0640}, {0755, 077, 0755}, {0600, 0, 0600}, {std::nullopt, 022, 0644}, {std::nullopt, 077, 0600},
    };
    // The umask can only be read by setting it, so it is set to 0 and at once restored.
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
        // Changed only around the call, so the stat check and later cases run with the original
        // mask.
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

namespace {

TEST_F(PosixFileServiceTest, ReadsOnlyRegularFilesAndOnlyUpToTheLimit)
{
    WriteFile(folder / "file", "0123456789");
    fs::create_directory(folder / "folder");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_symlink(folder / "file", folder / "link-to-file");
    fs::create_symlink("/dev/zero", folder / "link-to-device");
    fs::create_symlink(folder / "missing", folder / "dangling-link");
    struct Case {
        const char* name;
        std::size_t maxBytes;
        std::optional<std::string> expected;
    };
    // A limit of 4 must cut the content short, not fail. Anything that is not a regular file,
    // directly or through a link, or is missing, must yield nullopt.
    const Case cases[] = {
        {"file", 100, "0123456789"},
        {"file", 4, "0123"},
        {"file", 0, ""},
        {"link-to-file", 100, "0123456789"},
        {"missing", 100, std::nullopt},
        {"folder", 100, std::nullopt},
        {"fifo", 100, std::nullopt}, // no writer: opening it the usual way would wait forever
        {"link-to-device", 100, std::nullopt},
        {"dangling-link", 100, std::nullopt},
    };
    for (const auto& [name, maxBytes, expected] : cases) {
        SCOPED_TRACE(testing::Message() << name << " up to " << maxBytes);
        EXPECT_EQ(platform::ReadRegularFile((folder / name).string(), maxBytes), expected);
    }
}

// Each step of a save made to fail in turn, with the errno a real failure there gives.
namespace fault {
// Counters of calls, reset before each case; the replacement steps use globals because they are
// plain captureless lambdas.
int syncCalls = 0;
int writeCalls = 0;
// Acts like a failing system call: sets errno and returns -1.
int FailWith(int error)
{
    errno = error;
    return -1;
}
}

TEST_F(PosixFileServiceTest, FailureAtEachStepKeepsTheOldFileAndLeavesNoTemporary)
{
    struct Case {
        const char* what;
        platform::SaveSteps steps;
        const char* step; // as reported
        int error;
        std::string content; // of setting.dat afterwards
    };
    // Starts from the real steps and swaps in one faulty step, so every other step does real work.
    auto steps = [](auto change) {
        platform::SaveSteps steps = platform::RealSaveSteps();
        change(steps);
        return steps;
    };
    const Case cases[] = {
        {"create temporary", steps([](auto& s) { s.createTemporary = [](char*) { return fault::FailWith(EROFS); }; }),
         "creating the temporary file", EROFS, "old"},
        {"write", steps([](auto& s) {
             s.write = [](int, const void*, std::size_t) -> ssize_t { return fault::FailWith(ENOSPC); };
         }),
         "writing", ENOSPC, "old"},
        {"write after a part went out", steps([](auto& s) {
             // The first call writes one byte and the next fails, leaving a partly written
             // temporary that must still be removed.
             s.write = [](int fd, const void* bytes, std::size_t) -> ssize_t {
                 return ++fault::writeCalls == 1 ? write(fd, bytes, 1) : fault::FailWith(ENOSPC);
             };
         }),
         "writing", ENOSPC, "old"},
        {"sync", steps([](auto& s) { s.sync = [](int) { return fault::FailWith(EIO); }; }), "syncing", EIO, "old"},
        {"rename", steps([](auto& s) { s.rename = [](const char*, const char*) { return fault::FailWith(EBUSY); }; }),
         "renaming", EBUSY, "old"},
        // The new file is in place, but whether it survives a power cut is unknown, so it is reported.
        {"sync of the folder", steps([](auto& s) {
             // The second sync call fails; the expected report names the folder sync. The file
             // sync before it is real, so the new content is already in place.
             s.sync = [](int fd) { return ++fault::syncCalls == 2 ? fault::FailWith(EIO) : fsync(fd); };
         }),
         "syncing the folder", EIO, "new content"},
    };
    const fs::path target = folder / "setting.dat";
    for (const auto& [what, saveSteps, step, error, content] : cases) {
        SCOPED_TRACE(what);
        WriteFile(target, "old");
        fault::syncCalls = 0;
        fault::writeCalls = 0;

        // Builds a service from the swapped steps for this case only; 'files' keeps its default
        // steps.
        EXPECT_EQ(platform::PosixFileService(saveSteps).ReplaceFileContents(target.string(), "new content"),
                  target.string() + ": " + step + ": " + Reason(error));

        // Only the target is left, so each failure also removed its temporary file.
        EXPECT_EQ(Snapshot(folder), (std::map<std::string, std::string>{{"setting.dat", content}}));
    }
}

TEST_F(PosixFileServiceTest, SuccessfulSaveRemovesOnlyTheLeftoversOfEarlierSaves)
{
    // Leftovers are regular files named after the target plus ".saving-" and six letters or
    // digits; only these must go.
    const std::vector<std::string> leftovers = {"setting.dat.saving-Ab12Z9", "setting.dat.saving-000000"};
    // Each of these differs in length, character, base name or letter case, or is a folder, so
    // each must stay.
    const std::map<std::string, std::string> others = {
        {"setting.dat.saving-Ab12Z", "5 random characters"},
        {"setting.dat.saving-Ab12Z9x", "7 random characters"},
        {"setting.dat.saving-Ab_2Z9", "not a letter or digit"},
        {"setting.dat.backup", "the user's"},
        {"other.dat.saving-Ab12Z9", "another file's"},
        {"Setting.dat.saving-Ab12Z9", "another file's"},
        {"setting.dat.saving-Fold12", "<folder>"},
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
    // A link with a leftover-style name must stay. Snapshot follows it to the backup's content.
    fs::create_symlink("setting.dat.backup", folder / "setting.dat.saving-Link12");

    EXPECT_EQ(files.ReplaceFileContents((folder / "setting.dat").string(), "new"), "");

    auto expected = others;
    expected["setting.dat"] = "new";
    expected["setting.dat.saving-Link12"] = "the user's";
    EXPECT_EQ(Snapshot(folder), expected);
}

TEST_F(PosixFileServiceTest, FullDiskKeepsTheOldFile)
{
    const fs::path disk = folder / "disk";
    // 64 KiB, so FillUp fills it quickly and the temporary file cannot be written.
    const ScopedTmpfs tmpfs(disk, "size=64k");
    SKIP_UNLESS_MOUNTED(tmpfs);
    WriteFile(disk / "setting.dat", "old");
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
    // Mounted only when running as root; otherwise the folder is made read-only through its
    // permissions.
    std::optional<ScopedTmpfs> tmpfs;
    int expectedError = EACCES;
    if (geteuid() == 0) {
        tmpfs.emplace(readOnly, "size=64k");
        SKIP_UNLESS_MOUNTED(*tmpfs);
        WriteFile(readOnly / "setting.dat", "old");
        // Remounted read-only only after the old file is written, so the file exists but no new
        // file can be created next to it.
        ASSERT_EQ(mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << Reason(errno);
        expectedError = EROFS;
    } else {
        fs::create_directory(readOnly);
        WriteFile(readOnly / "setting.dat", "old");
        // The owner can read and enter the folder but cannot create entries, so creating the
        // temporary fails with EACCES.
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const auto before = Snapshot(readOnly);

    EXPECT_EQ(files.ReplaceFileContents((readOnly / "setting.dat").string(), "new"),
              (readOnly / "setting.dat").string() + ": creating the temporary file: " + Reason(expectedError));

    EXPECT_EQ(Snapshot(readOnly), before);
    // Gives write permission back so TearDown can remove the folder.
    if (!tmpfs)
        fs::permissions(readOnly, fs::perms::owner_all);
}

}
