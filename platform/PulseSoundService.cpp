#include "PulseSoundService.h"

#include "ClickMixer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace platform {

namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

// The naive build starts each click at the next block after the play call,
// as a player without scheduling does; the benchmark compares the two.
constexpr bool kNaiveClicks = METRONOME_NAIVE_CLICKS != 0;

constexpr std::size_t kFrameBytes = sizeof(float) * kDeviceChannels;

// After the last click has been heard, by the server's own report: room for
// the report's small error before the stream goes.
constexpr std::chrono::milliseconds kDrainTail{50};

// Each report of where the server plays costs a round trip and a wakeup of
// the sound thread; one every other write keeps the clock's windows full.
constexpr std::chrono::milliseconds kReportEvery{25};

// Opening waits for the server's answers, on the UI thread: not on every
// beat while the server is away.
constexpr std::chrono::seconds kReopenAfter{2};

double FramesOf(pa_usec_t microseconds)
{
    return static_cast<double>(microseconds) * kDeviceRate / 1e6;
}

class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}

// One connection to the server with one playback stream. Its callbacks run
// on the sound thread that the threaded main loop keeps.
struct PulseSoundService::Stream {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    ClickMixer mixer{kDeviceChannels, kDeviceRate};
    std::atomic<bool> failed{false};
    // The server's buffer as granted.
    steady_clock::duration buffer{};
    // Sound thread only: a report asked for and not yet come, and when the last was asked for.
    bool reportAsked = false;
    TimePoint lastReportAsked{};
    // Sound thread only: the bytes played since the last underrun, as last reported.
    std::int64_t sinceUnderrun = 0;

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream();

    bool Connect();

    static void OnContextState(pa_context* context, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void OnReport(pa_stream* stream, int success, void* self);
};

bool PulseSoundService::Stream::Connect()
{
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr) {
        return false;
    }
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "metronome");
    if (context == nullptr) {
        return false;
    }
    pa_context_set_state_callback(context, OnContextState, this);
    // No server is spawned: the user's session starts one, and spawning here
    // would hold the UI thread.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        || pa_threaded_mainloop_start(loop) < 0) {
        return false;
    }
    const Lock lock(loop);
    for (pa_context_state_t state; (state = pa_context_get_state(context)) != PA_CONTEXT_READY;) {
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return false;
        }
        pa_threaded_mainloop_wait(loop);
    }
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kDeviceRate, kDeviceChannels};
    stream = pa_stream_new(context, "clicks", &format, nullptr);
    if (stream == nullptr) {
        return false;
    }
    pa_stream_set_state_callback(stream, OnStreamState, this);
    pa_stream_set_write_callback(stream, OnWrite, this);
    const double bufferFrames = FramesOf(std::chrono::microseconds(kServerBuffer).count());
    constexpr auto kServerDecides = static_cast<std::uint32_t>(-1);
    const pa_buffer_attr wanted{kServerDecides, static_cast<std::uint32_t>(bufferFrames * kFrameBytes), kServerDecides,
                                kServerDecides, kServerDecides};
    // The buffer asked for is the whole latency, the sink's share included.
    if (pa_stream_connect_playback(stream, nullptr, &wanted, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
        return false;
    }
    for (pa_stream_state_t state; (state = pa_stream_get_state(stream)) != PA_STREAM_READY;) {
        if (!PA_STREAM_IS_GOOD(state)) {
            return false;
        }
        pa_threaded_mainloop_wait(loop);
    }
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream);
    buffer = std::chrono::duration_cast<steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(granted->tlength) / kFrameBytes / kDeviceRate));
    return true;
}

PulseSoundService::Stream::~Stream()
{
    if (loop == nullptr) {
        return;
    }
    {
        const Lock lock(loop);
        if (stream != nullptr) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context != nullptr) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
    }
    // Stops the sound thread before the mixer it renders with goes away.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

void PulseSoundService::Stream::OnContextState(pa_context* context, void* self)
{
    auto* stream = static_cast<Stream*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        stream->failed = true;
    }
    pa_threaded_mainloop_signal(stream->loop, 0);
}

void PulseSoundService::Stream::OnStreamState(pa_stream* stream, void* self)
{
    auto* owner = static_cast<Stream*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        owner->failed = true;
    }
    pa_threaded_mainloop_signal(owner->loop, 0);
}

