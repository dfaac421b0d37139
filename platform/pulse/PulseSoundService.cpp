#include "PulseSoundService.h"

#include "ClickFile.h"
#include "DeviceFormat.h"
#include "ReportedLead.h"
#include "SoundDevice.h"

#include <pulse/pulseaudio.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t kFrameBytes = sizeof(float) * kDeviceChannels;

// The server asks for sound in steps of this many frames, and keeps only
// that much in its sink: what has gone to the sink when the beat stops is
// short, PulseAudio's sink keeps a latency this short, and PipeWire's graph
// stays at its default block size, which this asks of it and no less.
constexpr std::uint32_t kRequestFrames = 1024;
// How far ahead of the frame the server is reading new sound is written, so
// that it arrives in time: a step of the server and a late report.
constexpr milliseconds kWriteLead{30};

pa_proplist* Properties(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    pa_proplist* properties = pa_proplist_new();
    for (const auto& [key, value] : entries) {
        pa_proplist_sets(properties, key, value);
    }
    return properties;
}

// The naive build plays each click at the next piece of sound written after
// its tick, with no lookahead, as a player without scheduling does; the
// benchmark compares the two.
constexpr bool kNaiveClicks = METRONOME_NAIVE_CLICKS != 0;

// How long a click takes to be heard at the soonest, from the call that
// hands it over: the device's write lead, and a block of the server's.
constexpr std::chrono::milliseconds kOutputLatency{51};

const SystemClock kClock;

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
    // 'buffer': how much the server holds.
    explicit PulseDevice(milliseconds buffer)
        : bufferFrames_(buffer.count() * kDeviceRate / 1000), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          lead_(kDeviceRate)
    {
        Connect();
    }

    // Disconnects: the server drops what it has not played.
    ~PulseDevice() override
    {
        // Disconnecting drops what the server holds of the stream: what has not
        // sounded yet is taken back.
        if (stream_ != nullptr) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_ != nullptr) {
            pa_mainloop_free(loop_);
        }
        if (wakeFd_ >= 0) {
            close(wakeFd_);
        }
    }

    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;

    State Opened() override { return state_; }

    std::optional<Report> LatestReport() override
    {
        if (!reportAsked_ && state_ == State::Open) {
            if (pa_operation* asked = pa_stream_update_timing_info(stream_, OnReport, this)) {
                pa_operation_unref(asked);
                reportAsked_ = true;
                Flush();
            }
        }
        return heard_;
    }

    std::int64_t Soonest(TimePoint now) const override
    {
        return last_ ? static_cast<std::int64_t>(std::ceil(Reading(now) + Seconds(kWriteLead).count() * kDeviceRate))
                     : 0;
    }

    std::int64_t Reach(TimePoint now) const override
    {
        return last_ ? static_cast<std::int64_t>(Reading(now)) + bufferFrames_ : 0;
    }

    bool CountsOnWhenDry() const override { return true; }

    bool Write(std::int64_t first, std::size_t count, const Renderer& render) override
    {
        std::int64_t at = first;
        while (count > 0) {
            void* data = nullptr;
            std::size_t size = count * kFrameBytes;
            if (pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr) {
                return false;
            }
            const std::size_t frames = std::min(size / kFrameBytes, count);
            if (frames == 0) {
                pa_stream_cancel_write(stream_);
                return false;
            }
            render(static_cast<float*>(data), at, frames);
            if (pa_stream_write(stream_, data, frames * kFrameBytes, nullptr,
                                at * static_cast<std::int64_t>(kFrameBytes), PA_SEEK_ABSOLUTE)
                < 0) {
                return false;
            }
            at += static_cast<std::int64_t>(frames);
            count -= frames;
        }
        Flush();
        return true;
    }

    void Wait(TimePoint until, bool listen) override
    {
        if (loop_ == nullptr) {
            return;
        }
        news_ = false;
        while (!woken_.exchange(false)) {
            const auto left = std::chrono::ceil<std::chrono::microseconds>(until - steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            // Sound written but not yet taken by the server (a turn may write
            // a second or more) is sent as the server takes it, before its time.
            const bool sending = context_ != nullptr && pa_context_is_pending(context_) > 0;
            if (listen || sending) {
                // The server's news as they come, and Wake through the main loop's own wake-up.
                if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0
                    || pa_mainloop_dispatch(loop_) < 0 || (listen && news_)) {
                    break;
                }
            } else {
                pollfd wake{wakeFd_, POLLIN, 0};
                if (poll(&wake, 1, static_cast<int>(std::chrono::ceil<milliseconds>(left).count())) != 0) {
                    break;
                }
            }
        }
        eventfd_t ignored = 0;
        eventfd_read(wakeFd_, &ignored);
        Flush();
    }

    void Wake() override
    {
        woken_ = true;
        if (wakeFd_ >= 0) {
            eventfd_write(wakeFd_, 1);
        }
        if (loop_ != nullptr) {
            pa_mainloop_wakeup(loop_);
        }
    }

