#include "BeatScheduler.h"

#include "DeviceFormat.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace platform {

namespace {

using std::chrono::milliseconds;

BeatScheduler::TimePoint::duration DurationOfFrames(double frames)
{
    return std::chrono::duration_cast<BeatScheduler::TimePoint::duration>(
        std::chrono::duration<double>(frames / kDeviceRate));
}

// A device that does not open within this long counts as gone.
constexpr milliseconds kOpenLimit{3000};
// Not on every beat while the device is away.
constexpr milliseconds kReopenAfter{2000};

}

BeatScheduler::BeatScheduler(DeviceOpener openDevice, ClickCache::Loader loadClick, std::vector<float> defaultClick,
                             milliseconds outputLatency, const Clock& clock, StreamRunner run, bool naive)
    : openDevice_(std::move(openDevice)), clicks_(loadClick), defaultClick_(std::move(defaultClick)),
      outputLatency_(outputLatency), clock_(clock), run_(std::move(run)), naive_(naive)
{
}

BeatScheduler::~BeatScheduler() { Close(); }

milliseconds BeatScheduler::Lookahead() const { return naive_ ? milliseconds(0) : kLookahead; }

void BeatScheduler::Open(TimePoint now)
{
    Close();
    openedAt_ = now;
    nextOpening_ = now + kReopenAfter;
    streamHasBeats_ = false;
    stream_ = std::make_shared<SoundStream>(openDevice_(), beat_, !naive_);
    run_(stream_);
}

void BeatScheduler::Close()
{
    if (stream_) {
        stream_->Stop();
        stream_.reset();
    }
}

bool BeatScheduler::Audible() const { return State() == SoundStream::State::Playing; }

SoundStream::State BeatScheduler::State() const
{
    return stream_ ? stream_->CurrentState() : SoundStream::State::Ended;
}

void BeatScheduler::BeatStarted(TimePoint start, milliseconds interval)
{
    beat_ = Beat{start, interval};
    Open(clock_.Now());
}

void BeatScheduler::BeatStopped()
{
    beat_.reset();
    Close();
}

BeatScheduler::TimePoint BeatScheduler::HeardAt(std::int64_t beat) const
{
    if (!beat_) {
        return {};
    }
    if (const std::optional<TimePoint> originHeard = stream_ ? stream_->OriginHeard() : std::nullopt) {
        const BeatGrid grid{0, beat_->interval.count(), kDeviceRate};
        return *originHeard + DurationOfFrames(static_cast<double>(grid.FrameOf(beat)));
    }
    return beat_->start + beat * beat_->interval;
}

void BeatScheduler::PlaySoundAsync(const std::string& fileName, std::optional<std::int64_t> beat)
{
    const TimePoint now = clock_.Now();
    const SoundStream::State state = State();
    if (state == SoundStream::State::Failed || (state == SoundStream::State::Opening && now - openedAt_ > kOpenLimit)) {
        // Stopped by a failure, or never opened: opened again now and then.
        if (now < nextOpening_) {
            return;
        }
        Open(now);
    } else if (state == SoundStream::State::Ended) {
        // None yet, or one done with the clicks it was opened for.
        Open(now);
    }
    if (!beat_ || naive_) {
        beat.reset();
    }
    // Until the stream has fixed its grid, which may still move the whole
    // beat later (a stream, or this caller, late for the first beat), only a
    // first beat closer to the stream's opening than the way to the speaker
    // is skipped: no stream could have reached it. Once the grid is fixed, a
    // beat whose time has gone by is not even read. Later ones about to sound
    // are left to the sound thread, which alone knows whether their frames
    // are still ahead; deciding here by a pace that may just have moved
    // could drop a beat after one that sounds.
    const bool gridFixed = stream_->OriginHeard().has_value();
    if (beat && (gridFixed || !streamHasBeats_) && HeardAt(*beat) < (gridFixed ? now : openedAt_ + outputLatency_)) {
        stream_->Mixer().Skip(*beat);
        return;
    }
    streamHasBeats_ = beat.has_value();
    // In a beat the next beat cuts a click off: no more is read or kept in flight.
    const std::size_t frames = beat_ ? static_cast<std::size_t>(beat_->interval.count()) * kDeviceRate / 1000 + 1
                                     : std::numeric_limits<std::size_t>::max();
    const auto click = [&] {
        std::vector<float> samples = clicks_.Load(fileName, frames).value_or(defaultClick_);
        if (beat_) {
            samples.resize(std::min(samples.size(), frames * kDeviceChannels));
        }
        return samples;
    };
    if (stream_->Mixer().Play(click(), beat) == ClickMixer::Handed::Closed) {
        // The stream had just ended, done with the clicks before.
        Open(now);
        stream_->Mixer().Play(click(), beat);
    }
    stream_->WakeBy(beat ? HeardAt(*beat) - kWrittenAhead : now);
}

}
