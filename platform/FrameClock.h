#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Maps the monotonic clock to the audio device's frame count. The audio
// callback tells it when each block was asked for; those times jitter by
// scheduling, and the device's clock runs a little faster or slower than the
// system's, so a second-order delay-locked loop smooths both: it tracks the
// time of a frame (phase) and the seconds per frame (rate). Time is passed in,
// so tests drive it.
class FrameClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The nominal rate and block size set the loop's gains and its first guess of the rate.
    FrameClock(double framesPerSecond, std::int64_t blockFrames);

    // The block that begins at 'frame' was asked for at 'now'. Frames only grow.
    void Update(TimePoint now, std::int64_t frame);

    // The frame, with a fraction, that the device reaches at 'time'. Needs one Update first.
    double FrameAt(TimePoint time) const;

    double FramesPerSecond() const { return 1.0 / secondsPerFrame_; }

private:
    void Lock(double now, std::int64_t frame);
    double SecondsOf(TimePoint time) const;

    // The loop's steady gains: phase (b) and rate (c), for a bandwidth of a fraction of a hertz.
    double phaseGain_;
    double rateGain_;
    // Times are seconds since the first update, in doubles, so that the
    // loop's small corrections add up without rounding to nanoseconds.
    TimePoint origin_{};
    double anchorSeconds_ = 0.0;
    std::int64_t anchorFrame_ = 0;
    double secondsPerFrame_;
    // Updates since the last lock, and since the first; zero before the first.
    std::int64_t updates_ = 0;
    std::int64_t rateUpdates_ = 0;
    // The mean size of the errors, each capped at the outlier limit: the callback's usual jitter.
    double jitter_ = 0.0;
    // Consecutive updates that missed the prediction by about the same large
    // amount, and the last one's error.
    int misses_ = 0;
    double lastMiss_ = 0.0;
};

}
