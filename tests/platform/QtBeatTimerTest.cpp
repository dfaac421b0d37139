#include "QtBeatTimer.h"
#include "TestApplication.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using platform::BeatPace;
using platform::QtBeatTimer;

// A pace whose device runs a little late of the system clock, and which
// notes what the timer tells it.
class SlowDevicePace final : public BeatPace {
public:
    void BeatStarted(TimePoint start, milliseconds interval) override
    {
        starts.push_back(start);
        interval_ = interval;
    }
    void BeatStopped() override { ++stops; }
    TimePoint HeardAt(std::int64_t beat) const override { return starts.back() + beat * interval_ + beat * 2ms; }

    std::vector<TimePoint> starts;
    int stops = 0;

private:
    milliseconds interval_{};
};

// Notes when the event loop last delivered a timer event. A wake of the beat
// timer decides which beats are due just after that, before its first tick
// runs, so a tick's own time is too late to judge which beats that wake left.
class TimerWakes final : public QObject {
public:
    TimerWakes() { QCoreApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            last = steady_clock::now();
        return false;
    }

    steady_clock::time_point last;
};

class QtBeatTimerTest : public ::testing::Test {
protected:
    TestApplication app;
};

TEST_F(QtBeatTimerTest, EachBeatTicksOnceInOrderALookaheadBeforeThePaceHearsIt)
{
    const struct {
        int intervalMs;
        milliseconds lookahead;
    } cases[] = {{30, 0ms}, {30, 100ms}, {1, 100ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.intervalMs << " ms, lookahead " << c.lookahead.count());
        SlowDevicePace pace;
        QtBeatTimer timer(pace, c.lookahead);
        std::vector<std::int64_t> beats;
        std::vector<steady_clock::time_point> times;
        TimerWakes wakes;
        steady_clock::time_point lastWake;
        timer.SetTickHandler([&](std::int64_t beat) {
            beats.push_back(beat);
            times.push_back(steady_clock::now());
            lastWake = wakes.last;
        });
        timer.SetInterval(c.intervalMs);
        timer.SetEnabled(true);
        RunFor(300);
        timer.SetEnabled(false);

        ASSERT_EQ(pace.starts.size(), 1u);
        ASSERT_FALSE(beats.empty());
        for (std::size_t i = 0; i < beats.size(); ++i) {
            EXPECT_EQ(beats[i], static_cast<std::int64_t>(i + 1));
            // Never before its time; the ticks of a short interval are taken together.
            EXPECT_GE(times[i], pace.HeardAt(beats[i]) - c.lookahead);
        }
        // The last wake left no beat that the lookahead reached when it woke.
        EXPECT_GT(pace.HeardAt(beats.back() + 1) - c.lookahead, lastWake);
        EXPECT_LE(pace.HeardAt(beats.back() + 1) - c.lookahead, steady_clock::now() + 20ms);
    }
}

TEST_F(QtBeatTimerTest, TicksSlowerThanTheirIntervalLeaveTheEventLoopItsTurn)
{
    // Each tick takes twice its interval, as reading a long click file every
    // millisecond does: the ticks fall ever further behind, yet the rest of
    // the program (a STOP press) is still served.
    SlowDevicePace pace;
    QtBeatTimer timer(pace, 100ms);
    steady_clock::duration ticking{};
    timer.SetTickHandler([&](std::int64_t) {
        const auto tickStart = steady_clock::now();
        std::this_thread::sleep_for(2ms);
        ticking += steady_clock::now() - tickStart;
    });
    timer.SetInterval(1);
    timer.SetEnabled(true);
    const auto start = steady_clock::now();
    std::optional<steady_clock::duration> servedAfter;
    QTimer::singleShot(100, QCoreApplication::instance(), [&] {
        servedAfter = steady_clock::now() - start;
        timer.SetEnabled(false);
    });
    RunFor(400);
    ASSERT_TRUE(servedAfter);
    EXPECT_LT(*servedAfter, 200ms);
    // Until then the ticks ran back to back, taking most of the time, however
    // long each took on the machine.
    EXPECT_GT(ticking, *servedAfter / 2);
}

TEST_F(QtBeatTimerTest, DisablingInsideTheHandlerStopsFurtherTicks)
{
    SlowDevicePace pace;
    QtBeatTimer timer(pace, 200ms);
    int ticks = 0;
    timer.SetTickHandler([&](std::int64_t) {
        ++ticks;
        timer.SetEnabled(false);
    });
    timer.SetInterval(10);
    timer.SetEnabled(true);
    RunFor(100);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(pace.stops, 1);
}

TEST_F(QtBeatTimerTest, DisabledTimerNeverTicks)
{
    SlowDevicePace pace;
    QtBeatTimer timer(pace, 0ms);
    int ticks = 0;
    timer.SetTickHandler([&](std::int64_t) { ++ticks; });
    timer.SetInterval(5);
    timer.SetEnabled(true);
    timer.SetEnabled(false);
    RunFor(50);
    EXPECT_EQ(ticks, 0);
}

TEST_F(QtBeatTimerTest, PaceHearsEachStartAndStopOnceAndAnIntervalChangeRestartsTheBeat)
{
    SlowDevicePace pace;
    QtBeatTimer timer(pace, 0ms);
    std::vector<std::int64_t> beats;
    timer.SetTickHandler([&](std::int64_t beat) { beats.push_back(beat); });

    timer.SetEnabled(true);
    timer.SetEnabled(true);
    EXPECT_EQ(pace.starts.size(), 1u);
    timer.SetInterval(20);
    EXPECT_EQ(pace.starts.size(), 2u);
    EXPECT_EQ(pace.stops, 1);
    RunFor(70);
    timer.SetEnabled(false);
    timer.SetEnabled(false);
    EXPECT_EQ(pace.stops, 2);
    ASSERT_GE(beats.size(), 2u);
    EXPECT_EQ(beats[0], 1);
    EXPECT_EQ(beats[1], 2);
}

}
