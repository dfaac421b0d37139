/*
 * Exercises the settings file module at three levels: ParseSettings over in-memory streams,
 * FormatSettings turning a record into code-page bytes plus a notice for the user, and
 * ReadSettingsFile and WriteSettingsFile through a file service. The file service is first a
 * FakeFileService, then platform::PosixFileService in a fresh temporary working folder for each
 * test. The parse tests pin down the permissive reader: defaults for missing fields, clamping and
 * round-half-to-even of numbers, cutting of long texts and replacement of bad bytes. On disk,
 * hostile files must give a defined record quickly and in little memory. A save killed at any
 * moment must leave the old or the new file whole.
 */
#include "SettingsFile.h"

#include "FakeFileService.h"
#include "FileService.h"
#include "SaveLoopRecords.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

// Lets failures show the record instead of its raw bytes.
static void PrintTo(const Settings& s, std::ostream* out)
{
    *out << testing::PrintToString(s.IntervalText) << ',' << s.SavedLeft << ',' << s.SavedTop << ',' << s.OnTop << ','
         << testing::PrintToString(s.Pattern);
}

namespace {

// Limits the numbers are clamped to: the two saved positions are 32-bit and OnTop is 16-bit.
constexpr auto kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr auto kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr auto kInt16Min = std::numeric_limits<std::int16_t>::min();
constexpr auto kInt16Max = std::numeric_limits<std::int16_t>::max();
// 1 << 20 = 1048576, the length at which texts are cut.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// The same record as kWorkedExampleBytes: texts quoted, numbers bare, ended by CR LF.
const Settings kWorkedExample{"500", 1200, 900, 0, "001"};
const std::string kWorkedExampleBytes = "\"500\",1200,900,0,\"001\"\r\n";

// Wraps the bytes in a stream, since ParseSettings reads from one.
Settings Parse(const std::string& bytes)
{
    std::istringstream in(bytes);
    return ParseSettings(in);
}

struct ParseCase {
    const char* what;
    std::string bytes;
    Settings expected;
};

// Each case is traced by name, so a failure says which input broke.
void ExpectParses(const std::vector<ParseCase>& cases)
{
    for (const auto& [what, bytes, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(Parse(bytes), expected);
    }
}

// Forms the reader accepts besides FormatSettings' own output; in several cases a second record or
// a sixth field follows, which shows that only the first five fields count.
TEST(ParseSettings, AcceptsThePermissiveForms)
{
    ExpectParses({
        {"worked example", kWorkedExampleBytes, kWorkedExample},
        {"blanks before fields", "  \"500\", 1200,\t900,  0,\t \"001\"\r\n", kWorkedExample},
        {"fields on several lines", "\"500\"\r\n1200\r\n\r\n900\r\n0\r\n\"001\"\r\n", kWorkedExample},
        {"CR-only line ends", "\"500\"\r1200\r900\r0\r\"001\"\r\"9\",1,1,1,\"1\"\r", kWorkedExample},
        {"LF-only line ends", "\"500\"\n1200\n900\n0\n\"001\"\n\"9\",1,1,1,\"1\"\n", kWorkedExample},
        {"quoted texts hold commas and line ends", "\"5,00\",1,2,1,\"0,\r\n1\"", {"5,00", 1, 2, 1, "0,\r\n1"}},
        {"junk after a closing quote", "\"500\"ms,1200,900,0,\"001\"x,\"9\"\r\n", kWorkedExample},
        {"unquoted texts keep inner and trailing spaces", "5 00 ,1200,900,0,0 1 \r\n", {"5 00 ", 1200, 900, 0, "0 1 "}},
        {"quoted interval keeps its leading space", "\" 300\",1200,900,0,\"001\"", {" 300", 1200, 900, 0, "001"}},
        {"numbers ending at spaces before the comma", "\"500\",1200 ,900   ,0 ,\"001\"", kWorkedExample},
        {"blank-separated numbers are separate fields", "\"500\",1200 900  1,\"001\"", {"500", 1200, 900, 1, "001"}},
        {"junk after numbers", "\"500\",1200px,900;0,1x,\"001\"", {"500", 1200, 900, 1, "001"}},
        {"empty numbers read 0", "\"500\",,900,,\"001\"", {"500", 0, 900, 0, "001"}},
        {"quoted numbers", "\"500\",\"1200\",\" 900\",\"1\"x,\"001\"", {"500", 1200, 900, 1, "001"}},
        {"sixth field and further lines ignored", "\"500\",1200,900,0,\"001\",\"x\",7\r\n\"9\",1,1,1,\"1\"\r\n",
         kWorkedExample},
        {"empty quoted texts stay empty", "\"\",1200,900,0,\"\"", {"", 1200, 900, 0, ""}},
    });
}

// Only SavedLeft varies, while the fixed neighbours around it must parse as in the worked example.
TEST(ParseSettings, ReadsNumbersIntoTheirFieldsWidth)
{
    struct Case {
        std::string text;
        std::int32_t left;
    };
    // Text with no digits, or a lone sign, reads 0. "2.5" followed by 300 zeros and a 1 lies just
    // above the half and gives 3, so every digit counts. "2147483647.5" rounds to the even
    // 2147483648 and is then clamped to kInt32Max.
    const Case cases[] = {
        {"-1200", -1200},
        {"+7", 7},
        {"-", 0},
        {"x", 0},
        {".6", 1},
        {"7.", 7},
        // Fractions round to nearest, an exact half to even.
        {"2.5", 2},
        {"3.5", 4},
        {"-2.5", -2},
        {"-3.5", -4},
        {"2.51", 3},
        {"2.49", 2},
        {"0.5", 0},
        {"2.5" + std::string(300, '0') + "1", 3},
        {"2147483647", kInt32Max},
        {"-2147483648", kInt32Min},
        {"2147483647.5", kInt32Max},
        {"2147483648", kInt32Max},
        {"-2147483649", kInt32Min},
        {"99999999999", kInt32Max},
        {"-99999999999", kInt32Min},
        {std::string(300, '9'), kInt32Max},
    };
    for (const auto& [text, left] : cases) {
        SCOPED_TRACE(text);
        // The number under test sits in the second field, between the quoted interval and the
        // rest.
        EXPECT_EQ(Parse("\"500\"," + text + ",900,0,\"001\""), (Settings{"500", left, 900, 0, "001"}));
    }
}

// Input that ends early keeps the defaults, 0 for numbers and "001" for the pattern, in the fields
// it never reached. OnTop 70000 is clamped to 32767, bad bytes become U+FFFD, and 1048581 sevens
// are cut to 1048576.
TEST(ParseSettings, CopesWithDamagedInput)
{
    ExpectParses({
        {"empty", "", DefaultSettings()},
        {"blanks only", " \r\n\t\r\n", DefaultSettings()},
        {"ends after two fields", "\"300\",1200", {"300", 1200, 0, 0, "001"}},
        {"ends after two fields and a line end", "\"300\",1200\r\n", {"300", 1200, 0, 0, "001"}},
        {"ends inside a quoted text", "\"300", {"300", 0, 0, 0, "001"}},
        {"OnTop beyond 16 bits", "\"500\",0,0,70000,\"001\"", {"500", 0, 0, kInt16Max, "001"}},
        {"OnTop below 16 bits", "\"500\",0,0,-70000,\"001\"", {"500", 0, 0, kInt16Min, "001"}},
        {"bytes that are no code page 932 text",
         "\"5\x80"
         "0\",0,0,0,0\x82\r\n",
         {"5\xEF\xBF\xBD"
          "0",
          0, 0, 0, "0\xEF\xBF\xBD"}},
        {"texts longer than 1 kMiB are cut",
         std::string(kMiB + 5, '7') + ",1,2,0,\"" + std::string(kMiB + 3, '1') + "\"\r\n",
         {std::string(kMiB, '7'), 1, 2, 0, std::string(kMiB, '1')}},
    });
}

// The reader consumes the comma after the fifth field and nothing more, leaving "sixth" in the
// stream, for quoted and unquoted texts alike.
TEST(ParseSettings, StopsReadingAfterTheFifthField)
{
    for (const std::string line : {"\"500\",1200,900,0,\"001\",sixth", "500,1200,900,0,001,sixth"}) {
        SCOPED_TRACE(line);
        std::istringstream in(line);
        EXPECT_EQ(ParseSettings(in), kWorkedExample);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "sixth");
    }
}

TEST(FormatSettings, WritesTheWorkedExampleExactly)
{
    const FormattedSettings formatted = FormatSettings(kWorkedExample);
    EXPECT_EQ(formatted.bytes, kWorkedExampleBytes);
    // Twenty-four bytes: the quoted 500 takes 5, 1200 takes 4, 900 takes 3, 0 takes 1, the quoted
    // 001 takes 5, and four commas plus CR LF take 6.
    EXPECT_EQ(formatted.bytes.size(), 24u);
    EXPECT_EQ(formatted.notice, "");
}

// Round trips through FormatSettings and Parse for the extreme numbers, empty texts, leading and
// trailing spaces, non-ASCII characters, and commas, line ends and quotes inside texts; none of
// these needs a notice.
TEST(FormatSettings, ReadsBackWhatItWrites)
{
    const Settings cases[] = {
        kWorkedExample,
        {"", kInt32Min, kInt32Max, kInt16Min, ""},
        {" 300 ", -1, -15, kInt16Max, "０１ｱあ漢"},
        {"5,00", 0, 0, 1, "0,1\r\n1"},
        {"3\"00", 1, 2, 0, "0\"1"},
    };
    for (const Settings& settings : cases) {
        SCOPED_TRACE(testing::PrintToString(settings));
        const FormattedSettings formatted = FormatSettings(settings);
        EXPECT_EQ(formatted.notice, "");
        EXPECT_EQ(Parse(formatted.bytes), settings);
    }
}

// Parsing code-page bytes and formatting them again must return the very same bytes, so the
// conversion to the internal text and back loses nothing for these characters.
TEST(FormatSettings, KeepsTheBytesOfACodePageFile)
{
    const std::string files[] = {
        "\"500\",1200,900,0,\"\x82\x4F\x82\x4F\x82\x50\"\r\n", // full-width digits
        "\"\x82\x54\x82\x4F\x82\x4F\",-15,30,1,\"\xB1\xB1\x82\xA0\"\r\n", // half-width and hiragana
        "\"\x8A\xD4\x8A\x75\",0,0,0,\"\x89\xB9\"\r\n", // kanji
    };
    for (const std::string& bytes : files) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(FormatSettings(Parse(bytes)).bytes, bytes);
    }
}

