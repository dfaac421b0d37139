#include "QtBeatTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Runs the event loop for a while.
void RunFor(int milliseconds)
{
    QTimer::singleShot(milliseconds, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

class QtBeatTimerTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[8] = "tests";
    char* argv[1] = {name};
    QCoreApplication app{argc, argv};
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

}
