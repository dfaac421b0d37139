#include "FrameClock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace platform {

namespace {

using Seconds = std::chrono::duration<double>;

// The steady loop's bandwidth: narrow, so that callback jitter of a fraction
// of a millisecond moves clicks by about a frame. The device's rate is learnt
// before the loop narrows (see Update), so the loop need not be wide to find it.
constexpr double kBandwidthHz = 0.05;
// Errors larger than a few times the callback's usual jitter are outliers
// (mostly a callback thread scheduled late) and pull the loop only as far as
// that limit. The usual jitter is learnt, as devices differ tenfold.
constexpr double kOutlierFactor = 3.0;
constexpr double kFirstJitterSeconds = 0.0006;
constexpr double kLeastOutlierSeconds = 0.00005;
constexpr double kJitterMemory = 25.0; // updates, about a quarter of a second
// Missing the prediction by far more than the usual jitter, by about the same
// amount several times in a row, means the mapping itself moved (an underrun):
// start over from there rather than drift over for seconds.
constexpr double kMissFactor = 10.0;
constexpr double kLeastMissSeconds = 0.001;
constexpr double kSameMissFactor = 3.0;
constexpr double kLeastSameMissSeconds = 0.0005;
constexpr int kJumpsToRelock = 8;

}

FrameClock::FrameClock(double framesPerSecond, std::int64_t blockFrames)
    : secondsPerFrame_(1.0 / framesPerSecond)
{
    const double omega = 2.0 * std::numbers::pi * kBandwidthHz * static_cast<double>(blockFrames) / framesPerSecond;
    phaseGain_ = std::numbers::sqrt2 * omega;
    rateGain_ = omega * omega;
}

double FrameClock::SecondsOf(TimePoint time) const
{
    return Seconds(time - origin_).count();
}

void FrameClock::Lock(double now, std::int64_t frame)
{
    anchorSeconds_ = now;
    anchorFrame_ = frame;
    updates_ = 1;
    misses_ = 0;
    // The block locked on may itself have been late: the errors that follow
    // must be free to pull the new line into place.
    jitter_ = kFirstJitterSeconds;
}

void FrameClock::Update(TimePoint now, std::int64_t frame)
{
    if (updates_ == 0) {
        origin_ = now;
        Lock(0.0, frame);
        rateUpdates_ = 1;
        return;
    }
    const std::int64_t frames = frame - anchorFrame_;
    if (frames <= 0) {
        return;
    }
    const double predicted = anchorSeconds_ + static_cast<double>(frames) * secondsPerFrame_;
    const double error = SecondsOf(now) - predicted;
    if (std::abs(error) > std::max(kMissFactor * jitter_, kLeastMissSeconds)) {
        // A miss: the loop leaves it alone, so that a run of misses is
        // measured against one line. A timeline that moved gives misses that
        // agree with each other; a stall that the device's buffer absorbed
        // gives misses that shrink block by block as the callback catches up.
        const double same = std::max(kSameMissFactor * jitter_, kLeastSameMissSeconds);
        misses_ = misses_ > 0 && std::abs(error - lastMiss_) < same ? misses_ + 1 : 1;
        lastMiss_ = error;
        // Just after a lock fewer misses are enough: the lock itself may
        // have been taken on a block asked for early, as devices fill their
        // buffer on start, or on one that came late.
        if (misses_ >= std::min<std::int64_t>(kJumpsToRelock, updates_)) {
            // The rate estimate stays: the device's clock did not change, only where it stands.
            Lock(SecondsOf(now), frame);
        }
        return;
    }
    misses_ = 0;
    // Until the steady gains take over, the gains are those of a least-squares
    // line through all the updates since the lock (a growing-memory alpha-beta
    // filter), so the first clicks after opening the device are placed well.
    // A relock restarts the phase only: the rate learnt before it still holds.
    const auto k = static_cast<double>(updates_ + 1);
    const auto n = static_cast<double>(rateUpdates_ + 1);
    const double lineRateGain = 6.0 / (n * (n + 1.0));
    const double phaseGain = std::max(phaseGain_, 2.0 * (2.0 * k - 1.0) / (k * (k + 1.0)));
    const double rateGain = std::max(rateGain_, lineRateGain);
    // While the rate is still being learnt by the line, errors count in full:
    // capping them would leave the rate off by the device's skew.
    const double limit = lineRateGain > rateGain_ ? std::numeric_limits<double>::infinity()
                                                  : std::max(kOutlierFactor * jitter_, kLeastOutlierSeconds);
    const double pull = std::clamp(error, -limit, limit);
    jitter_ += (std::min(std::abs(error), std::max(kOutlierFactor * jitter_, kLeastOutlierSeconds)) - jitter_) / kJitterMemory;
    anchorSeconds_ = predicted + phaseGain * pull;
    anchorFrame_ = frame;
    secondsPerFrame_ += rateGain * pull / static_cast<double>(frames);
    ++updates_;
    ++rateUpdates_;
}

double FrameClock::FrameAt(TimePoint time) const
{
    return static_cast<double>(anchorFrame_) + (SecondsOf(time) - anchorSeconds_) / secondsPerFrame_;
}

}
