#include "SdlSoundService.h"

#include "FileService.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string_view>
#include <type_traits>

namespace platform {

static_assert(std::is_same_v<SDL_AudioDeviceID, std::uint32_t>);

namespace {

using std::chrono::steady_clock;

// SDL asks PulseAudio to buffer a single block and calls back only once that
// block has drained, so a callback a few milliseconds late on a busy machine
// lets the sound run dry. A buffer of 60 ms takes such delays; the clicks'
// onsets do not depend on it. One who set their own buffer keeps it.
constexpr const char* kPulseBufferVariable = "PULSE_LATENCY_MSEC";
constexpr const char* kPulseBufferMilliseconds = "60";

// The naive build starts each click at the next block after the play call,
// as a player without scheduling does; the benchmark compares the two.
constexpr bool kNaiveClicks = METRONOME_NAIVE_CLICKS != 0;

// After the last click's end: the device's and the sound server's buffers,
// which play on after the callback has rendered it.
constexpr std::chrono::milliseconds kDrainTail{100};

// Failing to open can take a tenth of a second (SDL tries every driver), on
// the UI thread: not on every beat while the sound server is away.
constexpr std::chrono::seconds kReopenAfter{2};

void SDLCALL Feed(void* mixer, Uint8* stream, int length)
{
    const auto frames = static_cast<std::size_t>(length) / (sizeof(float) * kDeviceChannels);
    static_cast<ClickMixer*>(mixer)->Render(reinterpret_cast<float*>(stream), frames, steady_clock::now());
}

}

std::vector<float> MakeDefaultClick()
{
    // A 30 ms decaying 1320 Hz tone, between the pitches of the two clicks.
    constexpr double kFrequency = 1320.0;
    constexpr double kDecaySeconds = 0.005;
    constexpr double kAmplitude = 0.5;
    constexpr int kFrames = kDeviceRate * 30 / 1000;
    std::vector<float> samples;
    samples.reserve(kFrames * kDeviceChannels);
    for (int frame = 0; frame < kFrames; ++frame) {
        const double t = static_cast<double>(frame) / kDeviceRate;
        const auto value = static_cast<float>(
            kAmplitude * std::exp(-t / kDecaySeconds) * std::sin(2.0 * std::numbers::pi * kFrequency * t));
        samples.insert(samples.end(), kDeviceChannels, value);
    }
    return samples;
}

namespace {

bool IsRiffWave(std::string_view file)
{
    return file.size() >= 12 && file.substr(0, 4) == "RIFF" && file.substr(8, 4) == "WAVE";
}

// SDL allocates each chunk at the size its header claims, 4 GiB for a lying
// header in a file of a few bytes. Cutting every claim down to the bytes that
// follow keeps what SDL allocates within the size of the file.
void ClampChunkSizes(std::string& wav)
{
    constexpr std::size_t kChunkHeaderBytes = 8;
    std::size_t offset = 12; // past "RIFF", its size and "WAVE"
    while (offset + kChunkHeaderBytes <= wav.size()) {
        auto* size = reinterpret_cast<unsigned char*>(&wav[offset + 4]);
        const std::size_t claimed = size[0] | size[1] << 8 | size[2] << 16 | std::uint32_t{size[3]} << 24;
        const std::size_t present = wav.size() - offset - kChunkHeaderBytes;
        if (claimed > present) {
            for (int i = 0; i < 4; ++i) {
                size[i] = static_cast<unsigned char>(present >> (8 * i));
            }
            return;
        }
        offset += kChunkHeaderBytes + claimed + (claimed & 1); // chunks start on even offsets
    }
}

}

std::optional<std::vector<float>> LoadClick(const std::string& fileName)
{
    // Read here rather than by SDL, which would open a FIFO and wait on it and
    // read a file of any size; one more byte than allowed tells a file too large.
    std::optional<std::string> file = ReadRegularFile(fileName, kMaxClickFileBytes + 1);
    // SDL also takes a file that starts at "WAVE"; where its chunks start is one more guess to get right.
    if (!file || file->size() > kMaxClickFileBytes || !IsRiffWave(*file)) {
        return std::nullopt;
    }
    ClampChunkSizes(*file);
    SDL_AudioSpec wavFormat;
    Uint8* wav = nullptr;
    Uint32 wavBytes = 0;
    if (SDL_LoadWAV_RW(SDL_RWFromConstMem(file->data(), static_cast<int>(file->size())), 1, &wavFormat, &wav, &wavBytes)
        == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<Uint8, decltype(&SDL_FreeWAV)> wavOwner(wav, SDL_FreeWAV);
    // The conversion below grows with the length at the device rate, which a
    // tiny sample rate in a small file can make enormous.
    const std::uint64_t frameBytes = std::uint64_t{SDL_AUDIO_BITSIZE(wavFormat.format) / 8u} * wavFormat.channels;
    if (frameBytes == 0 || wavFormat.freq <= 0 || wavFormat.freq > kMaxClickRate
        || wavBytes / frameBytes > static_cast<std::uint64_t>(wavFormat.freq) * kMaxClickSeconds) {
        return std::nullopt;
    }
    // SDL passes on a last partial frame when the header's block size is wrong,
    // which would convert to a click that is not whole device frames.
    const auto wholeBytes = static_cast<Uint32>(wavBytes - wavBytes % frameBytes);
    // SDL_AudioCVT rather than SDL_AudioStream: in SDL 2.26 the stream's
    // flush drops the last few hundred frames when it resamples.
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, wavFormat.format, wavFormat.channels, wavFormat.freq, AUDIO_F32SYS, kDeviceChannels, kDeviceRate)
        < 0) {
        return std::nullopt;
    }
    cvt.len = static_cast<int>(wholeBytes);
    const std::size_t workBytes = static_cast<std::size_t>(cvt.len) * static_cast<std::size_t>(cvt.len_mult);
    std::vector<float> samples((workBytes + sizeof(float) - 1) / sizeof(float));
    cvt.buf = reinterpret_cast<Uint8*>(samples.data());
    std::copy_n(wav, wholeBytes, cvt.buf);
    if (SDL_ConvertAudio(&cvt) != 0) {
        return std::nullopt;
    }
    samples.resize(static_cast<std::size_t>(cvt.len_cvt) / sizeof(float));
    return samples;
}