void PulseSoundService::Stream::OnWrite(pa_stream* stream, std::size_t bytes, void* self)
{
    auto* owner = static_cast<Stream*>(self);
    while (bytes >= kFrameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) {
            return;
        }
        size = std::min(size, bytes);
        size -= size % kFrameBytes;
        if (size == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        owner->mixer.Render(static_cast<float*>(data), size / kFrameBytes);
        if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return;
        }
        bytes -= size;
    }
    // Where the server plays now: the clock's points.
    const TimePoint now = steady_clock::now();
    if (!owner->reportAsked && now - owner->lastReportAsked >= kReportEvery) {
        if (pa_operation* asked = pa_stream_update_timing_info(stream, OnReport, owner)) {
            pa_operation_unref(asked);
            owner->reportAsked = true;
            owner->lastReportAsked = now;
        }
    }
}

void PulseSoundService::Stream::OnReport(pa_stream* stream, int success, void* self)
{
    auto* owner = static_cast<Stream*>(self);
    owner->reportAsked = false;
    const pa_timing_info* report = success ? pa_stream_get_timing_info(stream) : nullptr;
    // Fewer bytes since the last underrun than last time: there was a new one.
    if (report != nullptr) {
        if (report->since_underrun < owner->sinceUnderrun) {
            owner->mixer.Underrun();
        }
        owner->sinceUnderrun = report->since_underrun;
    }
    // The frame played lies on the device's timeline only once the first
    // frame after a start has gone through the sink's latency.
    if (report == nullptr || report->playing == 0 || report->read_index_corrupt != 0
        || static_cast<double>(report->since_underrun) < FramesOf(report->sink_usec) * kFrameBytes) {
        return;
    }
    // The server stamps its report with the system's wall clock, which is
    // brought to the monotonic one by their difference now.
    const auto steadyNow = steady_clock::now();
    const auto systemNow = system_clock::now();
    const system_clock::time_point stamped{std::chrono::seconds(report->timestamp.tv_sec)
                                           + std::chrono::microseconds(report->timestamp.tv_usec)};
    const auto at = steadyNow - std::chrono::duration_cast<steady_clock::duration>(systemNow - stamped);
    owner->mixer.Heard(at, static_cast<double>(report->read_index) / kFrameBytes - FramesOf(report->sink_usec));
}

PulseSoundService::PulseSoundService(BeatTimeSource beatTime) : beatTime_(std::move(beatTime))
{
    closeTimer_.setSingleShot(true);
    QObject::connect(&closeTimer_, &QTimer::timeout, [this] { Close(); });
}

PulseSoundService::~PulseSoundService()
{
    Close();
}

bool PulseSoundService::Open()
{
    const TimePoint now = steady_clock::now();
    if (now < nextOpening_) {
        return false;
    }
    nextOpening_ = now + kReopenAfter;
    auto stream = std::make_unique<Stream>();
    if (!stream->Connect()) {
        return false;
    }
    stream_ = std::move(stream);
    nextOpening_ = {};
    return true;
}

void PulseSoundService::Close()
{
    closeTimer_.stop();
    stream_.reset();
}

bool PulseSoundService::Audible() const
{
    return stream_ && !stream_->failed;
}

void PulseSoundService::SetBeatRunning(bool running)
{
    if (running) {
        closeTimer_.stop();
        if (!Audible()) {
            Close();
            Open();
        }
        return;
    }
    const auto untilQuiet = std::chrono::ceil<std::chrono::milliseconds>(quietAt_ - steady_clock::now());
    closeTimer_.start(std::max(untilQuiet, std::chrono::milliseconds(0)) + kDrainTail);
}

void PulseSoundService::PlaySoundAsync(const std::string& fileName)
{
    const TimePoint now = steady_clock::now();
    if (!Audible()) {
        // Stopped by a failure, or never opened: try again now.
        Close();
        if (!Open()) {
            return;
        }
    }
    std::vector<float> click = LoadClick(fileName).value_or(defaultClick_);
    const std::optional<TimePoint> due = beatTime_ ? beatTime_() : std::nullopt;
    // The naive build's onset lies long past, which starts the click on the next block.
    const TimePoint onset = kNaiveClicks ? TimePoint{} : due.value_or(now) + kOutputLatency + stream_->buffer;
    const auto frames = static_cast<double>(click.size() / kDeviceChannels);
    quietAt_ = std::max(quietAt_, std::max(onset, now + stream_->buffer)
                                      + std::chrono::duration_cast<steady_clock::duration>(
                                          std::chrono::duration<double>(frames / kDeviceRate)));
    stream_->mixer.Play(std::move(click), onset);
}

}
