#include "GridAnchor.h"

#include <algorithm>
#include <cmath>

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

}
