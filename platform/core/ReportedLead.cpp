#include "ReportedLead.h"

#include <algorithm>

namespace platform {

void ReportedLead::Report(TimePoint at, double position)
{
    if (lastAt_ && at > *lastAt_ && at - *lastAt_ <= kClose && position != lastPosition_) {
        const double beyondTime =
            position - lastPosition_ - std::chrono::duration<double>(at - *lastAt_).count() * framesPerSecond_;
        ahead_ = std::max(ahead_.value_or(0.0), beyondTime);
    }
    lastAt_ = at;
    lastPosition_ = position;
}

std::optional<double> ReportedLead::Frames() const { return ahead_; }

}
