#pragma once

#include "BeatPace.h"
#include "BeatTimer.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

// The beat timer on the Qt event loop. Beat k is heard when the pace says,
// k intervals after the timer was enabled; its tick runs a lookahead before
// that, so that the sound of the coming beats is always queued ahead. Every
// beat gets its tick, in order, however late the event loop runs: the pace's
// side drops the sound of beats whose time has passed.
class QtBeatTimer final : public BeatTimer {
public:
    using TimePoint = BeatPace::TimePoint;

    QtBeatTimer(BeatPace& pace, std::chrono::milliseconds lookahead);

    void SetInterval(int milliseconds) override;
    void SetEnabled(bool enabled) override;
    bool Enabled() const override { return enabled_; }
    void SetTickHandler(std::function<void(std::int64_t beat)> handler) override { handler_ = std::move(handler); }

private:
    void Start();
    void Arm();
    void OnTimeout();

    BeatPace& pace_;
    std::chrono::milliseconds lookahead_;
    QTimer timer_;
    std::function<void(std::int64_t beat)> handler_;
    std::int64_t ticked_ = 0;
    // Counts the starts, so a tick loop notices a restart by its handler.
    std::uint64_t run_ = 0;
    int intervalMs_ = 1000;
    bool enabled_ = false;
};

}
