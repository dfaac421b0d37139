#include "ClickMixer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>
#include <utility>

namespace platform {

ClickMixer::ClickMixer(std::size_t channels, double framesPerSecond)
    : channels_(channels)
    , clock_(framesPerSecond)
{
}

void ClickMixer::Play(std::vector<float> samples, TimePoint onset)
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
        incoming_.TryPush(QueuedClick{std::make_unique<const std::vector<float>>(std::move(samples)), onset});
    assert(queued);
    ++inFlight_;
}

void ClickMixer::Heard(TimePoint time, double frame) noexcept
{
    clock_.Update(time, frame);
}

void ClickMixer::Render(float* out, std::size_t frameCount) noexcept
{
    const auto blockFrames = static_cast<double>(frameCount);
    std::size_t done = 0;
    while (done < frameCount) {
        const QueuedClick* next = incoming_.Front();
        // The next click's onset within this block, if it falls in it; a
        // passed or unknown onset is now. Compared as doubles, as an onset far
        // off maps beyond any integer.
        const double onset = !next             ? blockFrames
                             : !clock_.Known() ? 0.0
                                               : std::round(clock_.FrameAt(next->onset)) - static_cast<double>(rendered_);
        const std::size_t until = onset >= blockFrames ? frameCount
                                  : onset <= static_cast<double>(done) ? done
                                                                       : static_cast<std::size_t>(onset);
        Continue(out, done, until);
        done = until;
        if (until < frameCount) {
            RetireCurrent();
            current_ = std::move(incoming_.TryPop()->samples);
            position_ = 0;
        }
    }
    rendered_ += static_cast<std::int64_t>(frameCount);
}

void ClickMixer::Continue(float* out, std::size_t from, std::size_t to) noexcept
{
    float* begin = out + from * channels_;
    float* const end = out + to * channels_;
    if (current_) {
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(end - begin), current_->size() - position_);
        begin = std::copy_n(current_->data() + position_, count, begin);
        position_ += count;
        if (position_ == current_->size()) {
            RetireCurrent();
        }
    }
    std::fill(begin, end, 0.0f);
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
