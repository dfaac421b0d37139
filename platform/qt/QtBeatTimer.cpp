#include "QtBeatTimer.h"

#include <algorithm>
#include <cassert>

namespace platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Ticks that run ahead of their sound need not wake the program for each
// beat of a short interval: they are taken together at most this often.
constexpr milliseconds kTickBatch{10};
// Ticks due together (after a stall, or handlers slower than the interval)
// leave the event loop its turn this often, so the window still answers.
constexpr milliseconds kTickTurn{20};

}

QtBeatTimer::QtBeatTimer(BeatPace& pace, milliseconds lookahead) : pace_(pace), lookahead_(lookahead)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { OnTimeout(); });
}

void QtBeatTimer::SetInterval(int milliseconds)
{
    assert(milliseconds >= 1);
    intervalMs_ = milliseconds;
    if (enabled_) {
        pace_.BeatStopped();
        Start();
    }
}

void QtBeatTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled_) {
        Start();
    } else {
        timer_.stop();
        pace_.BeatStopped();
    }
}

void QtBeatTimer::Start()
{
    ++run_;
    ticked_ = 0;
    pace_.BeatStarted(steady_clock::now(), milliseconds(intervalMs_));
    Arm();
}

void QtBeatTimer::Arm()
{
    // QTimer counts whole milliseconds; rounding up means it never fires
    // before the tick is due, so OnTimeout needs no early-wakeup case beyond a re-arm.
    const TimePoint due = pace_.HeardAt(ticked_ + 1) - lookahead_;
    const auto wait = std::chrono::ceil<milliseconds>(due - steady_clock::now());
    timer_.start(std::max(wait, std::min(lookahead_, kTickBatch)));
}

void QtBeatTimer::OnTimeout()
{
    const TimePoint now = steady_clock::now();
    const std::uint64_t run = run_;
    // The handler may disable the timer or change its interval; either ends this run's loop.
    while (enabled_ && run == run_ && pace_.HeardAt(ticked_ + 1) - lookahead_ <= now) {
        ++ticked_;
        if (handler_)
            handler_(ticked_);
        if (steady_clock::now() - now >= kTickTurn) {
            if (enabled_ && run == run_)
                timer_.start(0);
            return;
        }
    }
    if (enabled_ && run == run_)
        Arm();
}

}
