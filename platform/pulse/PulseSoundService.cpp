#include "PulseSoundService.h"

#include "ClickFile.h"
#include "ClickMixer.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;
using Seconds = std::chrono::duration<double>;

// The naive build plays each click at the next piece of sound written after
// its tick, with no lookahead, as a player without scheduling does; the
// benchmark compares the two.
constexpr bool kNaiveClicks = METRONOME_NAIVE_CLICKS != 0;

constexpr std::size_t kFrameBytes = sizeof(float) * kDeviceChannels;

// The server's buffer holds the lookahead and room for the steps in which
// the ticks come.
constexpr milliseconds kServerBuffer = LeadingSoundService::Lookahead() + milliseconds(500);
// The server asks for sound in steps of this many frames, and keeps only
// that much in the sink: PipeWire's graph stays at its default block size,
// where smaller blocks make it slip blocks of silence into the stream, and
// what has gone to the sink when the beat stops is short.
constexpr std::uint32_t kRequestFrames = 1024;
// How far ahead of the frame the server is reading new sound is written, so
// that it arrives in time: a step of the server and a late report.
constexpr milliseconds kWriteLead{30};
// Silence written when the stream starts, before the server has said where
// it reads.
constexpr std::int64_t kStartFrames = 2 * kRequestFrames;
// How long a click takes to be heard at the soonest, from the play call.
constexpr milliseconds kShortestWay = kWriteLead + milliseconds(kRequestFrames * 1000 / kDeviceRate);

// Where the beat starts is fixed by the frame the server reports playing when
// START was pressed, from a few reports (GridAnchor), asked this often.
constexpr milliseconds kAnchorReportEvery{4};

// The server asks for sound only as far as its buffer goes, and a beat's
// sound is known only as its ticks come: the stream is topped up this often.
constexpr std::chrono::microseconds kFillEvery{20000};

// A report with about every top-up: where the server reads, for the next, and
// the beat timer's pace on the device's clock.
constexpr milliseconds kReportEvery{15};

// After the last click played outside a beat has been heard: room for the
// server's steps before the stream goes.
constexpr milliseconds kDrainTail{100};

double FramesOf(pa_usec_t microseconds) { return static_cast<double>(microseconds) * kDeviceRate / 1e6; }

class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

pa_proplist* Properties(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    pa_proplist* properties = pa_proplist_new();
    for (const auto& [key, value] : entries) {
        pa_proplist_sets(properties, key, value);
    }
    return properties;
}

}

// One connection to the server with one playback stream. Its callbacks run
// on the sound thread that the threaded main loop keeps; the UI thread reads
// only the atomics.
struct PulseSoundService::Stream : BeatStream {
    explicit Stream(std::optional<Beat> beat) : beat(beat)
    {
        if (beat) {
            // Reports come every few milliseconds, but may lag by a block or two.
            anchor_.emplace(beat->start, beat->interval, kDeviceRate, 2.0 * kRequestFrames);
        }
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream();

    // Begins connecting; false when even that fails.
    bool Start();

    const std::optional<Beat> beat;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;

private:
    struct Report {
        TimePoint at;
        double read; // frames the server had read from the stream
        bool playing; // whether it goes on reading
    };

    void OpenStream();
    void Fill();
    static void OnFillTime(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* self);
    void AskForReport(TimePoint now);
    void TakeReport(const pa_timing_info& info);
    // By the last report: the frame the server reads at 'now', and the first
    // frame that can still be written then so as to arrive in time.
    double Reading(TimePoint now) const;
    std::int64_t Soonest(TimePoint now) const;

    static void OnContextState(pa_context* context, void* self);
    static void OnServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void OnReport(pa_stream* stream, int success, void* self);

    // Sound thread only.
    std::int64_t written_ = 0;
    std::optional<Report> last_;
    bool reportAsked_ = false;
    TimePoint lastReportAsked_{};
    std::optional<GridAnchor> anchor_;
    pa_time_event* fillTime_ = nullptr;
    // Frames between the one the server reads and the one its sink plays
    // that its reports leave out.
    double unreportedFrames_ = 0.0;
};

bool PulseSoundService::Stream::Start()
{
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr) {
        return false;
    }
    // What the desktop's volume mixer shows for the program.
    pa_proplist* properties = Properties({{PA_PROP_APPLICATION_NAME, "Metronome"},
                                          {PA_PROP_APPLICATION_ID, "io.github.metronome_developers.metronome"},
                                          {PA_PROP_APPLICATION_ICON_NAME, "metronome"}});
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Metronome", properties);
    pa_proplist_free(properties);
    if (context == nullptr) {
        return false;
    }
    pa_context_set_state_callback(context, OnContextState, this);
    // No server is spawned: the user's session starts one. The connection
    // goes on on the sound thread; nothing here waits for the server.
    return pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0
           && pa_threaded_mainloop_start(loop) >= 0;
}

