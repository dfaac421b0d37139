#pragma once

#include "ReportedLead.h"
#include "SoundDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

struct pa_context;
struct pa_mainloop;
struct pa_stream;
struct pa_timing_info;

namespace platform {

// A playback stream on a PulseAudio server (PipeWire serves the same
// protocol). libpulse's main loop runs on the stream's sound thread, inside
// Wait: while the sound thread listens it dispatches the server's news as
// they come; otherwise it sleeps until the next turn and then takes what has
// come meanwhile at once, so the server's requests for more sound, one a
// block, never wake the program. The stream plays from the start without
// prebuffering, so its read index counts the device's frames on even while
// it runs dry: a frame number is a time on the device's clock.
class PulseDevice final : public SoundDevice {
public:
    // How much the server holds: the lookahead, and room for the steps in which the beats come.
    explicit PulseDevice(std::chrono::milliseconds buffer);
    // Disconnects: the server drops what it has not played.
    ~PulseDevice() override;

    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;

    State Opened() override { return state_; }
    std::optional<Report> LatestReport() override;
    std::int64_t Soonest(TimePoint now) const override;
    std::int64_t Reach(TimePoint now) const override;
    bool CountsOnWhenDry() const override { return true; }
    bool Write(std::int64_t first, std::size_t count, const Renderer& render) override;
    void Wait(TimePoint until, bool listen) override;
    void Wake() override;

private:
    struct ServerReport {
        TimePoint at;
        double read; // frames the server had read from the stream
        bool playing; // whether it goes on reading
    };

    void Connect();
    void ConnectStream();
    void TakeReport(const pa_timing_info& info);
    // By the last report: the frame the server reads at 'now'.
    double Reading(TimePoint now) const;
    // Dispatches what the server has sent and sends what is queued for it, without waiting.
    void Flush();

    static void OnContextState(pa_context* context, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnReport(pa_stream* stream, int success, void* self);

    const std::int64_t bufferFrames_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Wake's: an eventfd the sleeping sound thread waits on.
    int wakeFd_ = -1;
    std::atomic<bool> woken_{false};
    State state_ = State::Opening;
    // The server sent news the listening sound thread waits for.
    bool news_ = false;
    bool reportAsked_ = false;
    std::optional<ServerReport> last_;
    std::optional<Report> heard_;
    ReportedLead lead_;
};

}
