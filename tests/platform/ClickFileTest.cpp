/*
 * Tests the click loader against WAV files written on the spot. Each sample encoding must load as
 * float stereo within one quantisation step, and other rates must be resampled to the device rate
 * without mixing channels. Files that are empty, malformed, too long, too large or not regular
 * files must load nothing within a second. Damaged files with a usable header must give exactly
 * their whole frames. Most hostile inputs are made by editing header bytes of a good 16-bit mono
 * sine file or cutting it short; others are stored fuzzer findings copied in by name.
 */
#include "ClickFile.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

enum class Encoding { U8, S16, S24, F32 };

// Appends the lowest 'bytes' bytes of value, least significant first. A negative sample cast to
// unsigned keeps its two's complement low bytes, which is what the signed encodings need.
void PutLittleEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// Writes interleaved samples in [-1, 1] as a WAV file of the given encoding.
void WriteWav(const fs::path& path, Encoding encoding, int channels, int rate, const std::vector<double>& samples)
{
    const int bytesPerSample = encoding == Encoding::U8    ? 1
                               : encoding == Encoding::S16 ? 2
                               : encoding == Encoding::S24 ? 3
                                                           : 4;
    std::string data;
    for (const double value : samples) {
        switch (encoding) {
        case Encoding::U8:
            // Unsigned 8-bit is offset by 128, so 0 writes 128 and -1 writes 1; the signed
            // encodings scale by their largest positive value.
            PutLittleEndian(data, static_cast<std::uint32_t>(std::lround(128.0 + value * 127.0)), 1);
            break;
        case Encoding::S16:
            PutLittleEndian(data, static_cast<std::uint32_t>(std::lround(value * 32767.0)), 2);
            break;
        case Encoding::S24:
            PutLittleEndian(data, static_cast<std::uint32_t>(std::lround(value * 8388607.0)), 3);
            break;
        case Encoding::F32:
            PutLittleEndian(data, std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
            break;
        }
    }
    // The header is 44 bytes. The RIFF size counts the 36 header bytes after it plus the data, the
    // fmt chunk is 16 bytes, and one data chunk holds every sample.
    std::string wav = "RIFF";
    PutLittleEndian(wav, static_cast<std::uint32_t>(36 + data.size()), 4);
    wav += "WAVEfmt ";
    PutLittleEndian(wav, 16, 4);
    PutLittleEndian(wav, encoding == Encoding::F32 ? 3 : 1, 2); // IEEE float or PCM
    PutLittleEndian(wav, static_cast<std::uint32_t>(channels), 2);
    PutLittleEndian(wav, static_cast<std::uint32_t>(rate), 4);
    // Byte rate and block align follow from the sample size: 16-bit stereo at 48000 Hz gives
    // 192000 and 4.
    PutLittleEndian(wav, static_cast<std::uint32_t>(rate * channels * bytesPerSample), 4);
    PutLittleEndian(wav, static_cast<std::uint32_t>(channels * bytesPerSample), 2);
    PutLittleEndian(wav, static_cast<std::uint32_t>(8 * bytesPerSample), 2);
    wav += "data";
    PutLittleEndian(wav, static_cast<std::uint32_t>(data.size()), 4);
    std::ofstream(path, std::ios::binary) << wav << data;
}

std::vector<double> Sine(int frames, int rate, double frequency, double amplitude)
{
    std::vector<double> samples(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // Sample i is amplitude times sin(2 pi f i / rate), so 1000 Hz at a 48000 Hz rate repeats
        // every 48 frames.
        samples[static_cast<std::size_t>(i)] = amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate);
    }
    return samples;
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

class ClickFileTest : public testing::Test {
protected:
    TemporaryFolder temporary_;
    // This is a reference to the folder's path, so temporary_ must stay declared first so that it
    // is constructed before this binds.
    const fs::path& folder_ = temporary_.path();
};

TEST_F(ClickFileTest, LoadsEachSampleEncodingToFloatStereoUnchanged)
{
    const struct {
        Encoding encoding;
        double tolerance;
    } cases[] = {
        {Encoding::U8, 1.0 / 127},
        {Encoding::S16, 1.0 / 32767},
        {Encoding::S24, 1.0 / 8388607},
        {Encoding::F32, 1e-7},
    };
    // 480 frames of a 1 kHz sine at half scale, written mono at the device rate so no resampling
    // blurs the comparison.
    const std::vector<double> sine = Sine(480, kDeviceRate, 1000.0, 0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        const fs::path file = folder_ / "mono.wav";
        WriteWav(file, c.encoding, 1, kDeviceRate, sine);

        const std::optional<std::vector<float>> click = LoadClick(file.string());

        ASSERT_TRUE(click);
        // A mono file loads as two equal channels, so the length doubles and each right sample
        // must match its left.
        ASSERT_EQ(click->size(), sine.size() * kDeviceChannels);
        for (std::size_t i = 0; i < sine.size(); ++i) {
            // Each tolerance is one step of its encoding's scale, the most that rounding on
            // writing can move a sample.
            ASSERT_NEAR((*click)[2 * i], sine[i], c.tolerance) << "frame " << i;
            ASSERT_EQ((*click)[2 * i + 1], (*click)[2 * i]) << "frame " << i;
        }
    }
}

TEST_F(ClickFileTest, ResamplesToTheDeviceRateKeepingChannelsApart)
{
    constexpr int kRate = 24000;
    // 2400 frames at 24 kHz make 100 ms, which must come out as a tenth of a second at the device
    // rate, with the sine on the left only.
    const std::vector<double> left = Sine(kRate / 10, kRate, 500.0, 0.5);
    std::vector<double> interleaved;
    for (const double value : left) {
        interleaved.insert(interleaved.end(), {value, 0.0});
    }
    const fs::path file = folder_ / "stereo24k.wav";
    WriteWav(file, Encoding::S16, 2, kRate, interleaved);

    const std::optional<std::vector<float>> click = LoadClick(file.string());

    ASSERT_TRUE(click);
    const std::size_t frames = click->size() / kDeviceChannels;
    EXPECT_EQ(frames, std::size_t{kDeviceRate / 10});
    float leftPeak = 0.0f;
    float rightPeak = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        leftPeak = std::max(leftPeak, std::abs((*click)[2 * i]));
        rightPeak = std::max(rightPeak, std::abs((*click)[2 * i + 1]));
    }
    EXPECT_NEAR(leftPeak, 0.5, 0.02);
    // A right channel near silence shows that resampling did not leak the left channel into the
    // right.
    EXPECT_LT(rightPeak, 0.01);
}

