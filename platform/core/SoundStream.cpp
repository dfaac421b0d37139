#include "SoundStream.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace platform {

namespace {

using Seconds = std::chrono::duration<double>;
using std::chrono::milliseconds;

SoundStream::TimePoint FromCount(std::int64_t count)
{
    return SoundStream::TimePoint(SoundStream::TimePoint::duration(count));
}

}

SoundStream::SoundStream(std::unique_ptr<SoundDevice> device, std::optional<Beat> beat, bool onGrid)
    : device_(std::move(device)), beat_(beat)
{
    if (beat_ && onGrid) {
        // Reports come every few milliseconds while the grid is fixed, but
        // may lag by a block or two: a grid due within two blocks is fixed at once.
        anchor_.emplace(beat_->start, beat_->interval, kDeviceRate, 2048.0);
    }
}

std::optional<SoundStream::TimePoint> SoundStream::OriginHeard() const
{
    const std::int64_t at = originHeard_.load(std::memory_order_acquire);
    return at == 0 ? std::nullopt : std::optional(FromCount(at));
}

void SoundStream::SetOriginHeard(TimePoint at)
{
    originHeard_.store(at.time_since_epoch().count(), std::memory_order_release);
}

void SoundStream::Stop()
{
    stopping_.store(true, std::memory_order_release);
    WakeDevice();
}

void SoundStream::WakeBy(TimePoint due)
{
    if (FromCount(nextTurn_.load(std::memory_order_acquire)) > due) {
        WakeDevice();
    }
}

void SoundStream::WakeDevice()
{
    const std::lock_guard lock(deviceMutex_);
    if (device_) {
        device_->Wake();
    }
}

void SoundStream::Close()
{
    const std::lock_guard lock(deviceMutex_);
    device_.reset();
}

bool SoundStream::Finished() const
{
    const State state = CurrentState();
    return stopping_.load(std::memory_order_acquire) || state == State::Failed || state == State::Ended;
}

void SoundStream::Wait(TimePoint until) { device_->Wait(until, listening_); }

double SoundStream::HeardNow(const SoundDevice::Report& report, TimePoint now)
{
    return report.heard + (report.running ? Seconds(now - report.at).count() * kDeviceRate : 0.0);
}

SoundStream::TimePoint SoundStream::Turn(TimePoint now)
{
    if (stopping_.load(std::memory_order_acquire)) {
        return now;
    }
    switch (device_->Opened()) {
    case SoundDevice::State::Opening:
        listening_ = true;
        return now + kOpeningTurn;
    case SoundDevice::State::Failed:
        state_.store(State::Failed, std::memory_order_release);
        return now;
    case SoundDevice::State::Open:
        if (CurrentState() == State::Opening) {
            state_.store(State::Playing, std::memory_order_release);
        }
        break;
    }

    const std::optional<SoundDevice::Report> report = device_->LatestReport();
    if (report && anchor_ && !mixer_.HasGrid() && report->running) {
        // Where the writing that follows at once begins, with a millisecond's room.
        const auto soonest = static_cast<double>(std::max(written_, device_->Soonest(now + milliseconds(1))));
        if (const std::optional<BeatGrid> grid =
                anchor_->Report(report->at, report->heard, soonest, mixer_.WaitingBeat())) {
            mixer_.SetGrid(*grid);
        }
    }
    if (report && mixer_.HasGrid()) {
        SetOriginHeard(anchor_->OriginHeard(report->at, report->heard));
    }

    // Sound goes only where the device has said it plays, as far ahead as
    // its buffer reaches, and only as the beats handed over make it ready:
    // silence written beyond would shut out a beat that comes late but still
    // in time. A device that counts on when dry goes on from where it plays
    // (the program stalled longer than the buffer: the clicks whose frames
    // have gone by are dropped); one that does not is fed silence.
    const bool waitingForGrid = anchor_ && !mixer_.HasGrid();
    const std::int64_t soonest = device_->Soonest(now);
    const bool countsOn = device_->CountsOnWhenDry();
    if (countsOn) {
        written_ = std::max(written_, soonest);
    }
    const std::int64_t room = std::max<std::int64_t>(device_->Reach(now) - written_, 0);
    const auto ready = report && !waitingForGrid
                           ? static_cast<std::int64_t>(mixer_.FramesReady(written_, static_cast<std::size_t>(room)))
                           : std::int64_t{0};
    const std::int64_t frames = std::min(countsOn ? ready : std::max(ready, soonest + kFeedAhead - written_), room);
    if (frames > 0) {
        if (!device_->Write(
                written_, static_cast<std::size_t>(frames),
                [this](float* out, std::int64_t first, std::size_t count) { mixer_.Render(out, first, count); })) {
            state_.store(State::Failed, std::memory_order_release);
            return now;
        }
        written_ += frames;
    }

    // Until the device has given a report to go by, and while the grid is
    // fixed, the device's news are awaited and come quickly.
    listening_ = waitingForGrid || !report;
    TimePoint next = now + (listening_ ? kAnchorTurn : beat_ ? kBeatTurn : kOutsideBeatTurn);
    if (!beat_) {
        if (ready > 0) {
            soundEnd_ = written_;
        } else if (report && HeardNow(*report, now) > static_cast<double>(soundEnd_ + kDrainTail)
                   && mixer_.CloseIfIdle()) {
            state_.store(State::Ended, std::memory_order_release);
            return now;
        }
    }
    if (!countsOn && report) {
        // Before the device plays what was written.
        next = std::min(next, now
                                  + std::chrono::duration_cast<TimePoint::duration>(
                                      Seconds(static_cast<double>(written_ - soonest) / kDeviceRate)));
    }
    nextTurn_.store(next.time_since_epoch().count(), std::memory_order_release);
    return next;
}

void RunOnSoundThread(std::shared_ptr<SoundStream> stream)
{
    std::thread([stream = std::move(stream)] {
        while (!stream->Finished()) {
            stream->Wait(stream->Turn(std::chrono::steady_clock::now()));
        }
        stream->Close();
    }).detach();
}

}
