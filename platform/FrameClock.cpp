#include "FrameClock.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

using Seconds = std::chrono::duration<double>;

// Each window gives one point, its earliest block: long enough to hold a
// block asked for on time even where the sound server hands out room in
// steps that beat slowly against the device's blocks.
constexpr double kWindowSeconds = 2.0;
// The rate is fitted once the points span this; before, the nominal rate
// holds and only the line's place is fitted, as a short span gives a steep
// error in the rate.
constexpr double kLeastRateSpanSeconds = 4.0;
// A block asked for well before the fitted line means the line is late (the
// buffer was being filled on start, or the server keeps less of it now):
// the line moves there at once.
constexpr double kEarlySeconds = 0.001;
// Windows whose earliest block came well after the line, two in a row,
// mean the device's timeline moved (an underrun): the line moves with it.
// Well: beyond a few times the points' usual spread, and at least this.
constexpr double kLeastLateSeconds = 0.0005;
constexpr double kSpreadFactor = 4.0;
constexpr int kLateWindowsToMove = 2;
// An underrun longer than the sound server's steps ever make a block late
// shows at once: every block for a quarter of a second comes that late. The
// line moves then, so that a click is not heard late for whole windows.
constexpr double kFarLateSeconds = 0.030;
constexpr int kFarLateBlocks = 12;
// The placing line closes a gap to the fitted one over this time, by running
// a little faster or slower; a gap beyond kJumpSeconds it closes at once.
constexpr double kFollowSeconds = 20.0;
constexpr double kJumpSeconds = 0.002;

}

FrameClock::FrameClock(double framesPerSecond) : fitted_{{0.0, 0.0}, 1.0 / framesPerSecond}, placing_(fitted_) {}

double FrameClock::SecondsOf(TimePoint time) const
{
    return Seconds(time - origin_).count();
}

void FrameClock::Move(double seconds, bool withPoints)
{
    fitted_.anchor.seconds += seconds;
    placing_.anchor.seconds += seconds;
    farLateBlocks_ = 0;
    if (withPoints) {
        for (Point& point : points_) {
            point.seconds += seconds;
        }
    }
    lateWindows_ = 0;
}

void FrameClock::Update(TimePoint now, std::int64_t frame)
{
    if (!started_) {
        started_ = true;
        origin_ = now;
        fitted_.anchor = {static_cast<double>(frame), 0.0};
        placing_ = fitted_;
        windowEarliest_ = fitted_.anchor;
        return;
    }
    const Point point{static_cast<double>(frame), SecondsOf(now)};
    const double lateness = point.seconds - fitted_.SecondsAt(point.frame);
    // Before the first window closes, the line is simply the earliest so far.
    // A little early may as well come from a rate not yet fitted well, which
    // the next fit through the points corrects; far earlier, the points move too.
    if (lateness < (count_ == 0 ? 0.0 : -kEarlySeconds)) {
        Move(lateness, lateness < -kJumpSeconds);
        windowEarliest_ = point;
    } else if (lateness < windowEarliest_.seconds - fitted_.SecondsAt(windowEarliest_.frame)) {
        windowEarliest_ = point;
    }
    if (lateness > kFarLateSeconds && count_ > 0) {
        farLate_ = farLateBlocks_++ == 0 ? lateness : std::min(farLate_, lateness);
        if (farLateBlocks_ == kFarLateBlocks) {
            Move(farLate_, true);
            windowEarliest_ = point;
        }
    } else {
        farLateBlocks_ = 0;
    }
    if (point.seconds - windowStart_ >= kWindowSeconds) {
        CloseWindow();
        Follow(point.frame);
        windowStart_ = point.seconds;
        windowEarliest_ = point;
    }
}

void FrameClock::CloseWindow()
{
    const double late = windowEarliest_.seconds - fitted_.SecondsAt(windowEarliest_.frame);
    if (rateFitted_ && late > std::max(kLeastLateSeconds, kSpreadFactor * spread_)) {
        // Not a point yet: a stall would pull the line off, a move is known only from the next window.
        if (++lateWindows_ < kLateWindowsToMove) {
            return;
        }
        Move(late, true);
    }
    lateWindows_ = 0;
    if (count_ == kPoints) {
        first_ = (first_ + 1) % kPoints;
        --count_;
    }
    points_[(first_ + count_) % kPoints] = windowEarliest_;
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
    rateFitted_ = newest.seconds - points_[first_].seconds >= kLeastRateSpanSeconds;
    if (rateFitted_) {
        fitted_.secondsPerFrame = (n * sumFT - sumF * sumT) / (n * sumFF - sumF * sumF);
    }
    fitted_.anchor = {newest.frame, newest.seconds + (sumT - fitted_.secondsPerFrame * sumF) / n};
    double squares = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const Point p = points_[(first_ + i) % kPoints];
        const double residual = p.seconds - fitted_.SecondsAt(p.frame);
        squares += residual * residual;
    }
    spread_ = std::sqrt(squares / n);
}

void FrameClock::Follow(double frame)
{
    const double gap = fitted_.SecondsAt(frame) - placing_.SecondsAt(frame);
    // Until the rate has been fitted once, the nominal rate may be far off:
    // the placing line takes the fitted one as it is.
    if (!following_ || std::abs(gap) > kJumpSeconds) {
        placing_ = fitted_;
        following_ = rateFitted_;
        return;
    }
    const double followFrames = kFollowSeconds / fitted_.secondsPerFrame;
    placing_ = {{frame, placing_.SecondsAt(frame)}, fitted_.secondsPerFrame + gap / followFrames};
}

double FrameClock::FrameAt(TimePoint time) const
{
    return placing_.anchor.frame + (SecondsOf(time) - placing_.anchor.seconds) / placing_.secondsPerFrame;
}

}