private:
    struct ServerReport {
        TimePoint at;
        double read; // frames the server had read from the stream
        bool playing; // whether it goes on reading
    };

    void Connect()
    {
        loop_ = pa_mainloop_new();
        if (loop_ == nullptr || wakeFd_ < 0) {
            state_ = State::Failed;
            return;
        }
        // What the desktop's volume mixer shows for the program.
        pa_proplist* properties = Properties({{PA_PROP_APPLICATION_NAME, "Metronome"},
                                              {PA_PROP_APPLICATION_ID, "io.github.metronome_developers.metronome"},
                                              {PA_PROP_APPLICATION_ICON_NAME, "metronome"}});
        context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), "Metronome", properties);
        pa_proplist_free(properties);
        if (context_ == nullptr) {
            state_ = State::Failed;
            return;
        }
        pa_context_set_state_callback(context_, OnContextState, this);
        // No server is spawned: the user's session starts one. Connecting goes
        // on on the sound thread; nothing here waits for the server.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            state_ = State::Failed;
        }
    }

    void ConnectStream()
    {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kDeviceRate, kDeviceChannels};
        // A tool for making music, not media to be paused for a call.
        pa_proplist* properties = Properties(
            {{PA_PROP_MEDIA_NAME, "Beat"}, {PA_PROP_MEDIA_ROLE, "production"}, {PA_PROP_MEDIA_ICON_NAME, "metronome"}});
        stream_ = pa_stream_new_with_proplist(context_, "Beat", &format, nullptr, properties);
        pa_proplist_free(properties);
        if (stream_ == nullptr) {
            state_ = State::Failed;
            news_ = true;
            return;
        }
        pa_stream_set_state_callback(stream_, OnStreamState, this);
        constexpr auto kServerDecides = static_cast<std::uint32_t>(-1);
        // No prebuffering: the stream plays from the start and its read index
        // counts the device's frames on, even through a stall that runs it dry.
        // Early requests keep PulseAudio's sink latency at one request.
        const pa_buffer_attr wanted{kServerDecides, static_cast<std::uint32_t>(bufferFrames_ * kFrameBytes), 0,
                                    static_cast<std::uint32_t>(kRequestFrames * kFrameBytes), kServerDecides};
        if (pa_stream_connect_playback(stream_, nullptr, &wanted, PA_STREAM_EARLY_REQUESTS, nullptr, nullptr) < 0) {
            state_ = State::Failed;
            news_ = true;
        }
    }

    void TakeReport(const pa_timing_info& info)
    {
        // The server stamps its report with the system's wall clock, which is
        // brought to the monotonic one by their difference now.
        const auto steadyNow = steady_clock::now();
        const auto systemNow = system_clock::now();
        const system_clock::time_point stamped{std::chrono::seconds(info.timestamp.tv_sec)
                                               + std::chrono::microseconds(info.timestamp.tv_usec)};
        const TimePoint at = steadyNow - std::chrono::duration_cast<steady_clock::duration>(systemNow - stamped);
        const double read = static_cast<double>(info.read_index) / kFrameBytes;
        last_ = ServerReport{at, read, info.playing != 0};
        // The frame heard at the stamp: what the server read, less what its sink
        // still holds and what it has taken ahead of that (ReportedLead).
        const double position = read - static_cast<double>(info.sink_usec) * kDeviceRate / 1e6;
        lead_.Report(at, position);
        if (const std::optional<double> ahead = lead_.Frames()) {
            heard_ = Report{at, position - *ahead, info.playing != 0};
        }
    }

    // By the last report: the frame the server reads at 'now'.
    double Reading(TimePoint now) const
    {
        return last_->read + (last_->playing ? Seconds(now - last_->at).count() * kDeviceRate : 0.0);
    }

    // Dispatches what the server has sent and sends what is queued for it, without waiting.
    void Flush()
    {
        // A few rounds suffice: each sends or takes all that is ready.
        for (int round = 0; round < 16 && pa_mainloop_iterate(loop_, 0, nullptr) > 0; ++round) {
        }
    }

    static void OnContextState(pa_context* context, void* self)
    {
        auto* device = static_cast<PulseDevice*>(self);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            device->ConnectStream();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            device->state_ = State::Failed;
            device->news_ = true;
        }
    }

    static void OnStreamState(pa_stream* stream, void* self)
    {
        auto* device = static_cast<PulseDevice*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            device->state_ = State::Open;
            device->news_ = true;
        } else if (!PA_STREAM_IS_GOOD(state)) {
            device->state_ = State::Failed;
            device->news_ = true;
        }
    }

    static void OnReport(pa_stream* stream, int success, void* self)
    {
        auto* device = static_cast<PulseDevice*>(self);
        device->reportAsked_ = false;
        device->news_ = true;
        const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
        if (info != nullptr && info->read_index_corrupt == 0) {
            device->TakeReport(*info);
        }
    }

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

PulseSoundService::PulseSoundService()
    : BeatScheduler([] { return std::make_unique<PulseDevice>(kDeviceBuffer); }, LoadClick, MakeDefaultClick(),
                    kOutputLatency, kClock, RunOnSoundThread, kNaiveClicks)
{
}

}
