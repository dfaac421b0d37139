#pragma once

#include <chrono>

namespace platform {

// The grid of a periodic timer: ticks are due at start + k * interval, k >= 1.
// Keeping the grid, rather than waiting one interval after each tick, means the
// lateness of one tick never shifts the next. Time is passed in, so tests drive it.
class TickSchedule {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    void Start(TimePoint now, Duration interval);
    TimePoint NextTick() const { return next_; }

    // Runs the tick that is due at 'now' (now >= NextTick()) and returns its
    // time on the grid. A tick late by more than an interval runs once, for the
    // latest grid point passed: the missed ones are dropped, not caught up in a burst.
    TimePoint Fire(TimePoint now);

private:
    TimePoint start_{};
    Duration interval_{};
    TimePoint next_{};
};

}
