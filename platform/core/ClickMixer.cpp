#include "ClickMixer.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace platform {

ClickMixer::ClickMixer(std::size_t channels) : channels_(channels) {}

ClickMixer::Handed ClickMixer::Play(std::vector<float> samples, std::optional<std::int64_t> beat)
{
    while (auto returned = finished_.TryPop()) {
        --inFlight_;
        framesInFlight_ -= (*returned)->size() / channels_;
    }
    const std::size_t frames = samples.size() / channels_;
    // Only a stalled sound thread leaves this many unreturned; nothing is
    // heard then anyway, and waiting for it would freeze the UI.
    if (inFlight_ == kMaxClicksInFlight || framesInFlight_ + frames > kMaxFramesInFlight) {
        if (beat) {
            Skip(*beat);
        }
        return Handed::Dropped;
    }
    // Cannot fail: the queue holds at most the clicks in flight.
    [[maybe_unused]] const bool queued =
        incoming_.TryPush(QueuedClick{std::make_unique<const std::vector<float>>(std::move(samples)), beat});
    assert(queued);
    ++inFlight_;
    framesInFlight_ += frames;
    if (beat) {
        Skip(*beat);
    }
    return (queued_.fetch_add(2, std::memory_order_acq_rel) & 1) != 0 ? Handed::Closed : Handed::Queued;
}

bool ClickMixer::CloseIfIdle() noexcept
{
    std::uint64_t allTaken = taken_ * 2;
    return !current_ && queued_.compare_exchange_strong(allTaken, allTaken | 1, std::memory_order_acq_rel);
}

std::optional<std::int64_t> ClickMixer::WaitingBeat() const noexcept
{
    const QueuedClick* next = incoming_.Front();
    return next != nullptr ? next->beat : std::nullopt;
}

std::size_t ClickMixer::FramesReady(std::int64_t first, std::size_t most) const noexcept
{
    if (!grid_) {
        // A click without a beat starts wherever rendering goes on, and plays to its end.
        const QueuedClick* next = incoming_.Front();
        const std::size_t left = next != nullptr ? next->samples->size() / channels_
                                 : current_      ? (current_->size() - position_) / channels_
                                                 : 0;
        return std::min(left, most);
    }
    const std::int64_t undecided = grid_->FrameOf(handedOver_.load(std::memory_order_acquire) + 1);
    return static_cast<std::size_t>(std::clamp<std::int64_t>(undecided - first, 0, static_cast<std::int64_t>(most)));
}

void ClickMixer::Render(float* out, std::int64_t first, std::size_t frameCount) noexcept
{
    const auto end = static_cast<std::int64_t>(frameCount);
    std::int64_t done = 0;
    while (const QueuedClick* next = incoming_.Front()) {
        if (next->beat && !grid_) {
            break;
        }
        const std::int64_t onset = next->beat ? grid_->FrameOf(*next->beat) - first : done;
        if (onset >= end) {
            break;
        }
        if (onset < done) {
            // Its frame has gone by (the program or the server stalled): never played late.
            Recycle(std::move(incoming_.TryPop()->samples));
            ++taken_;
            continue;
        }
        CopyPlaying(out, static_cast<std::size_t>(done), static_cast<std::size_t>(onset));
        done = onset;
        Recycle(std::move(current_));
        current_ = std::move(incoming_.TryPop()->samples);
        ++taken_;
        position_ = 0;
    }
    CopyPlaying(out, static_cast<std::size_t>(done), frameCount);
}

void ClickMixer::CopyPlaying(float* out, std::size_t from, std::size_t to) noexcept
{
    float* begin = out + from * channels_;
    float* const end = out + to * channels_;
    if (current_) {
        const std::size_t count =
            std::min<std::size_t>(static_cast<std::size_t>(end - begin), current_->size() - position_);
        begin = std::copy_n(current_->data() + position_, count, begin);
        position_ += count;
        if (position_ == current_->size()) {
            Recycle(std::move(current_));
        }
    }
    std::fill(begin, end, 0.0f);
}

void ClickMixer::Recycle(Samples samples) noexcept
{
    if (!samples) {
        return;
    }
    // Cannot fail either: the queue holds at most the clicks in flight, and a
    // failure would free the buffer here, on the sound thread.
    [[maybe_unused]] const bool returned = finished_.TryPush(std::move(samples));
    assert(returned);
}

}
