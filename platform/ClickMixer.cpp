#include "ClickMixer.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

namespace platform {

ClickMixer::ClickMixer(std::size_t channels) : channels_(channels) {}

void ClickMixer::Play(std::vector<float> samples)
{
    while (finished_.TryPop()) {
        --inFlight_;
    }
    // Only a stalled callback leaves this many unreturned; nothing is heard
    // then anyway, and waiting for it would freeze the UI.
    if (inFlight_ == kMaxClicksInFlight) {
        return;
    }
    // Cannot fail: the queue holds at most the clicks in flight.
    [[maybe_unused]] const bool queued =
        incoming_.TryPush(QueuedClick{std::make_unique<const std::vector<float>>(std::move(samples))});
    assert(queued);
    ++inFlight_;
}

void ClickMixer::Render(float* out, std::size_t frameCount) noexcept
{
    while (std::optional<QueuedClick> next = incoming_.TryPop()) {
        RetireCurrent();
        current_ = std::move(next->samples);
        position_ = 0;
    }
    const std::size_t total = frameCount * channels_;
    std::size_t written = 0;
    if (current_) {
        written = std::min(total, current_->size() - position_);
        std::copy_n(current_->data() + position_, written, out);
        position_ += written;
        if (position_ == current_->size()) {
            RetireCurrent();
        }
    }
    std::fill(out + written, out + total, 0.0f);
}

void ClickMixer::RetireCurrent() noexcept
{
    if (!current_) {
        return;
    }
    // Cannot fail either: the queue holds at most the clicks in flight, and a
    // failure would free the buffer here, on the callback thread.
    [[maybe_unused]] const bool returned = finished_.TryPush(std::move(current_));
    assert(returned);
}

}
