#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// When each beat of a running beat is heard. The sound side knows it by the
// sound device's clock, which leads; the beat timer follows it, so the beat's
// bookkeeping and its sound never drift apart.
class BeatPace {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~BeatPace() = default;
    // The beat starts at 'start': beat k (k >= 1) is heard k intervals later.
    virtual void BeatStarted(TimePoint start, std::chrono::milliseconds interval) = 0;
    virtual void BeatStopped() = 0;
    // When beat k of the running beat is heard, as far as is known now.
    virtual TimePoint HeardAt(std::int64_t beat) const = 0;
};

// The pace of the system clock, for a beat that no sound device leads.
class SystemClockPace final : public BeatPace {
public:
    void BeatStarted(TimePoint start, std::chrono::milliseconds interval) override
    {
        start_ = start;
        interval_ = interval;
    }
    void BeatStopped() override {}
    TimePoint HeardAt(std::int64_t beat) const override { return start_ + beat * interval_; }

private:
    TimePoint start_{};
    std::chrono::milliseconds interval_{};
};

}
