#pragma once

#include "BeatPace.h"
#include "ClickCache.h"
#include "ClickMixer.h"
#include "DeviceFormat.h"
#include "SoundService.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The caller's side of a sound service whose stream's frames lead the beat:
// which beat a click belongs to, when each beat is heard (by the stream once
// it has fixed the beat's grid, by the system clock until then), which clicks
// are read and handed to the stream's mixer, and when a stream is opened
// anew. A stream that fails, or does not answer within three seconds, is
// opened anew on a later call, at most every two seconds; until then the beat
// is silent. The stream itself, and everything that waits for the device, is
// the derived class's, which must never make the caller wait.
class LeadingSoundService : public SoundService, public BeatPace {
public:
    // The number of the beat being played, counted from 1 since the beat
    // started; nothing outside a beat.
    using BeatSource = std::function<std::optional<std::int64_t>()>;

    LeadingSoundService(const LeadingSoundService&) = delete;
    LeadingSoundService& operator=(const LeadingSoundService&) = delete;

    // How far ahead of its sound each beat's tick should run. So far ahead
    // are the beats written into the device's buffer: a program or a machine
    // stalled for less loses no beat.
    static constexpr std::chrono::milliseconds Lookahead() { return std::chrono::milliseconds(1500); }

    void SetBeatSource(BeatSource source) { beatSource_ = std::move(source); }

    void PlaySoundAsync(const std::string& fileName) final;

    void BeatStarted(TimePoint start, std::chrono::milliseconds interval) final;
    void BeatStopped() final;
    TimePoint HeardAt(std::int64_t beat) const final;

    // Whether a stream is open and playing.
    bool Audible() const;

protected:
    struct Beat {
        TimePoint start;
        std::chrono::milliseconds interval;
    };
    // Ended: no stream open, or one done with the clicks it was opened for.
    enum class StreamState { Connecting, Playing, Failed, Ended };
    // What the caller and a stream's sound thread share of it.
    struct BeatStream {
        // When the grid's origin frame is heard; nothing before the grid is fixed.
        std::optional<TimePoint> OriginHeard() const
        {
            const std::int64_t at = originHeard.load(std::memory_order_acquire);
            return at == 0 ? std::nullopt : std::optional(TimePoint(TimePoint::duration(at)));
        }
        void SetOriginHeard(TimePoint at)
        {
            originHeard.store(at.time_since_epoch().count(), std::memory_order_release);
        }

        ClickMixer mixer{kDeviceChannels};
        std::atomic<StreamState> state{StreamState::Connecting};
        std::atomic<std::int64_t> originHeard{0};
    };
    // 'shortestWay': how long a click takes to be heard at the soonest, from
    // the play call. 'naive': clicks start on the first frame written after
    // them instead of on their beat's frame (the benchmark's baseline).
    LeadingSoundService(ClickCache::Loader load, std::vector<float> defaultClick, std::chrono::milliseconds shortestWay,
                        bool naive = false);

    // A new stream for the beat (nothing outside one), which fixes the
    // beat's grid on its mixer; none if it cannot even begin.
    virtual void OpenStream(const std::optional<Beat>& beat) = 0;
    // Takes back what the stream has not sounded yet, without waiting for it.
    virtual void CloseStream() = 0;
    // The open stream; none when closed.
    virtual BeatStream* OpenedStream() const = 0;
    // A click outside a beat has been handed over, and will have been heard by 'heardBy'.
    virtual void PlayedOutsideBeat(TimePoint heardBy) { static_cast<void>(heardBy); }

private:
    void Open();
    StreamState State() const;

    ClickCache clicks_;
    std::vector<float> defaultClick_;
    std::chrono::milliseconds shortestWay_;
    bool naive_;
    BeatSource beatSource_;
    std::optional<Beat> beat_;
    // Whether a beat has been handed to the stream open now.
    bool streamHasBeats_ = false;
    TimePoint openedAt_{};
    // A stream is not opened again before this.
    TimePoint nextOpening_{};
};

}
