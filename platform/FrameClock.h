#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace platform {

// Maps the monotonic clock to the audio device's frame count. The audio
// callback tells it when each block was asked for. A block is never asked for
// before the device has room for it, but often after: the callback thread is
// scheduled late, the sound server hands out room in steps of its own, and on
// start the device's buffer is filled at once. So the truth lies along the
// earliest of those times: the clock keeps the earliest of every two seconds and
// fits a line through the last of them, which gives where the device stands
// and how fast its clock runs against the system's. Clicks are placed by a
// second line that follows the fitted one smoothly, so that the fit's small
// steps from one window to the next do not move clicks. Time is passed in,
// so tests drive it.
class FrameClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The nominal rate is the first guess of the device's rate.
    explicit FrameClock(double framesPerSecond);

    // The block that begins at 'frame' was asked for at 'now'. Frames only grow.
    void Update(TimePoint now, std::int64_t frame);

    // The frame, with a fraction, that the device reaches at 'time'. Needs one Update first.
    double FrameAt(TimePoint time) const;

    // The device's rate as fitted.
    double FramesPerSecond() const { return 1.0 / fitted_.secondsPerFrame; }

private:
    struct Point {
        double frame;
        double seconds; // since the first update
    };
    struct Line {
        Point anchor;
        double secondsPerFrame;
        double SecondsAt(double frame) const { return anchor.seconds + (frame - anchor.frame) * secondsPerFrame; }
    };
    static constexpr std::size_t kPoints = 10;

    double SecondsOf(TimePoint time) const;
    // Moves both lines, and the points too where the device's timeline moved.
    void Move(double seconds, bool withPoints);
    void CloseWindow();
    void Fit();
    void Follow(double frame);

    TimePoint origin_{};
    bool started_ = false;
    Line fitted_;
    Line placing_;
    // The earliest block of the current window, and when the window began.
    Point windowEarliest_{};
    double windowStart_ = 0.0;
    // The earliest blocks of the last windows, oldest first, in a ring.
    std::array<Point, kPoints> points_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    bool rateFitted_ = false;
    // Whether the placing line follows the fitted one smoothly, or takes it as it is.
    bool following_ = false;
    // How far the points lie from the fitted line, typically; and the windows
    // in a row whose earliest block came well after it.
    double spread_ = 0.0;
    int lateWindows_ = 0;
    // The blocks in a row that came far late, and the least of their lateness.
    int farLateBlocks_ = 0;
    double farLate_ = 0.0;
};

}
