#include "QtBeatTimer.h"

#include <cassert>

namespace platform {

using std::chrono::steady_clock;

QtBeatTimer::QtBeatTimer()
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { OnTimeout(); });
}

void QtBeatTimer::SetInterval(int milliseconds)
{
    assert(milliseconds >= 1);
    intervalMs_ = milliseconds;
    if (enabled_)
        Restart();
}

void QtBeatTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled_)
        Restart();
    else
        timer_.stop();
    if (runningHandler_)
        runningHandler_(enabled_);
}

void QtBeatTimer::Restart()
{
    schedule_.Start(steady_clock::now(), std::chrono::milliseconds(intervalMs_));
    ArmForNextTick();
}

void QtBeatTimer::ArmForNextTick()
{
    // QTimer counts whole milliseconds; rounding up means it never fires before
    // the grid point, so OnTimeout needs no early-wakeup case beyond a re-arm.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(schedule_.NextTick() - steady_clock::now());
    timer_.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

void QtBeatTimer::OnTimeout()
{
    const auto now = steady_clock::now();
    if (now < schedule_.NextTick()) {
        ArmForNextTick();
        return;
    }
    const auto due = schedule_.Fire(now);
    ArmForNextTick();
    // The handler may disable the timer or change its interval; arming first
    // lets those calls have the last word.
    if (handler_) {
        tickInProgress_ = due;
        handler_();
        tickInProgress_.reset();
    }
}

}
