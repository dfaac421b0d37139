#pragma once

#include "BeatPace.h"
#include "ClickCache.h"
#include "Clock.h"
#include "SoundDevice.h"
#include "SoundService.h"
#include "SoundStream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The sound service of a beat whose sound device's clock leads: the caller's
// side of it, on the UI thread. It opens a stream on the device for each
// beat (SoundStream, which places the clicks on the beat's grid of frames),
// reads each click and hands it over with its beat, and tells when each beat
// is heard: by the stream once it has fixed the beat's grid, by the clock
// until then. A beat whose time has gone by, or that could not reach the
// stream in time, is not even read. A stream that fails, or does not open
// within three seconds, is opened anew on a later call, at most every two
// seconds; until then the beat is silent. Nothing here waits for the device.
class BeatScheduler : public SoundService, public BeatPace {
public:
    // Makes a device that begins opening a stream, without waiting for it.
    using DeviceOpener = std::function<std::unique_ptr<SoundDevice>()>;
    // Runs a stream's turns (RunOnSoundThread; tests turn it by hand).
    using StreamRunner = std::function<void(std::shared_ptr<SoundStream>)>;

    // How far ahead of its sound each beat's tick runs: a caller stalled for
    // less loses no beat.
    static constexpr std::chrono::milliseconds kLookahead{1500};
    // Each beat is in the device's buffer at least this long before it
    // sounds, or from its hand-over if that comes later (after a stall): a
    // program or a machine stalled for less, however often, loses no beat.
    // A beat handed over on time, a lookahead ahead, is written at the
    // stream's next turn.
    static constexpr std::chrono::milliseconds kWrittenAhead = kLookahead - SoundStream::kBeatTurn;
    // What the device's buffer holds: the lookahead, and room for the steps
    // in which the beats come.
    static constexpr std::chrono::milliseconds kDeviceBuffer = kLookahead + std::chrono::milliseconds(500);

    // 'outputLatency': how long a click takes to be heard at the soonest,
    // from the call that hands it over. 'naive': clicks start on the first
    // frame written after them instead of on their beat's frame, with no
    // lookahead (the benchmark's baseline).
    BeatScheduler(DeviceOpener openDevice, ClickCache::Loader loadClick, std::vector<float> defaultClick,
                  std::chrono::milliseconds outputLatency, const Clock& clock, StreamRunner run = RunOnSoundThread,
                  bool naive = false);
    ~BeatScheduler() override;

    BeatScheduler(const BeatScheduler&) = delete;
    BeatScheduler& operator=(const BeatScheduler&) = delete;

    // How far ahead of its sound each beat's tick should run.
    std::chrono::milliseconds Lookahead() const;

    void PlaySoundAsync(const std::string& fileName, std::optional<std::int64_t> beat) override;

    void BeatStarted(TimePoint start, std::chrono::milliseconds interval) override;
    void BeatStopped() override;
    TimePoint HeardAt(std::int64_t beat) const override;

    // Whether a stream is open and playing.
    bool Audible() const;

private:
    void Open(TimePoint now);
    void Close();
    SoundStream::State State() const;

    DeviceOpener openDevice_;
    ClickCache clicks_;
    std::vector<float> defaultClick_;
    std::chrono::milliseconds outputLatency_;
    const Clock& clock_;
    StreamRunner run_;
    bool naive_;
    std::optional<Beat> beat_;
    std::shared_ptr<SoundStream> stream_;
    // Whether a beat has been handed to the stream open now.
    bool streamHasBeats_ = false;
    TimePoint openedAt_{};
    // A stream is not opened again before this.
    TimePoint nextOpening_{};
};

}