// In these cases a text that can be written bare keeps its quotes. One that must be quoted, for a
// leading blank, a comma, a line end or a leading quote, has each quote turned into an apostrophe
// and gets a notice for its field, and the two notices are joined by a newline. Characters outside
// code page 932 become '?' with no notice.
TEST(FormatSettings, FitsValuesTheFormatCannotCarry)
{
    const std::string intervalNotice = "間隔の「\"」は保存できないため「'」に置き換えました";
    const std::string patternNotice = "音程の「\"」は保存できないため「'」に置き換えました";
    struct Case {
        const char* what;
        Settings settings;
        std::string bytes;
        std::string notice;
    };
    const Case cases[] = {
        {"quote in a text that can stand bare", {"5\"0", 0, 0, 0, "0\"1 "}, "5\"0,0,0,0,0\"1 \r\n", ""},
        {"quote in an interval beginning with a space",
         {" 5\"0", 0, 0, 0, "001"},
         "\" 5'0\",0,0,0,\"001\"\r\n",
         intervalNotice},
        {"quote and comma in the pattern", {"500", 0, 0, 0, "0,\"1"}, "\"500\",0,0,0,\"0,'1\"\r\n", patternNotice},
        {"pattern beginning with a quote", {"500", 0, 0, 0, "\"01\""}, "\"500\",0,0,0,\"'01'\"\r\n", patternNotice},
        {"quotes in both texts",
         {"\"5\r\n", 0, 0, 0, "\t\"1"},
         "\"'5\r\n\",0,0,0,\"\t'1\"\r\n",
         intervalNotice + "\n" + patternNotice},
        {"characters code page 932 lacks", {"5😀", 0, 0, 0, "0한1"}, "\"5?\",0,0,0,\"0?1\"\r\n", ""},
        {"negative numbers", {"500", -1200, -900, -1, "001"}, "\"500\",-1200,-900,-1,\"001\"\r\n", ""},
    };
    for (const auto& [what, settings, bytes, notice] : cases) {
        SCOPED_TRACE(what);
        const FormattedSettings formatted = FormatSettings(settings);
        EXPECT_EQ(formatted.bytes, bytes);
        EXPECT_EQ(formatted.notice, notice);
    }
}

