#include "QtBeatTimer.h"
#include "TestApplication.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

class QtBeatTimerTest : public ::testing::Test {
protected:
    TestApplication app;
};

TEST_F(QtBeatTimerTest, FirstTickComesOneIntervalAfterEnabling)
{
    platform::QtBeatTimer timer;
    QElapsedTimer clock;
    qint64 firstTickAt = -1;
    timer.SetTickHandler([&] {
        if (firstTickAt < 0)
            firstTickAt = clock.elapsed();
    });
    timer.SetInterval(80);
    clock.start();
    timer.SetEnabled(true);
    RunFor(120);
    EXPECT_GE(firstTickAt, 80);
}

TEST_F(QtBeatTimerTest, DisablingInsideTheHandlerStopsFurtherTicks)
{
    platform::QtBeatTimer timer;
    int ticks = 0;
    timer.SetTickHandler([&] {
        ++ticks;
        timer.SetEnabled(false);
    });
    timer.SetInterval(10);
    timer.SetEnabled(true);
    RunFor(100);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer.Enabled());
}

TEST_F(QtBeatTimerTest, DisabledTimerNeverTicks)
{
    platform::QtBeatTimer timer;
    int ticks = 0;
    timer.SetTickHandler([&] { ++ticks; });
    timer.SetInterval(5);
    timer.SetEnabled(true);
    timer.SetEnabled(false);
    RunFor(50);
    EXPECT_EQ(ticks, 0);
}

TEST_F(QtBeatTimerTest, TickInProgressIsTheTicksGridTimeAndOnlyDuringTheHandler)
{
    using namespace std::chrono;
    platform::QtBeatTimer timer;
    std::vector<platform::TickSchedule::TimePoint> seen;
    timer.SetTickHandler([&] {
        if (const auto due = timer.TickInProgress())
            seen.push_back(*due);
    });
    timer.SetInterval(30);
    const auto before = steady_clock::now();
    timer.SetEnabled(true);
    const auto after = steady_clock::now();
    RunFor(200);
    timer.SetEnabled(false);

    EXPECT_FALSE(timer.TickInProgress());
    ASSERT_GE(seen.size(), 2u);
    EXPECT_GE(seen.front(), before + 30ms);
    EXPECT_LE(seen.front(), after + 30ms);
    // A tick late by more than an interval skips grid points, but never leaves the grid.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GT(seen[i], seen[i - 1]);
        EXPECT_EQ((seen[i] - seen[i - 1]) % 30ms, steady_clock::duration::zero());
    }
}

TEST_F(QtBeatTimerTest, RunningHandlerHearsEachChangeOfTheEnabledStateOnce)
{
    platform::QtBeatTimer timer;
    std::vector<bool> heard;
    timer.SetRunningHandler([&](bool running) { heard.push_back(running); });

    timer.SetEnabled(true);
    timer.SetEnabled(true);
    timer.SetInterval(50);
    timer.SetEnabled(false);
    timer.SetEnabled(false);

    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

}