SdlSoundService::SdlSoundService(BeatTimeSource beatTime) : beatTime_(std::move(beatTime))
{
    // Otherwise SDL turns SIGINT and SIGTERM into events that nobody reads,
    // and the program no longer ends on kill.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    setenv(kPulseBufferVariable, kPulseBufferMilliseconds, 0);
    closeTimer_.setSingleShot(true);
    QObject::connect(&closeTimer_, &QTimer::timeout, [this] { Close(); });
}

SdlSoundService::~SdlSoundService()
{
    Close();
}

bool SdlSoundService::Open()
{
    const TimePoint now = steady_clock::now();
    if (now < nextOpening_) {
        return false;
    }
    nextOpening_ = now + kReopenAfter;
    // The audio subsystem lives only as long as the device: a sound server
    // that went away is found again by a fresh start, and a closed subsystem
    // keeps no thread of its own awake.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return false;
    }
    mixer_ = std::make_unique<ClickMixer>(kDeviceChannels, kDeviceRate);
    SDL_AudioSpec wanted{};
    wanted.freq = kDeviceRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = kDeviceChannels;
    wanted.samples = kDeviceFrames;
    wanted.callback = Feed;
    wanted.userdata = mixer_.get();
    // No changes allowed: SDL converts to what the hardware takes, so the
    // mixer and the loaded clicks share one fixed format.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device_ == 0) {
        mixer_.reset();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    nextOpening_ = {};
    return true;
}

void SdlSoundService::Close()
{
    closeTimer_.stop();
    if (device_ == 0) {
        return;
    }
    // Stops the callback before the mixer it reads goes away.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    mixer_.reset();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlSoundService::Audible() const
{
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED;
}

void SdlSoundService::SetBeatRunning(bool running)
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

void SdlSoundService::PlaySoundAsync(const std::string& fileName)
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
    const TimePoint onset = kNaiveClicks ? TimePoint{} : due.value_or(now) + kOutputLatency;
    const auto frames = static_cast<double>(click.size() / kDeviceChannels);
    quietAt_ = std::max(quietAt_, std::max(onset, now) + std::chrono::duration_cast<steady_clock::duration>(
                                                            std::chrono::duration<double>(frames / kDeviceRate)));
    mixer_->Play(std::move(click), onset);
}

}
