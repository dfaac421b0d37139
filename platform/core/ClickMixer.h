#pragma once

#include "SpscQueue.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// Where the beats of a running beat lie on the stream's frames: beat k
// (k >= 1) starts on frame origin + k * interval, the interval counted in
// whole milliseconds and the fraction of a frame carried, so the grid never
// drifts from the device's clock.
struct BeatGrid {
    std::int64_t origin = 0;
    std::int64_t intervalMs = 0;
    std::int64_t framesPerSecond = 0;

    std::int64_t FrameOf(std::int64_t beat) const { return origin + beat * intervalMs * framesPerSecond / 1000; }
};

// Fixes a beat's grid from reports of which frame of the stream is heard
// when: the origin is the frame heard when the beat started. A report can be
// stale (PipeWire's come up to a graph cycle old, wine's a device period),
// which puts the frame too early, so the latest of a few reports over a cycle
// or so is taken, unless the first beat is due before. The grid waits for the
// stream's first beat, and a stream that comes up too late for it, or is
// handed it too late, moves the beat later rather than lose that beat.
class GridAnchor {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // 'fixAhead': how many frames before the first beat can no longer be
    // written the grid is fixed without waiting for more reports, as the
    // next report may come too late.
    GridAnchor(TimePoint start, std::chrono::milliseconds interval, std::int64_t framesPerSecond, double fixAhead)
        : start_(start), interval_(interval), framesPerSecond_(framesPerSecond), fixAhead_(fixAhead)
    {
    }

    // Frame 'heard' was heard at 'at'; 'soonest' is the first frame that can
    // still be written; 'firstBeat' the first beat the stream has been handed,
    // if any. The grid, once enough reports have come.
    std::optional<BeatGrid> Report(TimePoint at, double heard, double soonest, std::optional<std::int64_t> firstBeat);

    // When the grid's origin is heard, by a report that frame 'heard' was heard at 'at'.
    TimePoint OriginHeard(TimePoint at, double heard) const;

private:
    static constexpr int kReports = 3;
    static constexpr std::chrono::milliseconds kSpan{25};

    TimePoint start_;
    std::chrono::milliseconds interval_;
    std::int64_t framesPerSecond_;
    double fixAhead_;
    std::int64_t origin_ = 0;
    int reports_ = 0;
    TimePoint firstReport_{};
};

// Renders clicks into a stream of frames, each on its frame. Play runs on the
// UI thread, everything else on the sound thread; they meet only through two
// lock-free queues and one atomic, so rendering never allocates, frees, locks
// or waits. Buffers the sound thread is done with travel back and are freed
// by the next Play, or by the destructor, which must run only once the sound
// thread has stopped.
class ClickMixer {
public:
    // Clicks handed over and not yet returned: at an interval of 1 ms, the
    // beats of the lookahead and those still playing. Beyond these the sound
    // thread is not running (a frozen server) and new clicks are dropped, so
    // memory stays bounded whatever the interval and the click files.
    static constexpr std::size_t kMaxClicksInFlight = 4096;
    static constexpr std::size_t kMaxFramesInFlight = 48000 * 32;

    explicit ClickMixer(std::size_t channels);

    // UI thread. Samples are interleaved frames of the stream's channel
    // count. A click with a beat number starts on that beat's frame of the
    // grid, and is dropped if that frame has been rendered already; one
    // without starts on the first frame rendered after it. A click cuts off
    // the one playing before it. Beats come in order. Returns false when the
    // click was dropped because too many are in flight.
    bool Play(std::vector<float> samples, std::optional<std::int64_t> beat);

    // UI thread. Beat 'beat' sounds nothing, so the frames up to the next
    // beat are known to be silent.
    void Pass(std::int64_t beat) { known_.store(beat, std::memory_order_release); }

    // Sound thread. Where the beats lie; before it is set, clicks with a beat
    // number wait.
    void SetGrid(BeatGrid grid) noexcept { grid_ = grid; }
    bool HasGrid() const noexcept { return grid_.has_value(); }

    // Sound thread. The beat of the first click waiting to be rendered, if
    // it has one: before the grid is set, the first beat handed over.
    std::optional<std::int64_t> WaitingBeat() const noexcept;

    // Sound thread. How many of the 'most' frames from 'first' on are known:
    // with a grid, those before the first beat not yet handed over; without
    // one, those up to the end of the next click, or of the one playing.
    std::size_t Known(std::int64_t first, std::size_t most) const noexcept;

    // Sound thread. Writes the frames [first, first + frameCount) as
    // interleaved samples. Frames never go backwards.
    void Render(float* out, std::int64_t first, std::size_t frameCount) noexcept;

private:
    using Samples = std::unique_ptr<const std::vector<float>>;

    struct QueuedClick {
        Samples samples;
        std::optional<std::int64_t> beat;
    };

    // Sound thread: copies the current click into out[from, to) frames, silence after it ends.
    void Continue(float* out, std::size_t from, std::size_t to) noexcept;
    void Retire(Samples samples) noexcept;

    std::size_t channels_;
    SpscQueue<QueuedClick, kMaxClicksInFlight> incoming_;
    SpscQueue<Samples, kMaxClicksInFlight> finished_;
    // The last beat handed over, played or passed.
    std::atomic<std::int64_t> known_{0};
    // UI thread only.
    std::size_t inFlight_ = 0;
    std::size_t framesInFlight_ = 0;
    // Sound thread only.
    std::optional<BeatGrid> grid_;
    Samples current_;
    std::size_t position_ = 0;
};

}