// Whatever may be left in the working folder as a click file: each loads soon
// and gives either a click or nothing (the default click plays then); none
// blocks the UI thread. The click fuzzer bounds the memory of these files.
struct HostileClick {
    const char* name;
    std::function<void(const fs::path&)> make;
};

void ExpectLoadsSoon(const fs::path& file, const std::function<void(const std::optional<std::vector<float>>&)>& check)
{
    // The load itself is timed, so a loader that waits on a FIFO or keeps reading an endless
    // device fails the one-second limit.
    const auto start = std::chrono::steady_clock::now();
    const std::optional<std::vector<float>> click = LoadClick(file.string());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    check(click);
}

std::function<void(const fs::path&)> Bytes(const std::string& bytes)
{
    return [bytes](const fs::path& file) { std::ofstream(file, std::ios::binary) << bytes; };
}

std::function<void(const fs::path&)> FuzzerFinding(const char* name)
{
    // Copies a stored input found by the click fuzzer into the test folder under the case's name.
    return [name](const fs::path& file) { fs::copy_file(fs::path(FUZZ_REGRESSIONS_DIR) / name, file); };
}

std::string WavBytes(const fs::path& folder, Encoding encoding, int channels, int rate,
                     const std::vector<double>& samples)
{
    // The bytes go through a real file, so they are exactly what WriteWav writes. The file is then
    // removed so it is never taken for a click.
    const fs::path file = folder / "source.wav";
    WriteWav(file, encoding, channels, rate, samples);
    const std::string bytes = ReadBytes(file);
    fs::remove(file);
    return bytes;
}

