#include "ClickMixer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace platform {

namespace {

using Seconds = std::chrono::duration<double>;

}

std::optional<BeatGrid> GridAnchor::Report(TimePoint at, double heard, double soonest,
                                           std::optional<std::int64_t> firstBeat)
{
    const auto candidate =
        static_cast<std::int64_t>(std::llround(heard - Seconds(at - start_).count() * framesPerSecond_));
    origin_ = reports_ == 0 ? candidate : std::max(origin_, candidate);
    if (reports_++ == 0) {
        firstReport_ = at;
    }
    // Fixed before its first beat is handed over, the grid could leave that
    // beat behind when it comes late.
    if (!firstBeat) {
        return std::nullopt;
    }
    BeatGrid grid{origin_, interval_.count(), framesPerSecond_};
    if (static_cast<double>(grid.FrameOf(*firstBeat)) < soonest) {
        // The stream came up too late for its first beat's time: the whole
        // beat goes that much later, so that the beat still sounds, whole and
        // on the grid of the rest.
        origin_ += static_cast<std::int64_t>(std::ceil(soonest)) - grid.FrameOf(*firstBeat);
        grid.origin = origin_;
        return grid;
    }
    if ((reports_ >= kReports && at - firstReport_ >= kSpan)
        || static_cast<double>(grid.FrameOf(*firstBeat)) < soonest + fixAhead_) {
        return grid;
    }
    return std::nullopt;
}

GridAnchor::TimePoint GridAnchor::OriginHeard(TimePoint at, double heard) const
{
    return at
           - std::chrono::duration_cast<TimePoint::duration>(
               Seconds((heard - static_cast<double>(origin_)) / static_cast<double>(framesPerSecond_)));
}

ClickMixer::ClickMixer(std::size_t channels) : channels_(channels) {}

bool ClickMixer::Play(std::vector<float> samples, std::optional<std::int64_t> beat)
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
            Pass(*beat);
        }
        return false;
    }
    // Cannot fail: the queue holds at most the clicks in flight.
    [[maybe_unused]] const bool queued =
        incoming_.TryPush(QueuedClick{std::make_unique<const std::vector<float>>(std::move(samples)), beat});
    assert(queued);
    ++inFlight_;
    framesInFlight_ += frames;
    if (beat) {
        Pass(*beat);
    }
    return true;
}

std::optional<std::int64_t> ClickMixer::WaitingBeat() const noexcept
{
    const QueuedClick* next = incoming_.Front();
    return next != nullptr ? next->beat : std::nullopt;
}

std::size_t ClickMixer::Known(std::int64_t first, std::size_t most) const noexcept
{
    if (!grid_) {
        // A click without a beat starts wherever rendering goes on, and plays to its end.
        const QueuedClick* next = incoming_.Front();
        const std::size_t left = next != nullptr ? next->samples->size() / channels_
                                 : current_      ? (current_->size() - position_) / channels_
                                                 : 0;
        return std::min(left, most);
    }
    const std::int64_t unknown = grid_->FrameOf(known_.load(std::memory_order_acquire) + 1);
    return static_cast<std::size_t>(std::clamp<std::int64_t>(unknown - first, 0, static_cast<std::int64_t>(most)));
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
            Retire(std::move(incoming_.TryPop()->samples));
            continue;
        }
        Continue(out, static_cast<std::size_t>(done), static_cast<std::size_t>(onset));
        done = onset;
        Retire(std::move(current_));
        current_ = std::move(incoming_.TryPop()->samples);
        position_ = 0;
    }
    Continue(out, static_cast<std::size_t>(done), frameCount);
}

void ClickMixer::Continue(float* out, std::size_t from, std::size_t to) noexcept
{
    float* begin = out + from * channels_;
    float* const end = out + to * channels_;
    if (current_) {
        const std::size_t count =
            std::min<std::size_t>(static_cast<std::size_t>(end - begin), current_->size() - position_);
        begin = std::copy_n(current_->data() + position_, count, begin);
        position_ += count;
        if (position_ == current_->size()) {
            Retire(std::move(current_));
        }
    }
    std::fill(begin, end, 0.0f);
}

void ClickMixer::Retire(Samples samples) noexcept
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
