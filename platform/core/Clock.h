#pragma once

#include <chrono>

namespace platform {

// The monotonic clock, behind an interface so that what decides by the time
// can be tested in time of the test's own.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

}