PulseSoundService::Stream::~Stream()
{
    if (loop == nullptr) {
        return;
    }
    {
        const Lock lock(loop);
        if (fillTime_ != nullptr) {
            pa_threaded_mainloop_get_api(loop)->time_free(fillTime_);
        }
        // Disconnecting drops what the server holds of the stream: what has
        // not sounded yet is taken back.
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
    auto* owner = static_cast<Stream*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        if (pa_operation* asked = pa_context_get_server_info(context, OnServerInfo, owner)) {
            pa_operation_unref(asked);
        } else {
            owner->state = StreamState::Failed;
        }
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        owner->state = StreamState::Failed;
    }
}

void PulseSoundService::Stream::OnServerInfo(pa_context*, const pa_server_info* info, void* self)
{
    auto* owner = static_cast<Stream*>(self);
    // PipeWire's PulseAudio service takes a block from the stream one graph
    // cycle before its sink plays it, and leaves that block out of the
    // latency it reports (measured with PipeWire 0.3.65): the frame it reads
    // is heard a block later than it says.
    if (info != nullptr && info->server_name != nullptr && std::strstr(info->server_name, "PipeWire") != nullptr) {
        owner->unreportedFrames_ = kRequestFrames;
    }
    owner->OpenStream();
}

void PulseSoundService::Stream::OpenStream()
{
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kDeviceRate, kDeviceChannels};
    // A tool for making music, not media to be paused for a call.
    pa_proplist* properties = Properties(
        {{PA_PROP_MEDIA_NAME, "Beat"}, {PA_PROP_MEDIA_ROLE, "production"}, {PA_PROP_MEDIA_ICON_NAME, "metronome"}});
    stream = pa_stream_new_with_proplist(context, "Beat", &format, nullptr, properties);
    pa_proplist_free(properties);
    if (stream == nullptr) {
        state = StreamState::Failed;
        return;
    }
    pa_stream_set_state_callback(stream, OnStreamState, this);
    pa_stream_set_write_callback(stream, OnWrite, this);
    constexpr auto kServerDecides = static_cast<std::uint32_t>(-1);
    const auto bufferFrames = static_cast<std::uint32_t>(kServerBuffer.count() * kDeviceRate / 1000);
    // No prebuffering: the stream plays from the start and its read index
    // counts the device's frames on, even through a stall that runs it dry,
    // so a frame number is a time on the device's clock.
    const pa_buffer_attr wanted{kServerDecides, bufferFrames * kFrameBytes, 0, kRequestFrames * kFrameBytes,
                                kServerDecides};
    if (pa_stream_connect_playback(stream, nullptr, &wanted, PA_STREAM_EARLY_REQUESTS, nullptr, nullptr) < 0) {
        state = StreamState::Failed;
    }
}

void PulseSoundService::Stream::OnStreamState(pa_stream* stream, void* self)
{
    auto* owner = static_cast<Stream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        owner->state = StreamState::Playing;
        owner->AskForReport(steady_clock::now());
        owner->fillTime_ = pa_context_rttime_new(owner->context, pa_rtclock_now(), OnFillTime, owner);
    } else if (!PA_STREAM_IS_GOOD(state)) {
        owner->state = StreamState::Failed;
    }
}

void PulseSoundService::Stream::OnWrite(pa_stream*, std::size_t, void* self) { static_cast<Stream*>(self)->Fill(); }

void PulseSoundService::Stream::OnFillTime(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self)
{
    auto* owner = static_cast<Stream*>(self);
    owner->Fill();
    pa_context_rttime_restart(owner->context, event, pa_rtclock_now() + kFillEvery.count());
}

void PulseSoundService::Stream::Fill()
{
    if (state != StreamState::Playing) {
        return;
    }
    const TimePoint now = steady_clock::now();
    // Silence keeps the stream fed just ahead of where the server reads;
    // known sound goes as far ahead as the server's buffer reaches. Sound goes
    // only where the server has said it reads: a stream's first frames may
    // go by before it starts reading them.
    std::int64_t fed = kStartFrames;
    std::int64_t reach = 0;
    if (last_) {
        const std::int64_t soonest = Soonest(now);
        // The server has read past what was written (the program stalled
        // longer than the buffer): go on from where it reads; the clicks whose
        // frames have gone by are dropped.
        written_ = std::max(written_, soonest);
        fed = soonest + kRequestFrames;
        reach = static_cast<std::int64_t>(Reading(now) + Seconds(kServerBuffer).count() * kDeviceRate);
    }
    // Until the beat's grid is known only silence goes; then only what the
    // beats handed over make known, as silence written beyond it would shut
    // out a beat that comes late but still in time. A stream that runs dry
    // meanwhile goes on counting its frames.
    const bool waitingForGrid = beat && !mixer.HasGrid();
    if (now - lastReportAsked_ >= (waitingForGrid ? kAnchorReportEvery : kReportEvery)) {
        AskForReport(now);
    }
    const std::int64_t room = std::max<std::int64_t>(reach - written_, 0);
    const auto known = waitingForGrid
                           ? std::int64_t{0}
                           : static_cast<std::int64_t>(mixer.Known(written_, static_cast<std::size_t>(room)));
    std::int64_t frames = beat && !waitingForGrid ? known : std::max(known, fed - written_);
    while (frames > 0) {
        void* data = nullptr;
        std::size_t size = static_cast<std::size_t>(frames) * kFrameBytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) {
            return;
        }
        const auto chunk =
            static_cast<std::int64_t>(std::min(size, static_cast<std::size_t>(frames) * kFrameBytes) / kFrameBytes);
        if (chunk == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        if (last_) {
            mixer.Render(static_cast<float*>(data), written_, static_cast<std::size_t>(chunk));
        } else {
            std::fill_n(static_cast<float*>(data), chunk * kDeviceChannels, 0.0f);
        }
        if (pa_stream_write(stream, data, static_cast<std::size_t>(chunk) * kFrameBytes, nullptr,
                            written_ * static_cast<std::int64_t>(kFrameBytes), PA_SEEK_ABSOLUTE)
            < 0) {
            return;
        }
        written_ += chunk;
        frames -= chunk;
    }
}

