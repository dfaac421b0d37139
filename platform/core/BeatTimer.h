#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// A periodic timer that runs its tick handler on the UI thread. The first tick
// comes one interval after it is enabled; ticks stay on the grid
// start + k * interval, so they never drift. The handler is told which beat
// it ticks for: 1 for the first since the timer was enabled.
class BeatTimer {
public:
    virtual ~BeatTimer() = default;
    // Takes whole milliseconds, at least 1. Changing it while enabled restarts the grid.
    virtual void SetInterval(int milliseconds) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    virtual void SetTickHandler(std::function<void(std::int64_t beat)> handler) = 0;
};

}
