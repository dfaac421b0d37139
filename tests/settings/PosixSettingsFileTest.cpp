// What only POSIX systems give the settings file to read: FIFOs, devices,
// symbolic links, modes; and saves killed by a signal.
#include "SettingsFile.h"

#include "SaveLoopRecords.h"
#include "SettingsTesting.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace {

// Writes the bytes unchanged, with no newline translation; the file closes when the temporary
// stream is destroyed at the end of the statement.
void WriteSettingsBytes(const std::string& bytes) { std::ofstream(kSettingsFileName, std::ios::binary) << bytes; }

// The most memory the process has held so far, in bytes.
long PeakMemory()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is taken as kilobytes, so 2048 gives 2097152 bytes; being a peak it never falls,
    // so a difference measures growth only.
    return usage.ru_maxrss * 1024L;
}

// Whatever anyone may leave in the working folder as "setting.dat": each gives a
// defined record, soon and in little memory, and none blocks the start-up.
TEST_F(SettingsFileOnDisk, HostileFilesGiveADefinedRecordInBoundedTimeAndMemory)
{
    // 1 << 30 bytes, used by resize_file below to grow a file to a gibibyte of zeros without
    // writing them.
    constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;
    // The literal is split after \x7F because a hex escape swallows every following hex digit, and
    // E and F are hex digits; the explicit length 24 keeps the embedded zero bytes, which would
    // otherwise end the string.
    const std::string elfHeader("\x7F"
                                "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3E\0\x01\0\0\0",
                                24);
    // Each case builds setting.dat its own way and names the record that reading it must give.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        Settings expected;
    };
    const Case cases[] = {
        {"empty", [] { WriteSettingsBytes(""); }, DefaultSettings()},
        // No comma, quote or line end in it: all one unquoted interval text.
        {"binary junk", [&] { WriteSettingsBytes(elfHeader); }, {elfHeader, 0, 0, 0, "001"}},
        // Read up to 4 kMiB, where the file counts as ended; the text is cut at 1 kMiB.
        {"1 kGiB of one unquoted field",
         [] {
             WriteSettingsBytes("");
             fs::resize_file(kSettingsFileName, kGiB);
         },
         {std::string(kMiB, '\0'), 0, 0, 0, "001"}},
        {"1 kGiB of one quoted text without closing quote",
         [] {
             WriteSettingsBytes("\"");
             fs::resize_file(kSettingsFileName, kGiB);
         },
         {std::string(kMiB, '\0'), 0, 0, 0, "001"}},
        {"huge quoted text without closing quote",
         [] { WriteSettingsBytes('"' + std::string(10 * kMiB, '1')); },
         {std::string(kMiB, '1'), 0, 0, 0, "001"}},
        {"one line with no line end",
         [] { WriteSettingsBytes("\" 300\",-15,30,1,\"0101\""); },
         {" 300", -15, 30, 1, "0101"}},
        {"only commas", [] { WriteSettingsBytes(std::string(1000, ',')); }, {"", 0, 0, 0, ""}},
        {"numbers with hundreds of digits",
         [] {
             WriteSettingsBytes("\"500\"," + std::string(300, '9') + ",-" + std::string(400, '9') + ",0."
                                + std::string(500, '9') + ",\"001\"\r\n");
         },
         {"500", kInt32Max, kInt32Min, 1, "001"}},
        {"invalid code page bytes",
         [] { WriteSettingsBytes("\"5\x80\",0,0,0,\"\x82\"\r\n"); },
         {"5\xEF\xBF\xBD", 0, 0, 0, "\xEF\xBF\xBD"}},
        {"a folder", [] { fs::create_directory(kSettingsFileName); }, DefaultSettings()},
        {"symbolic link to a file elsewhere",
         [] {
             fs::create_directory("elsewhere");
             std::ofstream(fs::path("elsewhere") / "file", std::ios::binary) << kWorkedExampleBytes;
             fs::create_symlink(fs::path("elsewhere") / "file", kSettingsFileName);
         },
         kWorkedExample},
        {"dangling symbolic link", [] { fs::create_symlink("missing", kSettingsFileName); }, DefaultSettings()},
        {"symbolic link to a device without end", [] { fs::create_symlink("/dev/zero", kSettingsFileName); },
         DefaultSettings()},
        {"FIFO without a writer", [] { ASSERT_EQ(mkfifo(kSettingsFileName, 0600), 0); }, DefaultSettings()},
    };
    for (const auto& [what, prepare, expected] : cases) {
        SCOPED_TRACE(what);
        // Clears whatever the previous case left, whether a file, folder, link or FIFO, so prepare
        // starts from nothing.
        fs::remove_all(kSettingsFileName);
        prepare();
        // Taken after prepare, so only the growth caused by the read counts against the 64 MiB
        // bound below.
        const long memoryBefore = PeakMemory();
        const auto start = std::chrono::steady_clock::now();

        // Every field starts unlike any expected record, so a field the read failed to set shows
        // up as a mismatch.
        Settings settings{"x", 1, 2, 3, "y"};
        ReadSettingsFile(settings, files);

        // Two seconds must suffice even for the gibibyte files and /dev/zero, which the read has
        // to stop on early.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // 64L << 20 is 64 MiB, far below what reading a gibibyte file whole would take.
        EXPECT_LT(PeakMemory() - memoryBefore, 64L << 20);
        // Prints only the first 20 characters of each text, since these can be a mebibyte long.
        EXPECT_TRUE(settings == expected)
            << "read " << testing::PrintToString(settings.IntervalText.substr(0, 20)) << "..., " << settings.SavedLeft
            << ", " << settings.SavedTop << ", " << settings.OnTop << ", "
            << testing::PrintToString(settings.Pattern.substr(0, 20));
    }
}