// The fake records the name and contents it is asked to write and returns its error; the pattern
// starting with a quote makes the notice non-empty, showing that the notice survives a failed
// write.
TEST(WriteSettingsFile, PassesOnTheFileServicesError)
{
    FakeFileService files;
    files.error = "setting.dat: writing: No space left on device";
    const Settings settings{"500", 0, 0, 0, "\"1"};

    const WriteResult result = WriteSettingsFile(settings, files);

    EXPECT_EQ(result.error, files.error);
    EXPECT_EQ(result.notice, FormatSettings(settings).notice);
    EXPECT_EQ(files.name, "setting.dat");
    EXPECT_EQ(files.contents, FormatSettings(settings).bytes);
}

// kRuns each test inside a fresh working folder, where "setting.dat" is looked up.
class SettingsFileOnDisk : public testing::Test {
protected:
    // Makes a unique folder from the XXXXXX template under gtest's temporary folder and enters it;
    // if mkdtemp fails, the test body is skipped before any file is touched.
    void SetUp() override
    {
        previous_ = fs::current_path();
        std::string pattern = testing::TempDir() + "settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fs::current_path(folder_);
    }
    // Leaves the folder before deleting it, giving back the working folder later tests expect.
    void TearDown() override
    {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    // The real service that every on-disk test reads and writes through; its paths are relative to
    // the folder SetUp entered.
    platform::PosixFileService files;

private:
    fs::path previous_;
    fs::path folder_;
};

// With no setting.dat, the read replaces every field of a full record with the defaults.
TEST_F(SettingsFileOnDisk, MissingFileGivesTheDefaults)
{
    Settings settings = kWorkedExample;
    ReadSettingsFile(settings, files);
    EXPECT_EQ(settings, DefaultSettings());
}

TEST_F(SettingsFileOnDisk, WrittenFileReadsBack)
{
    // The leading space forces a quoted interval and the pattern is not ASCII, yet no notice is
    // due; the bytes on disk must equal FormatSettings' output and read back to the same record.
    const Settings written{" 300", -15, 30, 1, "０１"};

    const WriteResult result = WriteSettingsFile(written, files);

    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.notice, "");
    std::ifstream file(kSettingsFileName, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), FormatSettings(written).bytes);
    Settings read;
    ReadSettingsFile(read, files);
    EXPECT_EQ(read, written);
}

