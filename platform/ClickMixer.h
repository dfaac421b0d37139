#pragma once

#include "FrameClock.h"
#include "SpscQueue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// Renders clicks for the audio callback, each starting at the exact frame of
// its onset time. Play runs on the UI thread, Render and Heard on the sound
// thread; they meet only through two lock-free queues, so Render never allocates,
// frees, locks or waits. Buffers the callback is done with travel back and are
// freed by the next Play, or by the destructor, which must run only once the
// callback has stopped.
class ClickMixer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Clicks handed over and not yet returned; beyond this the callback is
    // not running and new clicks are dropped. A click waits for its onset for
    // up to the output latency, the server's buffer and a late callback, some
    // 130 ms: at the shortest interval, 1 ms, some 130 are in flight.
    static constexpr std::size_t kMaxClicksInFlight = 256;

    // The device's channel count and nominal rate.
    ClickMixer(std::size_t channels, double framesPerSecond);

    // UI thread. Samples are interleaved frames of the device's channel count.
    // The click's first frame is heard at 'onset'; one whose frame has already
    // been rendered, or that comes before the device's first report, starts
    // on the first frame of the next block. It cuts off the click playing
    // before it. Onsets must not go backwards.
    void Play(std::vector<float> samples, TimePoint onset);

    // Sound thread. The device was playing 'frame' (counted from the first
    // one rendered) at 'time'.
    void Heard(TimePoint time, double frame) noexcept;

    // Sound thread. The device ran dry and started again: the frames after
    // the gap play later than they would have.
    void Underrun() noexcept { clock_.Moved(); }

    // Sound thread. Writes the next frameCount interleaved frames.
    void Render(float* out, std::size_t frameCount) noexcept;

private:
    using Samples = std::unique_ptr<const std::vector<float>>;

    struct QueuedClick {
        Samples samples;
        TimePoint onset;
    };

    // Callback thread: copies the current click into out[from, to) frames, silence after it ends.
    void Continue(float* out, std::size_t from, std::size_t to) noexcept;
    void RetireCurrent() noexcept;

    std::size_t channels_;
    SpscQueue<QueuedClick, kMaxClicksInFlight> incoming_;
    SpscQueue<Samples, kMaxClicksInFlight> finished_;
    // UI thread only.
    std::size_t inFlight_ = 0;
    // Sound thread only.
    FrameClock clock_;
    std::int64_t rendered_ = 0;
    Samples current_;
    std::size_t position_ = 0;
};

}
