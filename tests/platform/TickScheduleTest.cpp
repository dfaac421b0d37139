#include "TickSchedule.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::TickSchedule;

const TickSchedule::TimePoint t0{1000s};

TEST(TickSchedule, FirstTickComesOneIntervalAfterStart)
{
    TickSchedule schedule;
    schedule.Start(t0, 500ms);
    EXPECT_EQ(schedule.NextTick(), t0 + 500ms);
}

TEST(TickSchedule, LateTicksDoNotShiftTheGrid)
{
    TickSchedule schedule;
    schedule.Start(t0, 500ms);
    // Each tick arrives a little late; the grid stays where it was.
    for (int k = 1; k <= 1000; ++k) {
        const auto due = schedule.NextTick();
        EXPECT_EQ(due, t0 + k * 500ms);
        EXPECT_EQ(schedule.Fire(due + 7ms), due);
    }
}

TEST(TickSchedule, TickLateByMoreThanAnIntervalRunsOnceWithoutABurst)
{
    TickSchedule schedule;
    schedule.Start(t0, 100ms);
    // Blocked for 3.5 intervals: one tick for the latest grid point passed, then the grid goes on.
    EXPECT_EQ(schedule.Fire(t0 + 350ms), t0 + 300ms);
    EXPECT_EQ(schedule.NextTick(), t0 + 400ms);
}

TEST(TickSchedule, RestartBeginsANewGrid)
{
    TickSchedule schedule;
    schedule.Start(t0, 100ms);
    schedule.Fire(t0 + 100ms);
    schedule.Start(t0 + 130ms, 250ms);
    EXPECT_EQ(schedule.NextTick(), t0 + 380ms);
}

}
