#pragma once

#include <chrono>
#include <optional>

namespace platform {

// How far the position a sound server reports runs ahead of the frame heard,
// found from the reports themselves. A server that takes a block of the
// stream for its graph a cycle before its sink plays it, and counts that
// block in neither the position nor the latency it reports (PipeWire's
// PulseAudio service), reports a position that moves in steps of its block
// while the frame heard moves on smoothly with the time: the most the
// position ever moved beyond the time between two reports is the block it is
// ahead by. A server that counts its sink's latency in (PulseAudio) reports
// a position that moves with the time, and nothing is ahead.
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
    // Reports further apart tell the time between them less exactly.
    static constexpr std::chrono::milliseconds kClose{50};

    double framesPerSecond_;
    std::optional<TimePoint> lastAt_;
    double lastPosition_ = 0.0;
    std::optional<double> ahead_;
};

}
