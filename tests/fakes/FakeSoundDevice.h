#pragma once

#include "DeviceFormat.h"
#include "FakeClock.h"
#include "SoundDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// A sound device on the test's clock. Once open it plays frame f at
// openAt + f / rate, counting its frames on whether written or not, and
// reports so at once when asked. What it plays is logged by frame, first
// channel only; a frame written after it had played it stays unheard, and so
// do all frames from the one it plays when it is closed.
class FakeSoundDevice final : public platform::SoundDevice {
public:
    struct Log {
        // The first channel of each frame as the device plays it; 0 where nothing was written.
        std::vector<float> played;
        // Frames written after their time.
        std::int64_t late = 0;
        // The frame played when the device was closed.
        std::optional<std::int64_t> closedAt;
        bool opened = false;
        // Woken since its stream's last turn.
        bool woken = false;
    };

    // 'openAt': when the stream opens; never, if 'fails'. 'frozenFrom': from
    // then on the device sends no more reports, as a server that hangs.
    FakeSoundDevice(const FakeClock& clock, TimePoint openAt, std::shared_ptr<Log> log, bool fails = false,
                    std::optional<TimePoint> frozenFrom = std::nullopt)
        : clock_(clock), openAt_(openAt), log_(std::move(log)), fails_(fails), frozenFrom_(frozenFrom)
    {
    }
    ~FakeSoundDevice() override
    {
        if (log_->opened) {
            log_->closedAt = Playing(clock_.Now());
        }
    }

    State Opened() override
    {
        if (fails_) {
            return State::Failed;
        }
        log_->opened = clock_.Now() >= openAt_;
        return log_->opened ? State::Open : State::Opening;
    }

    std::optional<Report> LatestReport() override
    {
        const TimePoint now = frozenFrom_ ? std::min(clock_.Now(), *frozenFrom_) : clock_.Now();
        return Report{now, static_cast<double>(Playing(now))};
    }

    std::int64_t Soonest(TimePoint now) const override { return Playing(now) + kLead; }
    std::int64_t Reach(TimePoint now) const override { return Playing(now) + 2 * platform::kDeviceRate; }
    bool CountsOnWhenDry() const override { return true; }

    bool Write(std::int64_t first, std::size_t count, const Renderer& render) override
    {
        std::vector<float> frames(count * platform::kDeviceChannels);
        render(frames.data(), first, count);
        const std::int64_t playing = Playing(clock_.Now());
        auto& played = log_->played;
        played.resize(std::max(played.size(), static_cast<std::size_t>(first) + count), 0.0f);
        for (std::size_t i = 0; i < count; ++i) {
            const auto frame = first + static_cast<std::int64_t>(i);
            if (frame < playing) {
                ++log_->late;
            } else {
                played[static_cast<std::size_t>(frame)] = frames[i * platform::kDeviceChannels];
            }
        }
        return true;
    }

    void Wait(TimePoint, bool) override { log_->woken = false; }
    void Wake() override { log_->woken = true; }

    // Frames take this long to be written in time.
    static constexpr std::int64_t kLead = platform::kDeviceRate * 30 / 1000;

private:
    std::int64_t Playing(TimePoint now) const
    {
        return now <= openAt_ ? 0
                              : std::chrono::duration_cast<std::chrono::microseconds>(now - openAt_).count()
                                    * platform::kDeviceRate / 1'000'000;
    }

    const FakeClock& clock_;
    TimePoint openAt_;
    std::shared_ptr<Log> log_;
    bool fails_;
    std::optional<TimePoint> frozenFrom_;
};
