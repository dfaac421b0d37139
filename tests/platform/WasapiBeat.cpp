// The Windows half of the test that listens to WasapiSoundService; the Linux
// half, wasapi-listen, records the sound server wine plays to.
//   wasapi_beat play LOW.wav HIGH.wav
//       Beats every 200 ms with the pattern 001, each beat handed over the
//       lookahead ahead as the beat timer does, and stops 50 ms after beat
//       15 was heard; then stays 500 ms, for anything heard after STOP. The
//       first beat comes 200 ms after START: wine takes some 70 ms to open
//       its device the first time, and a beat it cannot reach is silent.
//   wasapi_beat check RECORDING LOW.wav HIGH.wav
//       Finds the clicks in a float32 stereo recording of that and checks
//       them: low, low, high from the first beat to the 15th, each exactly
//       one interval of frames after the one before, nothing after.
#include "ClickAnalysis.h"
#include "ClickFile.h"
#include "WasapiSoundService.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::kDeviceChannels;
using platform::kDeviceRate;
using std::chrono::steady_clock;

constexpr auto kInterval = 200ms;
constexpr std::int64_t kBeatsBeforeStop = 15;
constexpr std::size_t kIntervalFrames = kInterval.count() * kDeviceRate / 1000;

int Play(const std::string& low, const std::string& high)
{
    platform::WasapiSoundService service;
    std::optional<std::int64_t> inProgress;
    service.SetBeatSource([&] { return inProgress; });
    service.BeatStarted(steady_clock::now(), kInterval);
    bool audible = false;
    std::int64_t next = 1;
    while (steady_clock::now() < service.HeardAt(kBeatsBeforeStop) + 50ms) {
        while (steady_clock::now() >= service.HeardAt(next) - platform::WasapiSoundService::Lookahead()) {
            inProgress = next;
            service.PlaySoundAsync(next % 3 == 0 ? high : low);
            inProgress.reset();
            ++next;
        }
        audible = audible || service.Audible();
        std::this_thread::sleep_for(1ms);
    }
    service.BeatStopped();
    std::this_thread::sleep_for(500ms);
    if (!audible) {
        std::fprintf(stderr, "wasapi_beat: the stream never played\n");
        return 1;
    }
    return 0;
}

std::vector<float> ReadRecording(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

int Check(const char* recordingPath, const std::string& low, const std::string& high)
{
    const auto lowClick = platform::LoadClick(low);
    const auto highClick = platform::LoadClick(high);
    if (!lowClick || !highClick) {
        std::fprintf(stderr, "wasapi_beat: cannot read the click files\n");
        return 2;
    }
    // wine passes the stream to the sound server as it is, in the sink's own
    // format: each click is found by all of its samples, to the bit.
    const std::vector<bench::Onset> onsets =
        bench::FindCutClicks(ReadRecording(recordingPath), {*lowClick, *highClick}, SIZE_MAX, 0.0f, kDeviceChannels);
    std::string heard;
    bool onGrid = true;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        heard += onsets[i].kind == 0 ? 'L' : 'H';
        if (i > 0 && onsets[i].frame - onsets[i - 1].frame != kIntervalFrames) {
            std::fprintf(stderr, "click %zu: %zu frames after the one before, not %zu\n", i,
                         onsets[i].frame - onsets[i - 1].frame, kIntervalFrames);
            onGrid = false;
        }
    }
    std::string expected;
    for (std::int64_t beat = 1; beat <= kBeatsBeforeStop; ++beat) {
        expected += beat % 3 == 0 ? 'H' : 'L';
    }
    std::printf("heard %s\n", heard.c_str());
    if (heard != expected) {
        std::fprintf(stderr, "wasapi_beat: heard %s, not %s\n", heard.c_str(), expected.c_str());
        return 1;
    }
    return onGrid ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "play" && argc == 4) {
        return Play(argv[2], argv[3]);
    }
    if (command == "check" && argc == 5) {
        return Check(argv[2], argv[3], argv[4]);
    }
    std::fprintf(stderr, "usage: wasapi_beat play LOW.wav HIGH.wav | check RECORDING LOW.wav HIGH.wav\n");
    return 2;
}