// A folder named setting.dat is neither parsed nor replaced. The read gives the defaults and the
// write fails while checking the old file. The folder and its file stay, and no temporary is left
// beside it.
TEST_F(SettingsFileOnDisk, FolderInPlaceOfTheFileIsNeitherReadNorReplaced)
{
    fs::create_directory(kSettingsFileName);
    std::ofstream(fs::path(kSettingsFileName) / "inside") << "kept";

    Settings settings = kWorkedExample;
    ReadSettingsFile(settings, files);
    const WriteResult result = WriteSettingsFile(kWorkedExample, files);

    EXPECT_EQ(settings, DefaultSettings());
    EXPECT_EQ(result.error, "setting.dat: checking the old file: Is a directory");
    EXPECT_TRUE(fs::is_directory(kSettingsFileName));
    std::ifstream inside(fs::path(kSettingsFileName) / "inside");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(inside), {}), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

}

namespace {

// Binary mode, so bytes such as CR LF reach the file unchanged.
void WriteSettingsBytes(const std::string& bytes) { std::ofstream(kSettingsFileName, std::ios::binary) << bytes; }

// The most memory the process has held so far, in bytes.
long PeakMemory()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Multiplying by 1024 turns the kilobyte count into bytes.
    return usage.ru_maxrss * 1024L;
}