TEST_F(ClickFileTest, FilesThatCannotBePlayedLoadNothing)
{
    const std::string goodBytes = WavBytes(folder_, Encoding::S16, 1, kDeviceRate, Sine(480, kDeviceRate, 1000.0, 0.5));
    // The offsets follow the header that WriteWav lays out: format tag at byte 20, channel count
    // at 22, sample rate at 24 and data size at 40.
    std::string unknownEncoding = goodBytes;
    unknownEncoding[20] = 0x55; // format tag of MPEG layer 3
    std::string noChannels = goodBytes;
    noChannels[22] = 0;
    const auto withRate = [&](std::uint32_t rate) {
        std::string bytes = goodBytes;
        for (int i = 0; i < 4; ++i)
            bytes[24 + i] = static_cast<char>(rate >> (8 * i));
        return bytes;
    };

    // Two cases step just past a limit: one 8 kHz frame beyond ten seconds, and 2 Mi 16-bit
    // samples, 4 MiB of data that the header pushes over 4 MiB. The missing case makes no file at
    // all; the folder, FIFO and device cases are not regular files.
    const HostileClick cases[] = {
        {"missing.wav", [](const fs::path&) {}},
        {"empty.wav", Bytes("")},
        {"text.wav", Bytes("this is not a sound\n")},
        {"cut-in-header.wav", Bytes(goodBytes.substr(0, 30))},
        {"unknown-encoding.wav", Bytes(unknownEncoding)},
        {"no-channels.wav", Bytes(noChannels)},
        {"longer-than-10-s.wav", Bytes(WavBytes(folder_, Encoding::U8, 1, 8000, std::vector<double>(8000 * 10 + 1)))},
        {"tiny-sample-rate.wav", Bytes(withRate(40))}, // 480 frames: 12 s, 576000 frames at the device rate
        {"above-384-kHz.wav", Bytes(withRate(384001))},
        {"huge-sample-rate.wav", FuzzerFinding("click-huge-sample-rate.wav")},
        {"larger-than-4-MiB.wav",
         Bytes(WavBytes(folder_, Encoding::S16, 2, kDeviceRate, std::vector<double>(2 << 20)))},
        {"1-GiB.wav",
         [&](const fs::path& file) {
             Bytes(goodBytes)(file);
             // The header still claims 960 data bytes, and the rest of the gigabyte is appended
             // zeros, so the file is far past any size limit even though its header reads well.
             fs::resize_file(file, std::uintmax_t{1} << 30);
         }},
        {"folder.wav", [](const fs::path& file) { fs::create_directory(file); }},
#ifndef _WIN32
        {"fifo.wav", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        {"endless-device.wav", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
#endif
        {"wave-without-riff.wav", FuzzerFinding("click-wave-without-riff.wav")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder_ / c.name;
        c.make(file);
        // Each case must load nothing, which leaves the default click to play.
        ExpectLoadsSoon(file, [](const auto& click) { EXPECT_FALSE(click); });
    }
}

TEST_F(ClickFileTest, DamagedFilesPlayTheWholeFramesTheyHold)
{
    const std::string goodBytes = WavBytes(folder_, Encoding::S16, 1, kDeviceRate, Sine(480, kDeviceRate, 1000.0, 0.5));
    std::string lyingSize = goodBytes; // the data chunk claims almost 4 GiB
    // Only 960 data bytes follow the claim, so the expected 480 frames are all the file really
    // holds.
    lyingSize[40] = lyingSize[41] = lyingSize[42] = lyingSize[43] = '\xF0';
    // The good file is a 44-byte header and 960 data bytes. Cutting 101 bytes leaves 859, whose
    // 429 whole two-byte frames load while the odd byte is dropped. 3840 frames at 384 kHz last 10
    // ms, the same 480 frames as the whole file.
    const struct {
        HostileClick file;
        std::size_t frames;
    } cases[] = {
        {{"whole.wav", Bytes(goodBytes)}, 480},
        {{"at-384-kHz.wav", Bytes(WavBytes(folder_, Encoding::S16, 1, 384000, std::vector<double>(3840)))}, 480},
        {{"cut-in-a-frame.wav", Bytes(goodBytes.substr(0, goodBytes.size() - 101))}, 429},
        {{"lying-data-size.wav", Bytes(lyingSize)}, 480},
        {{"lying-8-bit-data-size.wav", FuzzerFinding("click-lying-data-size.wav")}, 240},
        // Eight channels, but a header that says two bytes a frame.
        {{"partial-last-frame.wav", FuzzerFinding("click-partial-frame.wav")}, 9},
    };
    for (const auto& [file, frames] : cases) {
        SCOPED_TRACE(file.name);
        const fs::path path = folder_ / file.name;
        file.make(path);
        ExpectLoadsSoon(path, [frames = frames](const auto& click) {
            ASSERT_TRUE(click);
            EXPECT_EQ(click->size(), frames * kDeviceChannels);
        });
    }
}

}
}
