#include "LeadingSoundService.h"

#include "DeviceFormat.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

steady_clock::duration DurationOfFrames(double frames)
{
    return std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(frames / kDeviceRate));
}

// A device that does not answer within this long counts as gone.
constexpr milliseconds kConnectLimit{3000};
// Not on every beat while the device is away.
constexpr milliseconds kReopenAfter{2000};

}

LeadingSoundService::LeadingSoundService(ClickCache::Loader load, std::vector<float> defaultClick,
                                         milliseconds shortestWay, bool naive)
    : clicks_(load), defaultClick_(std::move(defaultClick)), shortestWay_(shortestWay), naive_(naive)
{
}

void LeadingSoundService::Open()
{
    const TimePoint now = steady_clock::now();
    openedAt_ = now;
    nextOpening_ = now + kReopenAfter;
    streamHasBeats_ = false;
    OpenStream(naive_ ? std::nullopt : beat_);
}

bool LeadingSoundService::Audible() const { return State() == StreamState::Playing; }

LeadingSoundService::StreamState LeadingSoundService::State() const
{
    const BeatStream* stream = OpenedStream();
    return stream != nullptr ? stream->state.load() : StreamState::Ended;
}

void LeadingSoundService::BeatStarted(TimePoint start, milliseconds interval)
{
    beat_ = Beat{start, interval};
    CloseStream();
    Open();
}

void LeadingSoundService::BeatStopped()
{
    beat_.reset();
    CloseStream();
}

LeadingSoundService::TimePoint LeadingSoundService::HeardAt(std::int64_t beat) const
{
    if (!beat_) {
        return {};
    }
    const BeatStream* stream = OpenedStream();
    if (const std::optional<TimePoint> originHeard = stream != nullptr ? stream->OriginHeard() : std::nullopt) {
        const BeatGrid grid{0, beat_->interval.count(), kDeviceRate};
        return *originHeard + DurationOfFrames(static_cast<double>(grid.FrameOf(beat)));
    }
    return beat_->start + beat * beat_->interval;
}

void LeadingSoundService::PlaySoundAsync(const std::string& fileName)
{
    const TimePoint now = steady_clock::now();
    const std::optional<std::int64_t> beat = beat_ && beatSource_ ? beatSource_() : std::nullopt;
    const StreamState state = State();
    if (state == StreamState::Failed || state == StreamState::Ended
        || (state == StreamState::Connecting && now - openedAt_ > kConnectLimit)) {
        // Stopped by a failure, done, or never opened: opened again now and then.
        if (now < nextOpening_) {
            return;
        }
        CloseStream();
        Open();
        if (State() == StreamState::Ended) {
            return;
        }
    }
    // Until the stream has fixed its grid, which may still move the whole
    // beat later (a stream, or this caller, late for the first beat), only a
    // first beat closer to the stream's opening than the way to the speaker
    // is skipped: no stream could have reached it. Once the grid is fixed, a
    // beat whose time has gone by is not even read. Later ones about to sound
    // are left to the sound thread, which alone knows whether their frames
    // are still ahead; deciding here by a pace that may just have moved
    // could drop a beat after one that sounds.
    const bool gridFixed = OpenedStream()->OriginHeard().has_value();
    if (beat && !naive_ && (gridFixed || !streamHasBeats_)
        && HeardAt(*beat) < (gridFixed ? now : openedAt_ + shortestWay_)) {
        OpenedStream()->mixer.Pass(*beat);
        return;
    }
    streamHasBeats_ = beat.has_value();
    // In a beat the next beat cuts a click off: no more is read or kept in flight.
    const std::size_t frames = beat_ ? static_cast<std::size_t>(beat_->interval.count()) * kDeviceRate / 1000 + 1
                                     : std::numeric_limits<std::size_t>::max();
    std::vector<float> click = clicks_.Load(fileName, frames).value_or(defaultClick_);
    if (beat_) {
        click.resize(std::min(click.size(), frames * kDeviceChannels));
    } else {
        PlayedOutsideBeat(now + shortestWay_ + DurationOfFrames(static_cast<double>(click.size() / kDeviceChannels)));
    }
    OpenedStream()->mixer.Play(std::move(click), naive_ ? std::nullopt : beat);
}

}
