// The settings file on every system. PosixSettingsFileTest.cpp holds what
// only POSIX systems have.
#include "SettingsFile.h"

#include "FakeFileService.h"
#include "SettingsTesting.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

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

void ExpectParses(const std::vector<ParseCase>& cases)
{
    for (const auto& [what, bytes, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(Parse(bytes), expected);
    }
}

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

TEST(ParseSettings, ReadsNumbersIntoTheirFieldsWidth)
{
    struct Case {
        std::string text;
        std::int32_t left;
    };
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
        EXPECT_EQ(Parse("\"500\"," + text + ",900,0,\"001\""), (Settings{"500", left, 900, 0, "001"}));
    }
}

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
    EXPECT_EQ(formatted.bytes.size(), 24u);
    EXPECT_EQ(formatted.notice, "");
}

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

TEST_F(SettingsFileOnDisk, MissingFileGivesTheDefaults)
{
    Settings settings = kWorkedExample;
    ReadSettingsFile(settings, files);
    EXPECT_EQ(settings, DefaultSettings());
}

TEST_F(SettingsFileOnDisk, WrittenFileReadsBack)
{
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
