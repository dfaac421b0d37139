#include "WasapiSoundService.h"

#include "ClickFile.h"
#include "ClickMixer.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The device's buffer holds the lookahead and room for the steps in which
// the ticks come.
constexpr milliseconds kDeviceBuffer = WasapiSoundService::Lookahead() + milliseconds(500);
// The render thread tops the buffer up this often (Windows rounds the wait
// up to its timer's tick, 15.6 ms unless a program asks for less).
constexpr milliseconds kRenderEvery{5};
// Never less than this is left in the buffer: silence is written when no
// more sound is known. A device that runs dry plays silence of its own that
// no frame counts, which would move the grid off the device's clock.
constexpr milliseconds kKeepAhead{50};
// How long a click takes to be heard at the soonest, from the play call.
constexpr milliseconds kShortestWay = kKeepAhead + 2 * kRenderEvery;
// After the last click played outside a beat has been heard: room for the
// device's steps before the stream goes.
constexpr milliseconds kDrainTail{100};

constexpr std::int64_t FramesOf(milliseconds duration) { return duration.count() * kDeviceRate / 1000; }

// The moment of a performance counter reading in 100 ns units, as the
// device's clock gives it, on the monotonic clock.
steady_clock::time_point FromPerformanceCounter(UINT64 hundredNanoseconds)
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    const steady_clock::time_point now = steady_clock::now();
    const double since = static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart)
                         - static_cast<double>(hundredNanoseconds) * 1e-7;
    return now - std::chrono::duration_cast<steady_clock::duration>(Seconds(since));
}

struct ReleaseCom {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <typename Interface> using Com = std::unique_ptr<Interface, ReleaseCom>;

template <typename Interface> Com<Interface> Take(Interface* object) { return Com<Interface>(object); }

}

// One opening of the default device with one stream, and the render thread
// that alone talks to it. The UI thread reads only the atomics, hands clicks
// over through the mixer and tells the thread to end.
struct WasapiSoundService::Stream : BeatStream {
    explicit Stream(std::optional<Beat> beat) : wake(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
        if (beat) {
            anchor_.emplace(beat->start, beat->interval, kDeviceRate, 0.0);
        }
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream()
    {
        if (wake != nullptr) {
            CloseHandle(wake);
        }
    }

    // Starts the render thread, which keeps the stream alive until it ends.
    static void Start(const std::shared_ptr<Stream>& stream)
    {
        std::thread([stream] { stream->Run(); }).detach();
    }

    // Tells the render thread to take back what has not sounded and end; does not wait for it.
    void End()
    {
        ending = true;
        SetEvent(wake);
    }

    const HANDLE wake;
    std::atomic<bool> ending{false};

private:
    void Run();
    bool OpenDevice();
    // Writes what is known, or silence, as far as the buffer reaches; false when the device failed.
    bool Fill();
    // Silence, or what the mixer holds.
    bool Write(std::int64_t frames, bool silent);

    // Render thread only.
    Com<IAudioClient> client_;
    Com<IAudioRenderClient> render_;
    Com<IAudioClock> clock_;
    UINT32 bufferFrames_ = 0;
    UINT64 clockFrequency_ = 0;
    std::int64_t written_ = 0;
    // Where the last sound written outside a beat ends.
    std::int64_t soundEnd_ = 0;
    std::optional<GridAnchor> anchor_;
};

void WasapiSoundService::Stream::Run()
{
    // The multithreaded apartment: this thread runs no message loop, which a
    // single-threaded one needs. It alone uses the device's objects.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (!com || wake == nullptr || !OpenDevice()) {
        state = StreamState::Failed;
    } else {
        state = StreamState::Playing;
        while (!ending) {
            if (!Fill()) {
                state = StreamState::Failed;
                break;
            }
            if (state == StreamState::Ended) {
                break;
            }
            WaitForSingleObject(wake, static_cast<DWORD>(kRenderEvery.count()));
        }
        // Stopping and resetting drops what the device holds of the stream:
        // what has not sounded yet is taken back.
        client_->Stop();
        client_->Reset();
    }
    clock_.reset();
    render_.reset();
    client_.reset();
    if (com) {
        CoUninitialize();
    }
}

