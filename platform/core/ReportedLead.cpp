/*
 * Close successive reports record the smallest jump in position and the most it outran the elapsed
 * time; Frames gives the jump once the position has stood still, and otherwise the outrun.
 */
#include "ReportedLead.h"

#include <algorithm>

namespace platform {

void ReportedLead::Report(TimePoint at, double position)
{
    if (lastAt_ && at > *lastAt_ && at - *lastAt_ <= kClose) {
        const double moved = position - lastPosition_;
        if (moved == 0.0 && at - *lastAt_ >= kStill) {
            stoodStill_ = true;
        } else if (moved > 0.0) {
            step_ = std::min(step_.value_or(moved), moved);
            // At 48000 frames a second, reports 10 ms apart and a 1024-frame move give 544 frames
            // beyond.
            const double beyondTime = moved - std::chrono::duration<double>(at - *lastAt_).count() * framesPerSecond_;
            ahead_ = std::max(ahead_.value_or(0.0), beyondTime);
        }
    }
    lastAt_ = at;
    lastPosition_ = position;
}

std::optional<double> ReportedLead::Frames() const { return stoodStill_ && step_ ? step_ : ahead_; }

}
