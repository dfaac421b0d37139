#pragma once

#include <chrono>
#include <optional>

namespace platform {

// How far the position a sound server reports runs ahead of the frame heard,
// found from the reports themselves. A server that takes a block of the
// stream for its graph a cycle before its sink plays it, and counts that
// block in neither the position nor the latency it reports (PipeWire's
// PulseAudio service), reports a position that stands still within a cycle
// and then jumps a block, while the frame heard moves on with the time: it is
// ahead by that block. A server that counts its sink's latency in
// (PulseAudio) reports a position that moves with the time: nothing is ahead,
// but for what its reports themselves show, the most the position ever moved
// beyond the time between two of them.
class ReportedLead {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit ReportedLead(double framesPerSecond) : framesPerSecond_(framesPerSecond) {}

    // The server reported 'position' (frames read less the latency it reports) at 'at'.
    void Report(TimePoint at, double position);

    // Frames the position is ahead of the frame heard, once it has been seen
    // to move between two reports close enough together.
    std::optional<double> Frames() const;

private:
    // Reports further apart tell a step from the time between them less exactly.
    static constexpr std::chrono::milliseconds kClose{50};
    // A position that stands still this long between reports moves in steps.
    static constexpr std::chrono::milliseconds kStill{1};

    double framesPerSecond_;
    std::optional<TimePoint> lastAt_;
    double lastPosition_ = 0.0;
    bool stoodStill_ = false;
    // The smallest step seen, and the most the position moved beyond the time.
    std::optional<double> step_;
    std::optional<double> ahead_;
};

}