bool WasapiSoundService::Stream::OpenDevice()
{
    IMMDeviceEnumerator* enumeratorObject = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumeratorObject)))) {
        return false;
    }
    const auto enumerator = Take(enumeratorObject);
    IMMDevice* deviceObject = nullptr;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &deviceObject))) {
        return false;
    }
    const auto device = Take(deviceObject);
    IAudioClient* clientObject = nullptr;
    if (FAILED(
            device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&clientObject)))) {
        return false;
    }
    client_ = Take(clientObject);
    // The clicks' own format; the system converts it to the device's mix
    // format where that differs.
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = kDeviceChannels;
    format.nSamplesPerSec = kDeviceRate;
    format.wBitsPerSample = 32;
    format.nBlockAlign = kDeviceChannels * sizeof(float);
    format.nAvgBytesPerSec = kDeviceRate * format.nBlockAlign;
    const REFERENCE_TIME bufferDuration =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kDeviceBuffer).count() / 100;
    if (FAILED(client_->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                   AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                   bufferDuration, 0, &format, nullptr))
        || FAILED(client_->GetBufferSize(&bufferFrames_))) {
        return false;
    }
    IAudioRenderClient* renderObject = nullptr;
    IAudioClock* clockObject = nullptr;
    if (FAILED(client_->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&renderObject)))) {
        return false;
    }
    render_ = Take(renderObject);
    if (FAILED(client_->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clockObject)))) {
        return false;
    }
    clock_ = Take(clockObject);
    // The stream starts with silence in its buffer, so that it never runs dry,
    // and as its first frames may go by unheard (wine's do).
    return SUCCEEDED(clock_->GetFrequency(&clockFrequency_)) && clockFrequency_ > 0 && Write(FramesOf(kKeepAhead), true)
           && SUCCEEDED(client_->Start());
}

bool WasapiSoundService::Stream::Fill()
{
    UINT32 padding = 0;
    UINT64 position = 0;
    UINT64 positionTime = 0;
    if (FAILED(client_->GetCurrentPadding(&padding)) || FAILED(clock_->GetPosition(&position, &positionTime))) {
        return false;
    }
    // The frame heard when the device's clock was read.
    const double heard = static_cast<double>(position) * kDeviceRate / static_cast<double>(clockFrequency_);
    const TimePoint heardAt = FromPerformanceCounter(positionTime);
    // Frames before this go out of the buffer before they could be written.
    const std::int64_t playing = written_ - static_cast<std::int64_t>(padding);
    const std::int64_t keep = playing + FramesOf(kKeepAhead);
    if (anchor_) {
        if (!mixer.HasGrid()) {
            if (const std::optional<BeatGrid> grid = anchor_->Report(
                    heardAt, heard, static_cast<double>(std::max(written_, keep)), mixer.WaitingBeat())) {
                mixer.SetGrid(*grid);
            }
        }
        if (mixer.HasGrid()) {
            SetOriginHeard(anchor_->OriginHeard(heardAt, heard));
        }
    }
    // Known sound goes as far ahead as the buffer reaches; silence only as
    // far as keeps the device fed, as silence written beyond what the beats
    // make known would shut out a beat that comes late but still in time.
    const auto room = static_cast<std::size_t>(bufferFrames_ - padding);
    const bool waitingForGrid = anchor_ && !mixer.HasGrid();
    const auto known = waitingForGrid ? std::int64_t{0} : static_cast<std::int64_t>(mixer.Known(written_, room));
    const std::int64_t frames = std::min(std::max(known, keep - written_), static_cast<std::int64_t>(room));
    if (frames > 0 && !Write(frames, false)) {
        return false;
    }
    if (!anchor_) {
        // Outside a beat the stream ends once its last click has been heard.
        if (known > 0) {
            soundEnd_ = written_;
        } else if (playing > soundEnd_ + FramesOf(kDrainTail)) {
            state = StreamState::Ended;
        }
    }
    return true;
}

bool WasapiSoundService::Stream::Write(std::int64_t frames, bool silent)
{
    BYTE* data = nullptr;
    if (FAILED(render_->GetBuffer(static_cast<UINT32>(frames), &data))) {
        return false;
    }
    if (!silent) {
        mixer.Render(reinterpret_cast<float*>(data), written_, static_cast<std::size_t>(frames));
    }
    written_ += frames;
    return SUCCEEDED(render_->ReleaseBuffer(static_cast<UINT32>(frames), silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0));
}

WasapiSoundService::WasapiSoundService() : LeadingSoundService(LoadClick, MakeDefaultClick(), kShortestWay) {}

WasapiSoundService::~WasapiSoundService() { CloseStream(); }

void WasapiSoundService::OpenStream(const std::optional<Beat>& beat)
{
    stream_ = std::make_shared<Stream>(beat);
    Stream::Start(stream_);
}

WasapiSoundService::BeatStream* WasapiSoundService::OpenedStream() const { return stream_.get(); }

void WasapiSoundService::CloseStream()
{
    if (stream_) {
        stream_->End();
        stream_.reset();
    }
}

}
