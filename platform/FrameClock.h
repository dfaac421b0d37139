#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace platform {

// Maps the monotonic clock to the frame the audio device is playing. The sound
// server reports now and then which frame it was playing when; a report can be
// taken a little late (the server's threads get scheduled late), never early.
// So the clock keeps the earliest report of every short window and fits a line
// through the windows of the last seconds: where the device stands, and how
// fast its clock runs against the system's. A device whose timeline moved (an
// underrun, a server that changed its buffer) is followed within a few
// reports, or from the next one where the server tells of it. Time is passed
// in, so tests drive it.
class FrameClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The nominal rate is the first guess of the device's rate.
    explicit FrameClock(double framesPerSecond);

    // The device was playing 'frame' at 'time'. Times only grow.
    void Update(TimePoint time, double frame);

    // The server says the device's timeline moved (it ran dry and started
    // again): the next report starts the line afresh, keeping the rate.
    void Moved() { moved_ = true; }

    // Whether there was a report yet: before it, nothing is known.
    bool Known() const { return started_; }

    // The frame, with a fraction, that the device plays at 'time'. Needs a report first.
    double FrameAt(TimePoint time) const;

    // The device's rate as fitted.
    double FramesPerSecond() const { return 1.0 / line_.secondsPerFrame; }

private:
    struct Point {
        double frame;
        double seconds; // since the first report
    };
    struct Line {
        Point anchor;
        double secondsPerFrame;
        double SecondsAt(double frame) const { return anchor.seconds + (frame - anchor.frame) * secondsPerFrame; }
    };
    static constexpr std::size_t kPoints = 100;

    // How much later than the line a report came.
    double Lateness(Point point) const { return point.seconds - line_.SecondsAt(point.frame); }
    void Restart(Point point);
    void Anchor(Point point);
    void AddPoint(Point point);
    void Fit();

    TimePoint origin_{};
    bool started_ = false;
    bool moved_ = false;
    Line line_;
    // The earliest report of the current window, and when the window began.
    Point windowEarliest_{};
    double windowStart_ = 0.0;
    // The earliest reports of the last windows, oldest first, in a ring.
    std::array<Point, kPoints> points_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    bool rateFitted_ = false;
    // Reports in a row that came far later than the line, and the earliest of them.
    int farLate_ = 0;
    Point farLateEarliest_{};
};

}
