/*
 * Keeps a periodic timer's grid: Start fixes the origin and first tick, and Fire snaps any late
 * tick to the latest grid point passed.
 */
#include "TickSchedule.h"

namespace platform {

void TickSchedule::Start(TimePoint now, Duration interval)
{
    start_ = now;
    interval_ = interval;
    next_ = now + interval;
}

TickSchedule::TimePoint TickSchedule::Fire(TimePoint now)
{
    // Duration division truncates; e.g. start 0, interval 100 ms, now 250 ms gives passed 2, due
    // 200, next 300.
    const auto passed = (now - start_) / interval_; // grid points at or before now
    const TimePoint due = start_ + passed * interval_;
    next_ = due + interval_;
    return due;
}

}