TEST_F(SettingsFileOnDisk, UnreadableFileGivesTheDefaults)
{
    WriteSettingsBytes(kWorkedExampleBytes);
    // Mode 0 takes read permission from everyone, the owner included.
    ASSERT_EQ(chmod(kSettingsFileName, 0), 0);
    // Lets the unprivileged user below reach the file itself.
    fs::permissions(".", fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    // Runs in a child process, so the setuid below leaves the test process unchanged; exit code 2
    // means dropping to user 65534 failed, and 1 means the read did not give the defaults.
    EXPECT_EXIT(
        {
            // Root reads a file whatever its mode, so read as nobody.
            if (geteuid() == 0 && setuid(65534) != 0)
                std::_Exit(2);
            Settings settings = kWorkedExample;
            ReadSettingsFile(settings, files);
            std::_Exit(settings == DefaultSettings() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}

namespace {

// Reads setting.dat byte for byte; a missing file gives an empty string.
std::string ReadSettingsBytes()
{
    std::ifstream file(kSettingsFileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Starts save_loop in the working folder and returns once it has saved once.
pid_t StartSaveLoop(const char* count = nullptr)
{
    // The pipe's write end becomes the child's standard output, so save_loop's single "saving"
    // line tells the parent that the first save is done.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ready[1], STDOUT_FILENO);
        // With count null the argument list ends there, so save_loop gets no COUNT and saves until
        // killed; SAVE_LOOP is passed both as the file to run and as argv[0].
        execl(SAVE_LOOP, SAVE_LOOP, count, static_cast<char*>(nullptr));
        // Reached only if execl failed; _exit leaves the child's copy of the test's buffers and
        // exit handlers alone.
        _exit(127);
    }
    // If the parent kept its own write end, its read could never see end of file and would hang
    // when the child died before writing.
    close(ready[1]);
    char line[16];
    // Blocks until the line arrives or every writer is gone; the bytes themselves are not needed.
    // If fork failed, pid is -1 and this read returns at once.
    [[maybe_unused]] const auto got = read(ready[0], line, sizeof line);
    close(ready[0]);
    return pid;
}

TEST_F(SettingsFileOnDisk, SaveKilledAtAnyMomentLeavesTheOldOrTheNewFile)
{
    // The exact bytes of the two records save_loop alternates between; any other content after a
    // kill means a torn save.
    const std::string lines[2] = {FormatSettings(SaveLoopRecord(0)).bytes, FormatSettings(SaveLoopRecord(1)).bytes};
    // A new seed each run, printed with every failure so that the delays of a failing run can be
    // replayed.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // Kills land anywhere within about four saves, however fast this machine and build save.
    const auto calibrationStart = std::chrono::steady_clock::now();
    int status = 0;
    // StartSaveLoop returns after the first save, and waitpid then waits for the rest; the time
    // measured also includes starting the process.
    const pid_t calibration = StartSaveLoop("4");
    ASSERT_EQ(waitpid(calibration, &status, 0), calibration);
    const auto fourSaves =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - calibrationStart);
    // If four saves took 800 us, each kill lands 0 to 800 us after the first save was confirmed.
    std::uniform_int_distribution<long> delayMicroseconds(0, fourSaves.count());
    std::set<std::string> seen;
    int runsLeavingATemporary = 0;

    constexpr int kRuns = 300;
    for (int run = 0; run < kRuns; ++run) {
        const pid_t pid = StartSaveLoop();
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child that exited on its own would mean the loop ended, not that a save was cut off.
        ASSERT_TRUE(WIFSIGNALED(status)) << "save_loop ended by itself in run " << run;

        const std::string content = ReadSettingsBytes();
        ASSERT_TRUE(content == lines[0] || content == lines[1])
            << "run " << run << ": " << content.size() << " bytes: " << testing::PrintToString(content.substr(0, 40));
        seen.insert(content);
        int temporaries = 0;
        for (const auto& entry : fs::directory_iterator(".")) {
            const std::string name = entry.path().filename().string();
            if (name == kSettingsFileName)
                continue;
            // Any other name is unexpected; only a killed save's leftovers may sit beside
            // setting.dat, named setting.dat.saving- and a suffix.
            ASSERT_TRUE(name.starts_with(std::string(kSettingsFileName) + ".saving-")) << name;
            ++temporaries;
        }
        ASSERT_LE(temporaries, 1); // each later save removed the earlier leftovers
        runsLeavingATemporary += temporaries;
    }
    // Seeing both records shows that kills fell both before and after some rename, so both
    // outcomes were really exercised.
    EXPECT_EQ(seen.size(), 2u) << "the kills all landed on the same side of the renames";
    std::cout << "[          ] " << runsLeavingATemporary << " of " << kRuns
              << " kills left a temporary file; a start and four saves took " << fourSaves.count() << " us\n";

    // A save that completes leaves setting.dat alone.
    const pid_t pid = StartSaveLoop("1");
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // One completed save exits with 0, writes record 0 and leaves only setting.dat, so it also
    // removed any temporary the last kill left.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadSettingsBytes(), lines[0]);
}

}
