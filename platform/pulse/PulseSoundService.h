#pragma once

#include "LeadingSoundService.h"

#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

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
// on a later beat.
class PulseSoundService final : public LeadingSoundService {
public:
    PulseSoundService();
    ~PulseSoundService() override;

    // How far ahead of its sound each beat's tick should run; not at all in
    // the naive build, which hands each click over at its tick.
    static std::chrono::milliseconds Lookahead();

private:
    struct Stream;

    void OpenStream(const std::optional<Beat>& beat) override;
    void CloseStream() override;
    BeatStream* OpenedStream() const override;
    void PlayedOutsideBeat(TimePoint heardBy) override;

    std::unique_ptr<Stream> stream_;
    // When the last click played outside a beat will have been heard.
    TimePoint quietAt_{};
    QTimer closeTimer_;
};

}