// Whatever anyone may leave in the working folder as "setting.dat": each gives a
// defined record, soon and in little memory, and none blocks the start-up.
TEST_F(SettingsFileOnDisk, HostileFilesGiveADefinedRecordInBoundedTimeAndMemory)
{
    // 1073741824 bytes, the size that resize_file gives an empty file below.
    constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;
    const std::string elfHeader("\x7F"
                                "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3E\0\x01\0\0\0",
                                24);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        Settings expected;
    };
    // Cases run from harmless to hostile; each lambda runs inside the test folder, so relative
    // names land there.
    const Case cases[] = {
        {"empty", [] { WriteSettingsBytes(""); }, DefaultSettings()},
        // No comma, quote or line end in it: all one unquoted interval text.
        {"binary junk", [&] { WriteSettingsBytes(elfHeader); }, {elfHeader, 0, 0, 0, "001"}},
        // Read up to 4 kMiB, where the file counts as ended; the text is cut at 1 kMiB.
        {"1 kGiB of one unquoted field",
         [] {
             // The empty file is created first, because resize_file needs an existing file.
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
             // 300 nines clamp to kInt32Max, minus 400 nines to kInt32Min, and 0. followed by 500
             // nines rounds up to 1.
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
             // The link is followed, so the record in the file it points to is what gets read.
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
        // remove_all also removes a non-empty folder or a link itself, whichever the case before
        // left.
        fs::remove_all(kSettingsFileName);
        prepare();
        const long memoryBefore = PeakMemory();
        const auto start = std::chrono::steady_clock::now();

        // The values x, 1, 2, 3 and y appear in no expected record.
        Settings settings{"x", 1, 2, 3, "y"};
        ReadSettingsFile(settings, files);

        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // The difference in peak memory stays under 64 MiB, far below the gibibyte a whole-file
        // read would need.
        EXPECT_LT(PeakMemory() - memoryBefore, 64L << 20);
        EXPECT_TRUE(settings == expected)
            << "read " << testing::PrintToString(settings.IntervalText.substr(0, 20)) << "..., " << settings.SavedLeft
            << ", " << settings.SavedTop << ", " << settings.OnTop << ", "
            << testing::PrintToString(settings.Pattern.substr(0, 20));
    }
}

TEST_F(SettingsFileOnDisk, UnreadableFileGivesTheDefaults)
{
    WriteSettingsBytes(kWorkedExampleBytes);
    // The mode is set before the child starts, so root and non-root children see the same file.
    ASSERT_EQ(chmod(kSettingsFileName, 0), 0);
    // Lets the unprivileged user below reach the file itself.
    fs::permissions(".", fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    // EXPECT_EXIT forks, so the child's identity and exit code are its own.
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

// Binary mode keeps CR LF, so the comparison with the formatted lines is exact.
std::string ReadSettingsBytes()
{
    std::ifstream file(kSettingsFileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Starts save_loop in the working folder and returns once it has saved once.
pid_t StartSaveLoop(const char* count = nullptr)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    // Both processes continue from here; pid is 0 in the child.
    const pid_t pid = fork();
    if (pid == 0) {
        // Only standard output is redirected; save_loop's errors still go to standard error.
        dup2(ready[1], STDOUT_FILENO);
        execl(SAVE_LOOP, SAVE_LOOP, count, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char line[16];
    // Sixteen bytes hold the seven bytes of "saving" and its newline.
    [[maybe_unused]] const auto got = read(ready[0], line, sizeof line);
    close(ready[0]);
    return pid;
}

TEST_F(SettingsFileOnDisk, SaveKilledAtAnyMomentLeavesTheOldOrTheNewFile)
{
    // Record 0 is short and record 1 carries a 64 KiB pattern, so kills often land while the long
    // one is being written.
    const std::string lines[2] = {FormatSettings(SaveLoopRecord(0)).bytes, FormatSettings(SaveLoopRecord(1)).bytes};
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // Kills land anywhere within about four saves, however fast this machine and build save.
    const auto calibrationStart = std::chrono::steady_clock::now();
    int status = 0;
    // Calibrates with COUNT 4: the child saves four times and then exits on its own.
    const pid_t calibration = StartSaveLoop("4");
    ASSERT_EQ(waitpid(calibration, &status, 0), calibration);
    const auto fourSaves =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - calibrationStart);
    std::uniform_int_distribution<long> delayMicroseconds(0, fourSaves.count());
    std::set<std::string> seen;
    int runsLeavingATemporary = 0;

    constexpr int kRuns = 300;
    for (int run = 0; run < kRuns; ++run) {
        const pid_t pid = StartSaveLoop();
        ASSERT_GT(pid, 0);
        // Sleeps the chosen delay after the first save was confirmed, then kills with SIGKILL,
        // which gives the child no chance to clean up.
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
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
            // The name check fails on any stray file, so leftovers of any other kind are caught
            // too.
            ASSERT_TRUE(name.starts_with(std::string(kSettingsFileName) + ".saving-")) << name;
            ++temporaries;
        }
        ASSERT_LE(temporaries, 1); // each later save removed the earlier leftovers
        runsLeavingATemporary += temporaries;
    }
    EXPECT_EQ(seen.size(), 2u) << "the kills all landed on the same side of the renames";
    // Reports how many kills left a temporary file and how long calibration took, for reading
    // alongside the test output.
    std::cout << "[          ] " << runsLeavingATemporary << " of " << kRuns
              << " kills left a temporary file; a start and four saves took " << fourSaves.count() << " us\n";

    // A save that completes leaves setting.dat alone.
    const pid_t pid = StartSaveLoop("1");
    // COUNT 1 runs one full save of record 0, then exits with 0.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadSettingsBytes(), lines[0]);
}

}
