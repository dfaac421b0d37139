// Writes the two click sounds, metro0.wav (low) and metro1.wav (high), into
// the folder given as the only argument: 48 kHz, 16-bit PCM, mono.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
// At full scale that is a peak sample of about 23196 out of 32767.
constexpr double kPeak = 0.7079; // -3 dBFS: loud, with headroom against clipping
constexpr double kSeconds = 0.035;
constexpr double kAttackSeconds = 0.001;
constexpr double kDecaySeconds = 0.006;
// Ends the tail on exactly zero rather than a small step.
constexpr double kFadeSeconds = 0.005;

std::vector<std::int16_t> MakeClick(double frequency)
{
    // 0.035 s at 48 kHz gives 1680 frames, each one sample since the file is mono.
    const int frames = static_cast<int>(kSeconds * kRate);
    std::vector<double> wave(frames);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The attack ramps up over the first 48 frames; the fade ramps down over the last 240.
        const double attack = std::min(1.0, t / kAttackSeconds);
        const double fade = std::min(1.0, (kSeconds - t) / kFadeSeconds);
        // The decay falls to 1/e by 6 ms and to about 0.003 at the end.
        wave[i] = attack * fade * std::exp(-t / kDecaySeconds) * std::sin(2.0 * std::numbers::pi * frequency * t);
    }
    // The largest magnitude sets the scale, so the loudest sample of either pitch lands on kPeak.
    double loudest = 0.0;
    for (double value : wave) {
        loudest = std::max(loudest, std::abs(value));
    }
    std::vector<std::int16_t> samples;
    samples.reserve(wave.size());
    for (double value : wave) {
        // Since each scaled value lies within ±kPeak, the rounded result stays within ±23196 and
        // fits int16.
        samples.push_back(static_cast<std::int16_t>(std::lround(value / loudest * kPeak * 32767.0)));
    }
    return samples;
}

// Appends the lowest bytes of value, least significant first, as the WAV header and samples need.
void PutLittleEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

bool WriteWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples)
{
    constexpr int kChannels = 1;
    constexpr int kBytesPerSample = 2;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * kBytesPerSample);
    std::string wav = "RIFF";
    // The RIFF size counts everything after this field: 36 header bytes plus the data, 3396 for
    // 1680 samples.
    PutLittleEndian(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    PutLittleEndian(wav, 16, 4); // fmt chunk size
    PutLittleEndian(wav, 1, 2); // PCM
    PutLittleEndian(wav, kChannels, 2);
    PutLittleEndian(wav, kRate, 4);
    PutLittleEndian(wav, kRate * kChannels * kBytesPerSample, 4); // bytes per second
    PutLittleEndian(wav, kChannels * kBytesPerSample, 2); // bytes per frame
    PutLittleEndian(wav, 8 * kBytesPerSample, 2);
    wav += "data";
    PutLittleEndian(wav, dataBytes, 4);
    for (std::int16_t sample : samples) {
        // The unsigned cast keeps the two's-complement bits, so -1 becomes 0xFFFF and is written
        // FF FF.
        PutLittleEndian(wav, static_cast<std::uint16_t>(sample), 2);
    }
    std::ofstream file(path, std::ios::binary);
    file.write(wav.data(), static_cast<std::streamsize>(wav.size()));
    return static_cast<bool>(file.flush());
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_clicks FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // An octave apart, so the two are told apart at once.
    const struct {
        const char* name;
        double frequency;
    } clicks[] = {{"metro0.wav", 880.0}, {"metro1.wav", 1760.0}};
    for (const auto& click : clicks) {
        // Stops at the first file that fails; exit code 1, against 2 for bad usage.
        if (!WriteWav(folder / click.name, MakeClick(click.frequency))) {
            std::cerr << "make_clicks: cannot write " << (folder / click.name).string() << '\n';
            return 1;
        }
    }
    return 0;
}
