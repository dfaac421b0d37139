#pragma once

#include "BeatGrid.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

// Fixes a beat's grid from the device's reports of which frame of the stream
// is heard when: the origin is the frame heard when the beat started. A
// report can be stale (PipeWire's come up to a graph cycle old, wine's a
// device period), which puts the frame too early, so the latest of a few
// reports over a cycle or so is taken, unless the first beat is due before.
// The grid waits for the stream's first beat, and a stream that comes up too
// late for it, or is handed it too late, moves the beat later rather than
// lose that beat.
class GridAnchor {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // 'fixAhead': how many frames before the first beat can no longer be
    // written the grid is fixed without waiting for more reports, as the next
    // report may come too late.
    GridAnchor(TimePoint start, std::chrono::milliseconds interval, std::int64_t framesPerSecond, double fixAhead)
        : start_(start), interval_(interval), framesPerSecond_(framesPerSecond), fixAhead_(fixAhead)
    {
    }

    // Frame 'heard' was heard at 'at'; 'soonest' is the first frame that can
    // still be written; 'firstBeat' the first beat the stream has been handed,
    // if any. The grid, once enough reports have come.
    std::optional<BeatGrid> Report(TimePoint at, double heard, double soonest, std::optional<std::int64_t> firstBeat);

    // When the grid's origin is heard, by a report that frame 'heard' was heard at 'at'.
    TimePoint OriginHeard(TimePoint at, double heard) const;

private:
    static constexpr int kReports = 3;
    static constexpr std::chrono::milliseconds kSpan{25};

    TimePoint start_;
    std::chrono::milliseconds interval_;
    std::int64_t framesPerSecond_;
    double fixAhead_;
    std::int64_t origin_ = 0;
    int reports_ = 0;
    TimePoint firstReport_{};
};

}
