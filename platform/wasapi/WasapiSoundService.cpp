#include "WasapiSoundService.h"

#include "ClickFile.h"
#include "DeviceFormat.h"
#include "SoundDevice.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Never less than this is left in the buffer: a device that runs dry plays
// silence of its own that no frame counts, which would move the grid off the
// device's clock.
constexpr milliseconds kKeepAhead{50};

constexpr std::int64_t FramesOf(milliseconds duration) { return duration.count() * kDeviceRate / 1000; }

// The silence a stream starts with, before the frames written to it.
constexpr std::int64_t kLead = FramesOf(kKeepAhead);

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

// How long a click takes to be heard at the soonest, from the call that
// hands it over: what the device keeps ahead, the silence it is fed beyond,
// and a turn.
constexpr std::chrono::milliseconds kOutputLatency{100};

const SystemClock kClock;

// A shared-mode WASAPI stream on the default output device, at the clicks'
// own format. The stream's sound thread opens it on its first look at it,
// and alone talks to it (COM's multithreaded apartment); its reports come
// from the device's clock (IAudioClock). The device plays silence of its own
// that no frame counts when the stream runs dry, so it is always fed.
class WasapiDevice final : public SoundDevice {
public:
    // 'buffer': how much the device's buffer holds.
    explicit WasapiDevice(milliseconds buffer) : buffer_(buffer), wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

    // Stops and resets the stream: what it has not played is dropped.
    ~WasapiDevice() override
    {
        if (client_) {
            client_->Stop();
            client_->Reset();
        }
        clock_.reset();
        render_.reset();
        client_.reset();
        if (com_) {
            CoUninitialize();
        }
        if (wake_ != nullptr) {
            CloseHandle(wake_);
        }
    }

    WasapiDevice(const WasapiDevice&) = delete;
    WasapiDevice& operator=(const WasapiDevice&) = delete;

    State Opened() override
    {
        if (state_ == State::Opening) {
            state_ = Open() ? State::Open : State::Failed;
        }
        return state_;
    }

    std::optional<Report> LatestReport() override
    {
        UINT32 padding = 0;
        UINT64 position = 0;
        UINT64 positionTime = 0;
        if (state_ != State::Open || FAILED(client_->GetCurrentPadding(&padding))
            || FAILED(clock_->GetPosition(&position, &positionTime))) {
            state_ = State::Failed;
            return std::nullopt;
        }
        playing_ = written_ - static_cast<std::int64_t>(padding);
        // The frame heard when the device's clock was read.
        return Report{FromPerformanceCounter(positionTime),
                      static_cast<double>(position) * kDeviceRate / static_cast<double>(clockFrequency_)
                          - static_cast<double>(kLead)};
    }

    // Frames before this go out of the buffer before they could be written.
    std::int64_t Soonest(TimePoint) const override { return playing_ + FramesOf(kKeepAhead); }
    std::int64_t Reach(TimePoint) const override { return playing_ + static_cast<std::int64_t>(bufferFrames_); }
    bool CountsOnWhenDry() const override { return false; }
    // The device takes frames only one after the other: 'first' is always
    // the frame after those written.
    bool Write(std::int64_t first, std::size_t count, const Renderer& fill) override
    {
        return first == written_ && WriteFrames(static_cast<std::int64_t>(count), &fill);
    }

    void Wait(TimePoint until, bool) override
    {
        const auto left = std::chrono::ceil<milliseconds>(until - steady_clock::now());
        if (left.count() > 0) {
            WaitForSingleObject(wake_, static_cast<DWORD>(left.count()));
        }
    }

    void Wake() override { SetEvent(wake_); }

private:
    bool Open()
    {
        // The multithreaded apartment: this thread runs no message loop, which a
        // single-threaded one needs. It alone uses the device's objects.
        com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        IMMDeviceEnumerator* enumeratorObject = nullptr;
        if (!com_ || wake_ == nullptr
            || FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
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
        if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                    reinterpret_cast<void**>(&clientObject)))) {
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
            std::chrono::duration_cast<std::chrono::nanoseconds>(buffer_).count() / 100;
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
        // The stream starts with silence in its buffer, so that it never runs
        // dry, and as its first frames may go by unheard (wine's do). The
        // frames written to it are counted after that silence.
        written_ = -kLead;
        return SUCCEEDED(clock_->GetFrequency(&clockFrequency_)) && clockFrequency_ > 0
               && WriteFrames(kLead, nullptr) && SUCCEEDED(client_->Start());
    }

    // Silence, or what 'fill' renders.
    bool WriteFrames(std::int64_t frames, const Renderer* fill)
    {
        BYTE* data = nullptr;
        if (FAILED(render_->GetBuffer(static_cast<UINT32>(frames), &data))) {
            return false;
        }
        if (fill != nullptr) {
            (*fill)(reinterpret_cast<float*>(data), written_, static_cast<std::size_t>(frames));
        }
        written_ += frames;
        return SUCCEEDED(
            render_->ReleaseBuffer(static_cast<UINT32>(frames), fill == nullptr ? AUDCLNT_BUFFERFLAGS_SILENT : 0));
    }

    const milliseconds buffer_;
    const HANDLE wake_;
    State state_ = State::Opening;
    bool com_ = false;
    Com<IAudioClient> client_;
    Com<IAudioRenderClient> render_;
    Com<IAudioClock> clock_;
    UINT32 bufferFrames_ = 0;
    UINT64 clockFrequency_ = 0;
    std::int64_t written_ = 0;
    // The first frame not yet played, at the last report.
    std::int64_t playing_ = 0;
};

}

WasapiSoundService::WasapiSoundService()
    : BeatScheduler([] { return std::make_unique<WasapiDevice>(kDeviceBuffer); }, LoadClick, MakeDefaultClick(),
                    kOutputLatency, kClock)
{
}

}
