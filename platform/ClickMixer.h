#pragma once

#include "SpscQueue.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace platform {

// Renders the latest click for the audio callback. Play runs on the UI
// thread, Render on the callback thread; they meet only through two lock-free
// queues, so Render never allocates, frees, locks or waits. Buffers the
// callback is done with travel back and are freed by the next Play, or by
// the destructor, which must run only once the callback has stopped.
class ClickMixer {
public:
    // Clicks handed over and not yet returned; beyond this the callback is
    // not running and new clicks are dropped.
    static constexpr std::size_t kMaxClicksInFlight = 8;

    explicit ClickMixer(std::size_t channels);

    // UI thread. Samples are interleaved frames of the device's channel count.
    // The click replaces the one playing at the start of the next Render.
    void Play(std::vector<float> samples);

    // Callback thread. Writes frameCount interleaved frames to out.
    void Render(float* out, std::size_t frameCount) noexcept;

private:
    using Samples = std::unique_ptr<const std::vector<float>>;

    // A struct rather than a bare buffer so that a click can carry more
    // than its samples through the queue.
    struct QueuedClick {
        Samples samples;
    };

    void RetireCurrent() noexcept;

    std::size_t channels_;
    SpscQueue<QueuedClick, kMaxClicksInFlight> incoming_;
    SpscQueue<Samples, kMaxClicksInFlight> finished_;
    // UI thread only.
    std::size_t inFlight_ = 0;
    // Callback thread only.
    Samples current_;
    std::size_t position_ = 0;
};

}
