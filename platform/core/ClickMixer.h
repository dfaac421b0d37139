#pragma once

#include "BeatGrid.h"
#include "SpscQueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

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

    // What became of a click handed over.
    enum class Handed {
        Queued,
        // Too many were in flight.
        Dropped,
        // The sound thread had closed the mixer: the click will not sound.
        Closed,
    };

    // UI thread. Samples are interleaved frames of the stream's channel
    // count. A click with a beat number starts on that beat's frame of the
    // grid, and is dropped if that frame has been rendered already; one
    // without starts on the first frame rendered after it. A click cuts off
    // the one playing before it. Beats come in order.
    Handed Play(std::vector<float> samples, std::optional<std::int64_t> beat);

    // UI thread. Beat 'beat' sounds nothing, so the frames up to the next
    // beat are ready: silence.
    void Skip(std::int64_t beat) { handedOver_.store(beat, std::memory_order_release); }

    // Sound thread. Where the beats lie; before it is set, clicks with a beat
    // number wait.
    void SetGrid(BeatGrid grid) noexcept { grid_ = grid; }
    bool HasGrid() const noexcept { return grid_.has_value(); }

    // Sound thread. The beat of the first click waiting to be rendered, if
    // it has one: before the grid is set, the first beat handed over.
    std::optional<std::int64_t> WaitingBeat() const noexcept;

    // Sound thread. How many of the 'most' frames from 'first' on are ready to render:
    // with a grid, those before the first beat not yet handed over; without
    // one, those up to the end of the next click, or of the one playing.
    std::size_t FramesReady(std::int64_t first, std::size_t most) const noexcept;

    // Sound thread. Writes the frames [first, first + frameCount) as
    // interleaved samples. Frames never go backwards.
    void Render(float* out, std::int64_t first, std::size_t frameCount) noexcept;

    // Sound thread. Closes the mixer if every click handed over has played to
    // its end, so that a click handed over from then on is answered Closed
    // rather than lost; false when one is waiting or playing.
    bool CloseIfIdle() noexcept;

private:
    using Samples = std::unique_ptr<const std::vector<float>>;

    struct QueuedClick {
        Samples samples;
        std::optional<std::int64_t> beat;
    };

    // Sound thread: copies the current click into out[from, to) frames, silence after it ends.
    void CopyPlaying(float* out, std::size_t from, std::size_t to) noexcept;
    void Recycle(Samples samples) noexcept;

    std::size_t channels_;
    SpscQueue<QueuedClick, kMaxClicksInFlight> incoming_;
    SpscQueue<Samples, kMaxClicksInFlight> finished_;
    // The last beat handed over, played or skipped.
    std::atomic<std::int64_t> handedOver_{0};
    // Twice the clicks queued, and 1 once closed: one atomic, so that
    // closing and a click's hand-over cannot cross.
    std::atomic<std::uint64_t> queued_{0};
    // UI thread only.
    std::size_t inFlight_ = 0;
    std::size_t framesInFlight_ = 0;
    // Sound thread only.
    std::uint64_t taken_ = 0;
    std::optional<BeatGrid> grid_;
    Samples current_;
    std::size_t position_ = 0;
};

}
