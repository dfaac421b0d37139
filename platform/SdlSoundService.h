#pragma once

#include "ClickMixer.h"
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

// The one format every click is brought to before it reaches the device:
// interleaved 32-bit float frames.
inline constexpr int kDeviceRate = 48000;
inline constexpr int kDeviceChannels = 2;
// The device's block: 21.3 ms, so the callback runs some fifty times a
// second, which keeps the beating metronome under a percent of a processor.
inline constexpr int kDeviceFrames = 1024;

// How long after its beat's time on the timer's grid a click's first sample
// is handed to the device. It must cover what comes between the two: the
// device period of 21.3 ms (a block is asked for up to one period before its
// first frame's time), reading the WAV file (microseconds), and the tick's own
// lateness on a busy event loop, measured at up to 19 ms with both cores
// loaded. A tick later than the rest still sounds, as soon as it can.
inline constexpr std::chrono::milliseconds kOutputLatency{50};

// The click heard when a sound file cannot be played.
std::vector<float> MakeDefaultClick();

// Larger or longer click files are not played: each one is read and converted
// afresh on every beat, on the UI thread.
inline constexpr std::size_t kMaxClickFileBytes = std::size_t{4} << 20;
inline constexpr int kMaxClickSeconds = 10;
// The highest rate audio hardware uses; SDL 2.26 cannot resample from rates
// some ten times higher.
inline constexpr int kMaxClickRate = 384000;

// Reads a WAV file afresh and converts it to the device format; nothing when
// the file is missing, unreadable, not a regular file, too large or too long,
// above the highest rate, or in a form SDL cannot decode.
std::optional<std::vector<float>> LoadClick(const std::string& fileName);

// Plays clicks through one SDL playback device, each click's first sample at
// kOutputLatency after its beat's time, so the event loop's lateness is not
// heard. The device is open only while it has work: from the start of the
// beat (or a play) until the last click has been heard after the beat stops,
// so a stopped metronome costs nothing. A device that fails or vanishes (the
// sound server restarted) is reopened on a later play, at most every two
// seconds; until then, and without any device, the beat is silent.
class SdlSoundService final : public SoundService {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // When the beat being played was due on the timer's grid; nothing outside a beat.
    using BeatTimeSource = std::function<std::optional<TimePoint>()>;

    explicit SdlSoundService(BeatTimeSource beatTime = {});
    ~SdlSoundService() override;
    SdlSoundService(const SdlSoundService&) = delete;
    SdlSoundService& operator=(const SdlSoundService&) = delete;

    void PlaySoundAsync(const std::string& fileName) override;

    // Starting opens the device at once, so that it runs before the first
    // click; stopping closes it once the clicks already queued have been heard.
    void SetBeatRunning(bool running);

    // Whether the device is open and working.
    bool Audible() const;

private:
    bool Open();
    void Close();

    BeatTimeSource beatTime_;
    std::vector<float> defaultClick_ = MakeDefaultClick();
    // Made afresh for each opening; the callback reads it.
    std::unique_ptr<ClickMixer> mixer_;
    // SDL's device id; 0 when there is no device.
    std::uint32_t device_ = 0;
    // When the last click queued will have been played out.
    TimePoint quietAt_{};
    // A failed opening is not tried again before this.
    TimePoint nextOpening_{};
    QTimer closeTimer_;
};

}
