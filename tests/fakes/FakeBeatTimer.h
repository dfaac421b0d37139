#pragma once

#include "BeatTimer.h"

// A beat timer that ticks only when the test says so.
class FakeBeatTimer final : public platform::BeatTimer {
public:
    void SetInterval(int milliseconds) override { interval = milliseconds; }
    void SetEnabled(bool on) override { enabled = on; }
    bool Enabled() const override { return enabled; }
    void SetTickHandler(std::function<void()> handler) override { tick = std::move(handler); }

    // Runs one tick, as the real timer would when enabled.
    void Tick()
    {
        if (enabled && tick)
            tick();
    }

    int interval = 1000;
    bool enabled = false;
    std::function<void()> tick;
};