double PulseSoundService::Stream::Reading(TimePoint now) const
{
    return last_->read + (last_->playing ? Seconds(now - last_->at).count() * kDeviceRate : 0.0);
}

std::int64_t PulseSoundService::Stream::Soonest(TimePoint now) const
{
    return static_cast<std::int64_t>(std::ceil(Reading(now) + Seconds(kWriteLead).count() * kDeviceRate));
}

void PulseSoundService::Stream::AskForReport(TimePoint now)
{
    if (reportAsked_) {
        return;
    }
    if (pa_operation* asked = pa_stream_update_timing_info(stream, OnReport, this)) {
        pa_operation_unref(asked);
        reportAsked_ = true;
        lastReportAsked_ = now;
    }
}

void PulseSoundService::Stream::OnReport(pa_stream* stream, int success, void* self)
{
    auto* owner = static_cast<Stream*>(self);
    owner->reportAsked_ = false;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (info != nullptr && info->read_index_corrupt == 0) {
        owner->TakeReport(*info);
    }
    owner->Fill();
}

void PulseSoundService::Stream::TakeReport(const pa_timing_info& info)
{
    // The server stamps its report with the system's wall clock, which is
    // brought to the monotonic one by their difference now.
    const auto steadyNow = steady_clock::now();
    const auto systemNow = system_clock::now();
    const system_clock::time_point stamped{std::chrono::seconds(info.timestamp.tv_sec)
                                           + std::chrono::microseconds(info.timestamp.tv_usec)};
    const TimePoint at = steadyNow - std::chrono::duration_cast<steady_clock::duration>(systemNow - stamped);
    const double read = static_cast<double>(info.read_index) / kFrameBytes;
    last_ = Report{at, read, info.playing != 0};
    // The frame heard at the stamp: what the server read, less what its sink still holds.
    const double heard = read - FramesOf(info.sink_usec) - unreportedFrames_;
    if (!anchor_) {
        return;
    }
    // Only a stream that plays tells which frame is heard when.
    if (!mixer.HasGrid() && info.playing != 0) {
        // Where the top-up that follows at once will write, with a millisecond's room.
        const auto soonest = static_cast<double>(std::max(written_, Soonest(steadyNow + milliseconds(1))));
        if (const std::optional<BeatGrid> grid = anchor_->Report(at, heard, soonest, mixer.WaitingBeat())) {
            mixer.SetGrid(*grid);
        }
    }
    if (mixer.HasGrid()) {
        SetOriginHeard(anchor_->OriginHeard(at, heard));
    }
}

PulseSoundService::PulseSoundService() : LeadingSoundService(LoadClick, MakeDefaultClick(), kShortestWay, kNaiveClicks)
{
    closeTimer_.setSingleShot(true);
    QObject::connect(&closeTimer_, &QTimer::timeout, [this] {
        // A stream still connecting has not played the clicks handed over yet.
        if (stream_ && stream_->state == StreamState::Connecting) {
            closeTimer_.start(kDrainTail);
            return;
        }
        CloseStream();
    });
}

PulseSoundService::~PulseSoundService() { CloseStream(); }

std::chrono::milliseconds PulseSoundService::Lookahead()
{
    return kNaiveClicks ? milliseconds(0) : LeadingSoundService::Lookahead();
}

void PulseSoundService::OpenStream(const std::optional<Beat>& beat)
{
    auto stream = std::make_unique<Stream>(beat);
    if (stream->Start()) {
        stream_ = std::move(stream);
    }
}

PulseSoundService::BeatStream* PulseSoundService::OpenedStream() const { return stream_.get(); }

void PulseSoundService::CloseStream()
{
    closeTimer_.stop();
    stream_.reset();
}

void PulseSoundService::PlayedOutsideBeat(TimePoint heardBy)
{
    const TimePoint now = steady_clock::now();
    quietAt_ = std::max(quietAt_, heardBy);
    closeTimer_.start(std::chrono::ceil<milliseconds>(quietAt_ - now) + kDrainTail);
}

}
