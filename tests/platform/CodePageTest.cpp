#include "CodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Conversion {
    std::string utf8;
    std::string codePage;
};

std::string Repeat(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

TEST(CodePage, JapaneseTextRoundTripsByteForByte)
{
    const Conversion cases[] = {
        {"500", "500"},
        {"\\~", "\x5C\x7E"}, // stay ASCII, not yen sign and overline
        {"あいう", "\x82\xA0\x82\xA2\x82\xA4"},
        {"カタカナ", "\x83\x4A\x83\x5E\x83\x4A\x83\x69"},
        {"漢字", "\x8A\xBF\x8E\x9A"},
        {"０１", "\x82\x4F\x82\x50"},
        {"ｱｲｳ", "\xB1\xB2\xB3"},
        {"音程 0,1", "\x89\xB9\x92\xF6 0,1"},
        {Repeat("あ1", 1000), Repeat("\x82\xA0"
                                     "1",
                                     1000)}, // longer than one conversion buffer
    };
    for (const auto& [utf8, codePage] : cases) {
        SCOPED_TRACE(utf8);
        EXPECT_EQ(platform::Utf8ToCodePage(utf8), codePage);
        EXPECT_EQ(platform::CodePageToUtf8(codePage), utf8);
    }
}

TEST(CodePage, InvalidBytesDecodeToReplacementCharacterAndDecodingGoesOn)
{
    const Conversion cases[] = {
        {"a\xEF\xBF\xBD"
         "b",
         "a\x80"
         "b"}, // byte that is no character
        {"\xEF\xBF\xBD"
         "あ",
         "\xA0\x82\xA0"}, // invalid byte before a valid pair
        {"a\xEF\xBF\xBD", "a\x82"}, // lead byte cut off at the end
        {"\xEF\xBF\xBD"
         "A",
         "\x85\x41"}, // unassigned pair keeps its ASCII half
        {"\xEF\xBF\xBD"
         "1",
         "\x81\xFF"
         "1"}, // lead with a non-ASCII non-trail byte
        {"\xEF\xBF\xBD\xEF\xBF\xBD"
         "0",
         "\xFD\xFE"
         "0"},
        {Repeat("あ", 500) + "\xEF\xBF\xBD", Repeat("\x82\xA0", 500) + "\x80"},
    };
    for (const auto& [utf8, codePage] : cases) {
        SCOPED_TRACE(testing::PrintToString(codePage));
        EXPECT_EQ(platform::CodePageToUtf8(codePage), utf8);
    }
}

TEST(CodePage, UnmappableOrMalformedTextEncodesAsQuestionMarks)
{
    const Conversion cases[] = {
        {"a😀b", "a?b"},
        {"あ한い", "\x82\xA0?\x82\xA2"},
        {"a\xFF"
         "b",
         "a?b"}, // not UTF-8 at all
        {"1\xE3\x81", "1??"}, // sequence cut off at the end
        {"\xC0\xAF"
         "0",
         "??0"}, // overlong '/'
        {"\xED\xA0\x80"
         "1",
         "???1"}, // encoded surrogate
        {"\xE3\x81"
         "0",
         "??0"}, // sequence cut off by an ASCII byte
        {Repeat("あ", 500) + "😀", Repeat("\x82\xA0", 500) + "?"},
    };
    for (const auto& [utf8, codePage] : cases) {
        SCOPED_TRACE(testing::PrintToString(utf8));
        EXPECT_EQ(platform::Utf8ToCodePage(utf8), codePage);
    }
}

}
