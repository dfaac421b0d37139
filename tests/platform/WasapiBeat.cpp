// The Windows half of the test that listens to WasapiSoundService; the Linux
// half, wasapi-listen, records the sound server wine plays to.
//   wasapi_beat play LOW.wav HIGH.wav BEATS [STALL_BEFORE STALL_MS]
//       Beats every 200 ms with the pattern 001, each beat handed over the
//       lookahead ahead as the beat timer does, and stops 120 ms after beat
//       BEATS was heard by the device's clock; then stays 500 ms, for
//       anything heard after STOP. wine's clock follows what the sound
//       server has played, though wine keeps up to 300 ms there (see
//       wasapi-listen): STOP comes after the click of beat BEATS has
//       sounded, and well before the next.
//       The first beat comes 200 ms after START: wine takes some 70 ms to
//       open its device the first time, and a beat it cannot reach is silent.
//       Before handing over beat STALL_BEFORE the caller stalls STALL_MS.
//   wasapi_beat check RECORDING UNDERRUNS LOW.wav HIGH.wav BEATS [LEAST_LOST MOST_LOST]
//       Finds the clicks in a float32 stereo recording of that and checks
//       them: from the first beat to beat BEATS, each on a whole number of
//       intervals of frames after the first, and the click of its place in
//       the pattern (low, low, high); so many beats lost between (none
//       unless said); nothing after. UNDERRUNS: how often the sound server
//       ran out of wine's stream meanwhile, by its log; it then plays
//       silence that wine's clock does not count. Each excuses one click
//       heard later than its place by less than an interval, from which
//       the later clicks keep the grid, or one more click lost.
//   wasapi_beat outside LOW.wav
//       Outside a beat, plays a file that cannot be played, then, 50 ms
//       after the stream plays, LOW, and waits for the stream to end once
//       they have been heard; then stays 500 ms.
//   wasapi_beat check-outside RECORDING UNDERRUNS LOW.wav
//       Checks a recording of that: the default click, then LOW, whole;
//       each underrun excuses one of them missing.
//   wasapi_beat resumed RECORDING UNDERRUNS LOW.wav HIGH.wav
//       Checks a recording that starts while the beat runs (the sound server
//       having come back): at least five clicks, whole intervals apart, each
//       the click of its place in the pattern; underruns as for check.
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
constexpr std::size_t kIntervalFrames = kInterval.count() * kDeviceRate / 1000;

char ClickOf(std::int64_t beat) { return beat % 3 == 0 ? 'H' : 'L'; }

