#pragma once

#include "BeatPace.h"
#include "ClickFile.h"
#include "SoundService.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Plays clicks through a PulseAudio playback stream (PipeWire serves the same
// protocol). While the beat runs, the stream's frames are its clock: beat k
// starts on frame origin + k * interval, the origin being the frame heard
// when the beat started, so the first click comes one interval after START
// and no clock model moves a click. Ticks run a lookahead ahead of their
// sound and each click goes into the server's buffer on its frame, so a
// stalled program loses nothing; a click whose frame has gone by is dropped,
// never played late. Stopping the beat takes back what has not sounded.
// The stream is open only while it has work, and everything that waits for
// the server happens on the sound thread: the caller never waits. A stream
// that fails, or a server that went away or does not answer, is opened anew
// on a later beat, at most every two seconds; until then the beat is silent.
class PulseSoundService final : public SoundService, public BeatPace {
public:
    // The number of the beat being played, counted from 1 since the beat
    // started; nothing outside a beat.
    using BeatSource = std::function<std::optional<std::int64_t>()>;

    PulseSoundService();
    ~PulseSoundService() override;
    PulseSoundService(const PulseSoundService&) = delete;
    PulseSoundService& operator=(const PulseSoundService&) = delete;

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
    std::unique_ptr<Stream> stream_;
    // Whether a beat has been handed to the stream open now.
    bool streamHasBeats_ = false;
    // A failed opening is not tried again before this.
    TimePoint nextOpening_{};
    // When the last click played outside a beat will have been heard.
    TimePoint quietAt_{};
    QTimer closeTimer_;
    QTimer connectLimit_;
};

}
