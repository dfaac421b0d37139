/*
 * Checks TimerIntervalFromText against a table of typed texts, each paired with the milliseconds
 * it should give or with no value when the text must be refused.
 */
#include "TimerInterval.h"

#include <gtest/gtest.h>

namespace {

TEST(TimerInterval, ConvertsWhatTheUserTyped)
{
    struct Case {
        const char* text;
        // No value means refused; the rows accept only results from 1 to 65535 after rounding, so
        // ".5" fails as 0.
        std::optional<int> milliseconds;
    };
    const Case cases[] = {
        {"500", 500},
        {" 300", 300},
        {"300  ", 300},
        {"+250", 250},
        {"1", 1},
        {"65535", 65535},
        {"250.4", 250},
        {"250.6", 251},
        {"250.5", 250}, // exact half goes to the even neighbour
        {"251.5", 252},
        {".5", std::nullopt}, // rounds to 0, below the range
        {"1.5", 2},
        {"\xEF\xBC\x95\xEF\xBC\x90\xEF\xBC\x90", 500}, // full-width ５００
        {"\xE3\x80\x80"
         "120",
         120}, // ideographic space before
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"65536", std::nullopt},
        {"99999999999999999999999999999999999999", std::nullopt},
        {"12abc", std::nullopt},
        {"1e3", std::nullopt},
        {"1 000", std::nullopt},
        {"1,5", std::nullopt},
        {"abc", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
    };
    // The streamed text names the failing row, since one test covers every case.
    for (const auto& c : cases)
        EXPECT_EQ(TimerIntervalFromText(c.text), c.milliseconds) << "text \"" << c.text << '"';
}

}