int Play(const std::string& low, const std::string& high, std::int64_t beats, std::int64_t stallBefore,
         std::chrono::milliseconds stall)
{
    platform::WasapiSoundService service;
    service.BeatStarted(steady_clock::now(), kInterval);
    bool audible = false;
    std::int64_t next = 1;
    while (steady_clock::now() < service.HeardAt(beats) + 120ms) {
        while (steady_clock::now() >= service.HeardAt(next) - service.Lookahead()) {
            if (next == stallBefore) {
                std::this_thread::sleep_for(stall);
            }
            service.PlaySoundAsync(ClickOf(next) == 'H' ? high : low, next);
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

// Waits until the service is audible or not, for five seconds at most.
bool WaitUntilAudible(const platform::WasapiSoundService& service, bool audible)
{
    const auto limit = steady_clock::now() + 5s;
    while (service.Audible() != audible && steady_clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
    }
    return service.Audible() == audible;
}

int Outside(const std::string& low)
{
    platform::WasapiSoundService service;
    service.PlaySoundAsync(low + ".missing", std::nullopt);
    // Clicks handed over before the stream plays start together, the later cutting off the earlier.
    if (!WaitUntilAudible(service, true)) {
        std::fprintf(stderr, "wasapi_beat: the stream never played\n");
        return 1;
    }
    std::this_thread::sleep_for(50ms);
    service.PlaySoundAsync(low, std::nullopt);
    if (!WaitUntilAudible(service, false)) {
        std::fprintf(stderr, "wasapi_beat: the stream did not end\n");
        return 1;
    }
    // For anything heard after the end; and the stream's thread, which
    // closes the device on its own, is not cut short by the program's exit.
    std::this_thread::sleep_for(500ms);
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

struct Heard {
    std::string clicks; // 'L' or 'H' for each click
    std::vector<std::size_t> beats; // each click's beat, counted from the first
    std::size_t slips = 0; // clicks that came late, excused by an underrun
};

// The clicks of a recording, each on whole intervals of frames after the
// one before, or up to 'underruns' of them later than that by less than an interval.
std::optional<Heard> Listen(const char* recordingPath, std::size_t underruns, const std::string& low,
                            const std::string& high)
{
    const auto lowClick = platform::LoadClick(low);
    const auto highClick = platform::LoadClick(high);
    if (!lowClick || !highClick) {
        std::fprintf(stderr, "wasapi_beat: cannot read the click files\n");
        return std::nullopt;
    }
    // wine passes the stream to the sound server as it is, in the sink's own
    // format: each click is found by all of its samples, to the bit.
    const std::vector<bench::Onset> onsets =
        bench::FindCutClicks(ReadRecording(recordingPath), {*lowClick, *highClick}, SIZE_MAX, 0.0f, kDeviceChannels);
    Heard heard;
    bool onGrid = true;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        const std::size_t since = i == 0 ? 0 : onsets[i].frame - onsets[i - 1].frame;
        if (since % kIntervalFrames != 0) {
            if (heard.slips < underruns) {
                ++heard.slips;
                std::printf("click %zu: %zu frames late, by an underrun\n", i, since % kIntervalFrames);
            } else {
                std::fprintf(stderr, "click %zu: %zu frames after the one before, not whole intervals of %zu\n", i,
                             since, kIntervalFrames);
                onGrid = false;
            }
        }
        heard.clicks += onsets[i].kind == 0 ? 'L' : 'H';
        heard.beats.push_back(i == 0 ? 0 : heard.beats.back() + since / kIntervalFrames);
    }
    std::printf("heard %s, %zu of them late by an underrun of %zu\n", heard.clicks.c_str(), heard.slips, underruns);
    return onGrid ? std::optional(heard) : std::nullopt;
}

int Check(const char* recordingPath, std::size_t underruns, const std::string& low, const std::string& high,
          std::int64_t beats, std::size_t leastLost, std::size_t mostLost)
{
    const std::optional<Heard> heard = Listen(recordingPath, underruns, low, high);
    if (!heard || heard->clicks.empty()) {
        return 1;
    }
    // An underrun may have taken the last beat's click, never brought one after it.
    bool placed = heard->beats.back() + 1 <= static_cast<std::size_t>(beats);
    for (std::size_t i = 0; i < heard->clicks.size(); ++i) {
        placed = placed && heard->clicks[i] == ClickOf(static_cast<std::int64_t>(heard->beats[i]) + 1);
    }
    const std::size_t lost = static_cast<std::size_t>(beats) - heard->clicks.size();
    const std::size_t excused = underruns - heard->slips;
    if (!placed || lost < leastLost || lost > mostLost + excused) {
        std::fprintf(stderr, "wasapi_beat: not beats 1 to %lld on their places, %zu to %zu lost (%zu by underruns)\n",
                     static_cast<long long>(beats), leastLost, mostLost + excused, excused);
        return 1;
    }
    return 0;
}

int CheckOutside(const char* recordingPath, std::size_t underruns, const std::string& low)
{
    const std::optional<std::vector<float>> lowClick = platform::LoadClick(low);
    if (!lowClick) {
        std::fprintf(stderr, "wasapi_beat: cannot read the click file\n");
        return 2;
    }
    std::string heard;
    for (const bench::Onset& onset :
         bench::FindCutClicks(ReadRecording(recordingPath), {platform::MakeDefaultClick(), *lowClick}, SIZE_MAX, 0.0f,
                              kDeviceChannels)) {
        heard += onset.kind == 0 ? "default " : "low ";
    }
    std::printf("heard %s(%zu underruns)\n", heard.c_str(), underruns);
    if (heard == "default low ") {
        return 0;
    }
    const bool excused = (heard == "default " || heard == "low ") ? underruns >= 1 : heard.empty() && underruns >= 2;
    return excused ? 0 : 1;
}

int Resumed(const char* recordingPath, std::size_t underruns, const std::string& low, const std::string& high)
{
    const std::optional<Heard> heard = Listen(recordingPath, underruns, low, high);
    if (!heard || heard->clicks.size() < 5) {
        std::fprintf(stderr, "wasapi_beat: the beat did not resume on a grid\n");
        return 1;
    }
    // The place in the pattern of the first click heard is not known: one of the three.
    for (std::int64_t first = 1; first <= 3; ++first) {
        bool placed = true;
        for (std::size_t i = 0; i < heard->clicks.size(); ++i) {
            placed = placed && heard->clicks[i] == ClickOf(first + static_cast<std::int64_t>(heard->beats[i]));
        }
        if (placed) {
            return 0;
        }
    }
    std::fprintf(stderr, "wasapi_beat: the clicks are not those of their places in the pattern\n");
    return 1;
}

}

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "play" && (argc == 5 || argc == 7)) {
        return Play(argv[2], argv[3], std::stoll(argv[4]), argc == 7 ? std::stoll(argv[5]) : 0,
                    std::chrono::milliseconds(argc == 7 ? std::stoll(argv[6]) : 0));
    }
    if (command == "check" && (argc == 7 || argc == 9)) {
        return Check(argv[2], std::stoul(argv[3]), argv[4], argv[5], std::stoll(argv[6]),
                     argc == 9 ? std::stoul(argv[7]) : 0, argc == 9 ? std::stoul(argv[8]) : 0);
    }
    if (command == "outside" && argc == 3) {
        return Outside(argv[2]);
    }
    if (command == "check-outside" && argc == 5) {
        return CheckOutside(argv[2], std::stoul(argv[3]), argv[4]);
    }
    if (command == "resumed" && argc == 6) {
        return Resumed(argv[2], std::stoul(argv[3]), argv[4], argv[5]);
    }
    std::fprintf(stderr, "usage: wasapi_beat play LOW.wav HIGH.wav BEATS [STALL_BEFORE STALL_MS]"
                         " | check RECORDING UNDERRUNS LOW.wav HIGH.wav BEATS [LEAST_LOST MOST_LOST]"
                         " | outside LOW.wav | check-outside RECORDING UNDERRUNS LOW.wav"
                         " | resumed RECORDING UNDERRUNS LOW.wav HIGH.wav\n");
    return 2;
}
