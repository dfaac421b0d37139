#include "ClickFile.h"

#include "FileService.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string_view>

namespace platform {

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
        const auto value = static_cast<float>(kAmplitude * std::exp(-t / kDecaySeconds)
                                              * std::sin(2.0 * std::numbers::pi * kFrequency * t));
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

std::optional<std::vector<float>> LoadClick(const std::string& fileName, std::size_t maxFrames)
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
    // which would convert to a click that is not whole device frames. Of a
    // long file only the part that will be heard is converted, with room for
    // the resampler to see past its end, so the frames kept come out as they
    // would from the whole file.
    constexpr std::uint64_t kResamplerRoom = 256;
    const std::uint64_t framesHeard =
        maxFrames >= std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(kMaxClickRate)
            ? std::numeric_limits<std::uint64_t>::max()
            : maxFrames * static_cast<std::uint64_t>(wavFormat.freq) / kDeviceRate + kResamplerRoom;
    const auto wholeBytes =
        static_cast<Uint32>(std::min<std::uint64_t>(wavBytes / frameBytes, framesHeard) * frameBytes);
    // SDL_AudioCVT rather than SDL_AudioStream: in SDL 2.26 the stream's
    // flush drops the last few hundred frames when it resamples.
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, wavFormat.format, wavFormat.channels, wavFormat.freq, AUDIO_F32SYS, kDeviceChannels,
                          kDeviceRate)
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
    const std::size_t converted = static_cast<std::size_t>(cvt.len_cvt) / sizeof(float);
    if (maxFrames >= converted / kDeviceChannels) {
        samples.resize(converted);
        return samples;
    }
    // A copy of the part heard: the click is kept while it waits and plays, its work space is not.
    return std::vector<float>(samples.begin(),
                              samples.begin() + static_cast<std::ptrdiff_t>(maxFrames * kDeviceChannels));
}

}
