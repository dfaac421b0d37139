#pragma once

#include "BeatTimer.h"
#include "TickSchedule.h"

#include <QTimer>

#include <optional>

namespace platform {

// The beat timer on the Qt event loop. A single-shot precise QTimer is armed
// for the next grid point each time, so the ticks follow the grid.
class QtBeatTimer final : public BeatTimer {
public:
    QtBeatTimer();

    void SetInterval(int milliseconds) override;
    int Interval() const override { return intervalMs_; }
    void SetEnabled(bool enabled) override;
    bool Enabled() const override { return enabled_; }
    void SetTickHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

    // The grid time of the tick whose handler is running; nothing outside the
    // handler. A tick runs late by the event loop's delays; this says when it was due.
    std::optional<TickSchedule::TimePoint> TickInProgress() const { return tickInProgress_; }

    // Told each time the timer is enabled (after its grid starts) or disabled.
    void SetRunningHandler(std::function<void(bool)> handler) { runningHandler_ = std::move(handler); }

private:
    void Restart();
    void ArmForNextTick();
    void OnTimeout();

    QTimer timer_;
    TickSchedule schedule_;
    std::function<void()> handler_;
    std::function<void(bool)> runningHandler_;
    std::optional<TickSchedule::TimePoint> tickInProgress_;
    int intervalMs_ = 1000;
    bool enabled_ = false;
};

}
