#pragma once

#include "Clock.h"

#include <chrono>

// A clock that moves only when the test moves it.
class FakeClock final : public platform::Clock {
public:
    TimePoint Now() const override { return now; }
    void Advance(std::chrono::steady_clock::duration by) { now += by; }

    TimePoint now{std::chrono::seconds(1000)};
};
