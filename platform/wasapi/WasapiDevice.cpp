#include "WasapiDevice.h"

#include "DeviceFormat.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <windows.h>

#include <algorithm>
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

// Sound thread only, but for the event that Wake sets.
struct WasapiDevice::Device {
    explicit Device(milliseconds buffer) : buffer(buffer), wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~Device()
    {
        if (client) {
            client->Stop();
            client->Reset();
        }
        clock.reset();
        render.reset();
        client.reset();
        if (com) {
            CoUninitialize();
        }
        if (wake != nullptr) {
            CloseHandle(wake);
        }
    }

    bool Open();
    bool Write(std::int64_t frames, const Renderer* render);

    const milliseconds buffer;
    const HANDLE wake;
    State state = State::Opening;
    bool com = false;
    Com<IAudioClient> client;
    Com<IAudioRenderClient> render;
    Com<IAudioClock> clock;
    UINT32 bufferFrames = 0;
    UINT64 clockFrequency = 0;
    std::int64_t written = 0;
    // The first frame not yet played, at the last report.
    std::int64_t playing = 0;
};

bool WasapiDevice::Device::Open()
{
    // The multithreaded apartment: this thread runs no message loop, which a
    // single-threaded one needs. It alone uses the device's objects.
    com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    IMMDeviceEnumerator* enumeratorObject = nullptr;
    if (!com || wake == nullptr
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
    if (FAILED(
            device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&clientObject)))) {
        return false;
    }
    client = Take(clientObject);
    // The clicks' own format; the system converts it to the device's mix
    // format where that differs.
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = kDeviceChannels;
    format.nSamplesPerSec = kDeviceRate;
    format.wBitsPerSample = 32;
    format.nBlockAlign = kDeviceChannels * sizeof(float);
    format.nAvgBytesPerSec = kDeviceRate * format.nBlockAlign;
    const REFERENCE_TIME bufferDuration = std::chrono::duration_cast<std::chrono::nanoseconds>(buffer).count() / 100;
    if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                  AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                  bufferDuration, 0, &format, nullptr))
        || FAILED(client->GetBufferSize(&bufferFrames))) {
        return false;
    }
    IAudioRenderClient* renderObject = nullptr;
    IAudioClock* clockObject = nullptr;
    if (FAILED(client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&renderObject)))) {
        return false;
    }
    render = Take(renderObject);
    if (FAILED(client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clockObject)))) {
        return false;
    }
    clock = Take(clockObject);
    // The stream starts with silence in its buffer, so that it never runs dry,
    // and as its first frames may go by unheard (wine's do).
    return SUCCEEDED(clock->GetFrequency(&clockFrequency)) && clockFrequency > 0 && Write(FramesOf(kKeepAhead), nullptr)
           && SUCCEEDED(client->Start());
}

bool WasapiDevice::Device::Write(std::int64_t frames, const Renderer* render)
{
    BYTE* data = nullptr;
    if (FAILED(this->render->GetBuffer(static_cast<UINT32>(frames), &data))) {
        return false;
    }
    if (render != nullptr) {
        (*render)(reinterpret_cast<float*>(data), written, static_cast<std::size_t>(frames));
    }
    written += frames;
    return SUCCEEDED(
        this->render->ReleaseBuffer(static_cast<UINT32>(frames), render == nullptr ? AUDCLNT_BUFFERFLAGS_SILENT : 0));
}

WasapiDevice::WasapiDevice(milliseconds buffer) : device_(std::make_unique<Device>(buffer)) {}

WasapiDevice::~WasapiDevice() = default;

SoundDevice::State WasapiDevice::Opened()
{
    if (device_->state == State::Opening) {
        device_->state = device_->Open() ? State::Open : State::Failed;
    }
    return device_->state;
}

std::optional<SoundDevice::Report> WasapiDevice::LatestReport()
{
    UINT32 padding = 0;
    UINT64 position = 0;
    UINT64 positionTime = 0;
    if (device_->state != State::Open || FAILED(device_->client->GetCurrentPadding(&padding))
        || FAILED(device_->clock->GetPosition(&position, &positionTime))) {
        device_->state = State::Failed;
        return std::nullopt;
    }
    device_->playing = device_->written - static_cast<std::int64_t>(padding);
    // The frame heard when the device's clock was read.
    return Report{FromPerformanceCounter(positionTime),
                  static_cast<double>(position) * kDeviceRate / static_cast<double>(device_->clockFrequency)};
}

std::int64_t WasapiDevice::Soonest(TimePoint) const
{
    // Frames before this go out of the buffer before they could be written.
    return device_->playing + FramesOf(kKeepAhead);
}

std::int64_t WasapiDevice::Reach(TimePoint) const
{
    return device_->playing + static_cast<std::int64_t>(device_->bufferFrames);
}

bool WasapiDevice::Write(std::int64_t, std::size_t count, const Renderer& render)
{
    return device_->Write(static_cast<std::int64_t>(count), &render);
}

void WasapiDevice::Wait(TimePoint until, bool)
{
    const auto left = std::chrono::ceil<milliseconds>(until - steady_clock::now());
    if (left.count() > 0) {
        WaitForSingleObject(device_->wake, static_cast<DWORD>(left.count()));
    }
}

void WasapiDevice::Wake() { SetEvent(device_->wake); }

}
