#pragma once

#include <cstdint>

namespace platform {

// Where the beats of a running beat lie on a stream's frames: beat k (k >= 1)
// starts on frame origin + k * interval, the interval counted in whole
// milliseconds and the fraction of a frame carried, so that the grid never
// drifts from the device's clock.
struct BeatGrid {
    std::int64_t origin = 0;
    std::int64_t intervalMs = 0;
    std::int64_t framesPerSecond = 0;

    std::int64_t FrameOf(std::int64_t beat) const { return origin + beat * intervalMs * framesPerSecond / 1000; }
};

}
