#pragma once

#include "SoundDevice.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// A shared-mode WASAPI stream on the default output device, at the clicks'
// own format. The stream's sound thread opens it, on its first look at it,
// and alone talks to it (COM's multithreaded apartment); its reports come
// from the device's clock (IAudioClock). The device plays silence of its own
// that no frame counts when the stream runs dry, so it is always fed.
class WasapiDevice final : public SoundDevice {
public:
    // How much the device's buffer holds: the lookahead, and room for the
    // steps in which the beats come.
    explicit WasapiDevice(std::chrono::milliseconds buffer);
    // Stops and resets the stream: what it has not played is dropped.
    ~WasapiDevice() override;

    WasapiDevice(const WasapiDevice&) = delete;
    WasapiDevice& operator=(const WasapiDevice&) = delete;

    State Opened() override;
    std::optional<Report> LatestReport() override;
    std::int64_t Soonest(TimePoint now) const override;
    std::int64_t Reach(TimePoint now) const override;
    bool CountsOnWhenDry() const override { return false; }
    bool Write(std::int64_t first, std::size_t count, const Renderer& render) override;
    void Wait(TimePoint until, bool listen) override;
    void Wake() override;

private:
    struct Device;

    std::unique_ptr<Device> device_;
};

}
