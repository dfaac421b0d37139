#pragma once

#include "BeatTimer.h"

#include <cstdint>
#include <functional>

// A beat timer that ticks only when the test says so.
class FakeBeatTimer final : public platform::BeatTimer {
public:
    void SetInterval(int milliseconds) override { interval = milliseconds; }
    bool Enabled() const override { return enabled; }
    void SetEnabled(bool on) override
    {
        enabled = on;
        beats = 0;
    }
    void SetTickHandler(std::function<void(std::int64_t beat)> handler) override { tick = std::move(handler); }

    // Runs one tick, as the real timer would when enabled.
    void Tick()
    {
        if (enabled && tick)
            tick(++beats);
    }

    int interval = 1000;
    bool enabled = false;
    // Ticks since enabled.
    std::int64_t beats = 0;
    std::function<void(std::int64_t beat)> tick;
};
