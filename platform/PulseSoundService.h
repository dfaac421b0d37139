#pragma once

#include "ClickFile.h"
#include "SoundService.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// How long after its beat's time on the timer's grid a click's first sample
// is handed to the sound server, whose own buffer comes on top. It must cover
// what comes between the two: the server asks for more sound in steps of up
// to a quarter of its buffer (15 ms), reading the WAV file (microseconds), and
// the tick's own lateness on a busy event loop, measured at up to 19 ms with
// both cores loaded. A tick later than the rest still sounds, as soon as it can.
inline constexpr std::chrono::milliseconds kOutputLatency{50};

// The sound server's buffer asked for: it bridges a sound thread held up on a
// busy machine. The server may grant more; a user's PULSE_LATENCY_MSEC rules.
inline constexpr std::chrono::milliseconds kServerBuffer{60};

// Plays clicks through a PulseAudio playback stream (PipeWire serves the same
// protocol), each click's first sample heard at the output latency plus the
// server's buffer after its beat's time: the server reports which frame it
// plays when, so the event loop's and the sound thread's lateness are not
// heard. The stream is open only while it has work: from the start of the beat
// (or a play) until the last click has been heard after the beat stops, so a
// stopped metronome costs nothing. A stream that fails, or a server that went
// away, is opened anew on a later play, at most every two seconds; until then,
// and without any server, the beat is silent.
class PulseSoundService final : public SoundService {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // When the beat being played was due on the timer's grid; nothing outside a beat.
    using BeatTimeSource = std::function<std::optional<TimePoint>()>;

    explicit PulseSoundService(BeatTimeSource beatTime = {});
    ~PulseSoundService() override;
    PulseSoundService(const PulseSoundService&) = delete;
    PulseSoundService& operator=(const PulseSoundService&) = delete;

    void PlaySoundAsync(const std::string& fileName) override;

    // Starting opens the stream at once, so that it runs before the first
    // click; stopping closes it once the clicks already queued have been heard.
    void SetBeatRunning(bool running);

    // Whether the stream is open and working.
    bool Audible() const;

private:
    struct Stream;

    bool Open();
    void Close();

    BeatTimeSource beatTime_;
    std::vector<float> defaultClick_ = MakeDefaultClick();
    std::unique_ptr<Stream> stream_;
    // When the last click queued will have been heard.
    TimePoint quietAt_{};
    // A failed opening is not tried again before this.
    TimePoint nextOpening_{};
    QTimer closeTimer_;
};

}
