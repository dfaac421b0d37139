#pragma once

#include "BeatTimer.h"
#include "TickSchedule.h"

#include <QTimer>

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

private:
    void Restart();
    void ArmForNextTick();
    void OnTimeout();

    QTimer timer_;
    TickSchedule schedule_;
    std::function<void()> handler_;
    int intervalMs_ = 1000;
    bool enabled_ = false;
};

}
