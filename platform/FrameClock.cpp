#include "FrameClock.h"

#include <algorithm>

namespace platform {

namespace {

using Seconds = std::chrono::duration<double>;

// Each window gives one point, its earliest report. Reports come some thirty
// times a second, so a window holds a few, some of them not held up.
constexpr double kWindowSeconds = 0.1;
// The rate is fitted once the points span this; before, the nominal rate
// holds and only the line's place is fitted, as a short span gives a steep
// error in the rate. Once fitted, the rate is kept over a move of the
// timeline until the points span the longer time again.
constexpr double kLeastRateSpanSeconds = 0.3;
constexpr double kRefitRateSpanSeconds = 2.0;
// A report this far off the line means the device's timeline moved: earlier,
// which a late report cannot explain, is taken at once; later, once a few
// reports in a row say so, as one held-up report may come that late on a busy
// machine.
constexpr double kMovedSeconds = 0.001;
constexpr int kFarLateReports = 3;

}

FrameClock::FrameClock(double framesPerSecond) : line_{{0.0, 0.0}, 1.0 / framesPerSecond} {}

// Starts afresh from one report, keeping the rate. Until the first window
// closes, the line runs through the earliest report so far.
void FrameClock::Restart(Point point)
{
    count_ = 0;
    windowStart_ = point.seconds;
    Anchor(point);
}

void FrameClock::Anchor(Point point)
{
    line_.anchor = point;
    windowEarliest_ = point;
    farLate_ = 0;
}

void FrameClock::Update(TimePoint time, double frame)
{
    if (!started_) {
        started_ = true;
        moved_ = false;
        origin_ = time;
        Restart({frame, 0.0});
        return;
    }
    const Point point{frame, Seconds(time - origin_).count()};
    if (moved_) {
        moved_ = false;
        Restart(point);
        return;
    }
    const double lateness = Lateness(point);
    if (lateness < -kMovedSeconds) {
        Restart(point);
        return;
    }
    if (count_ == 0 && lateness < 0.0) {
        Anchor(point);
    }
    if (lateness > kMovedSeconds) {
        if (farLate_++ == 0 || lateness < Lateness(farLateEarliest_)) {
            farLateEarliest_ = point;
        }
        if (farLate_ == kFarLateReports) {
            Restart(farLateEarliest_);
        }
        return;
    }
    farLate_ = 0;
    if (lateness < Lateness(windowEarliest_)) {
        windowEarliest_ = point;
    }
    if (point.seconds - windowStart_ >= kWindowSeconds) {
        AddPoint(windowEarliest_);
        windowStart_ = point.seconds;
        windowEarliest_ = point;
    }
}

void FrameClock::AddPoint(Point point)
{
    if (count_ == kPoints) {
        first_ = (first_ + 1) % kPoints;
        --count_;
    }
    points_[(first_ + count_) % kPoints] = point;
    ++count_;
    Fit();
}

void FrameClock::Fit()
{
    // Least squares, around the newest point, where the line is used.
    const Point newest = points_[(first_ + count_ - 1) % kPoints];
    double sumF = 0, sumT = 0, sumFF = 0, sumFT = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const Point p = points_[(first_ + i) % kPoints];
        const double f = p.frame - newest.frame;
        const double t = p.seconds - newest.seconds;
        sumF += f;
        sumT += t;
        sumFF += f * f;
        sumFT += f * t;
    }
    const auto n = static_cast<double>(count_);
    if (newest.seconds - points_[first_].seconds >= (rateFitted_ ? kRefitRateSpanSeconds : kLeastRateSpanSeconds)) {
        line_.secondsPerFrame = (n * sumFT - sumF * sumT) / (n * sumFF - sumF * sumF);
        rateFitted_ = true;
    }
    line_.anchor = {newest.frame, newest.seconds + (sumT - line_.secondsPerFrame * sumF) / n};
}

double FrameClock::FrameAt(TimePoint time) const
{
    return line_.anchor.frame + (Seconds(time - origin_).count() - line_.anchor.seconds) / line_.secondsPerFrame;
}

}
