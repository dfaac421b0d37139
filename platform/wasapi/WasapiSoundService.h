#pragma once

#include "BeatPace.h"
#include "ClickFile.h"
#include "SoundService.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Plays clicks through a shared-mode WASAPI stream on the default output
// device. While the beat runs, the stream's frames are its clock: beat k
// starts on frame origin + k * interval, the origin being the frame heard
// when the beat started (by the device's clock), so the first click comes one
// interval after START and no clock model moves a click. Ticks run a
// lookahead ahead of their sound and each click goes into the device's
// buffer on its frame, so a stalled program loses nothing; a click whose
// frame has gone by is dropped, never played late. Stopping the beat takes
// back what has not sounded. The stream lives on a render thread of its own,
// which alone talks to the device: the caller never waits for it. A device
// that fails, disappears or does not answer is opened anew on a later beat,
// at most every two seconds; until then the beat is silent.
class WasapiSoundService final : public SoundService, public BeatPace {
public:
    // The number of the beat being played, counted from 1 since the beat
    // started; nothing outside a beat.
    using BeatSource = std::function<std::optional<std::int64_t>()>;

    WasapiSoundService();
    ~WasapiSoundService() override;
    WasapiSoundService(const WasapiSoundService&) = delete;
    WasapiSoundService& operator=(const WasapiSoundService&) = delete;

    // How far ahead of its sound each beat's tick should run.
    static std::chrono::milliseconds Lookahead();

    void SetBeatSource(BeatSource source) { beatSource_ = std::move(source); }

    void PlaySoundAsync(const std::string& fileName) override;

    void BeatStarted(TimePoint start, std::chrono::milliseconds interval) override;
    void BeatStopped() override;
    TimePoint HeardAt(std::int64_t beat) const override;

    // Whether the stream is open and playing.
    bool Audible() const;

private:
    struct Stream;
    struct Beat {
        TimePoint start;
        std::chrono::milliseconds interval;
    };

    void Open();
    void Close();

    BeatSource beatSource_;
    std::optional<Beat> beat_;
    std::vector<float> defaultClick_ = MakeDefaultClick();
    // Shared with its render thread, which ends on its own once told to.
    std::shared_ptr<Stream> stream_;
    // Whether a beat has been handed to the stream open now.
    bool streamHasBeats_ = false;
    TimePoint openedAt_{};
    // A failed opening is not tried again before this.
    TimePoint nextOpening_{};
};

}
