// The benchmark's measuring tool.
//   clickbench record RAW CLOCK
//       Copies a float32 stereo recording from standard input into RAW and
//       notes in CLOCK, for every piece read, the monotonic and the real time
//       in seconds and the frames received so far: the recording device's
//       own rate against the system clock comes from these, and where a
//       moment of the real time lies in the recording.
//   clickbench analyze RAW CLOCK INTERVAL_MS PATTERN LOW.wav HIGH.wav START STOP
//       Finds the clicks in RAW and prints, as name=value pairs, how they keep
//       time, and when the first and the last came after START and STOP
//       (real time in seconds, as date +%s.%N). LOW and HIGH "-": the clicks
//       are not known; they are taken from the recording, the first heard as
//       the pattern's first character.
//   clickbench windows RAW CLOCK INTERVAL_MS PATTERN LOW.wav HIGH.wav FROM TO WINDOW_S
//       For clicks that follow one another with no pause (an interval shorter
//       than the clicks): when the first one was heard, then, for windows of
//       WINDOW_S seconds of the recording from FROM to TO (the last one
//       shorter), the clicks heard against those due, as name=value lines.
//       FROM and TO are real time in seconds, as date +%s.%N, and so are
//       the times printed.
//   clickbench loadcost FILE COUNT
//       Reads and converts the click FILE COUNT times, as each beat does, and
//       prints the median and the 99th percentile of the time it takes.
#include "ClickAnalysis.h"
#include "ClickFile.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChannels = platform::kDeviceChannels;

double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

double RealNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

int Record(const char* rawPath, const char* clockPath)
{
    std::ofstream raw(rawPath, std::ios::binary);
    std::ofstream clock(clockPath);
    std::vector<char> buffer(1 << 16);
    std::size_t bytes = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        const double now = Now();
        const double realNow = RealNow();
        raw.write(buffer.data(), got);
        bytes += static_cast<std::size_t>(got);
        char line[96];
        std::snprintf(line, sizeof line, "%.6f %.6f %zu\n", now, realNow, bytes / (sizeof(float) * kChannels));
        clock << line;
    }
    return raw && clock ? 0 : 1;
}

std::vector<float> FirstChannel(const std::vector<float>& interleaved)
{
    std::vector<float> mono;
    mono.reserve(interleaved.size() / kChannels);
    for (std::size_t i = 0; i < interleaved.size(); i += kChannels)
        mono.push_back(interleaved[i]);
    return mono;
}

// The frames received against the system clock, fitted over the pieces that
// arrived between two frames. A piece arrives late when the recorder is
// scheduled late, never early: each second gives its earliest piece (against
// the nominal rate), and a line is fitted through those. Its slope is the
// recording's rate against the system clock.
struct ArrivalLine {
    double rate = platform::kDeviceRate; // frames per second
    double seconds = 0; // a monotonic time on the line...
    double frames = 0; // ...and the frames received by then
    double realMinusMonotonic = 0; // the real clock's offset, for moments taken with it

    double FrameAt(double realSeconds) const { return frames + (realSeconds - realMinusMonotonic - seconds) * rate; }
};

ArrivalLine FitArrivals(const char* clockPath, std::size_t fromFrame, std::size_t toFrame)
{
    struct Arrival {
        double seconds;
        double real;
        double frames;
        double Early() const { return seconds - frames / platform::kDeviceRate; }
    };
    std::ifstream clock(clockPath);
    std::vector<Arrival> earliest;
    Arrival arrival{};
    ArrivalLine line;
    double first = 0; // when the first piece in the span arrived: the seconds count from there
    while (clock >> arrival.seconds >> arrival.real >> arrival.frames) {
        line.realMinusMonotonic = arrival.real - arrival.seconds;
        if (arrival.frames < static_cast<double>(fromFrame) || arrival.frames > static_cast<double>(toFrame))
            continue;
        if (earliest.empty())
            first = arrival.seconds;
        if (arrival.seconds - first >= static_cast<double>(earliest.size()))
            earliest.push_back(arrival);
        else if (arrival.Early() < earliest.back().Early())
            earliest.back() = arrival;
    }
    double sumT = 0, sumF = 0, sumTT = 0, sumTF = 0;
    const auto n = static_cast<double>(earliest.size());
    for (const Arrival& point : earliest) {
        const double t = point.seconds - earliest.front().seconds;
        sumT += t;
        sumF += point.frames;
        sumTT += t * t;
        sumTF += t * point.frames;
    }
    if (n >= 2) {
        line.rate = (n * sumTF - sumT * sumF) / (n * sumTT - sumT * sumT);
        line.seconds = earliest.front().seconds;
        line.frames = (sumF - line.rate * sumT) / n;
    }
    return line;
}

// The low and the high click, mono; nothing if either cannot be read.
std::optional<std::vector<std::vector<float>>> LoadClicks(const char* low, const char* high)
{
    std::vector<std::vector<float>> clicks;
    for (const char* file : {low, high}) {
        const auto click = platform::LoadClick(file);
        if (!click) {
            std::cerr << "clickbench: cannot read " << file << '\n';
            return std::nullopt;
        }
        clicks.push_back(FirstChannel(*click));
    }
    return clicks;
}

std::vector<float> ReadRecording(const char* rawPath)
{
    std::ifstream raw(rawPath, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(raw), {}};
    std::vector<float> interleaved(bytes.size() / sizeof(float));
    std::memcpy(interleaved.data(), bytes.data(), interleaved.size() * sizeof(float));
    return FirstChannel(interleaved);
}

// When each piece of a recording arrived: maps the real time to its frames
// and back, by the first piece that holds the frame.
class Arrivals {
public:
    explicit Arrivals(const char* clockPath)
    {
        std::ifstream clock(clockPath);
        Piece piece{};
        double monotonic = 0;
        while (clock >> monotonic >> piece.seconds >> piece.frames)
            pieces_.push_back(piece);
    }

    double FrameAt(double seconds) const
    {
        const auto piece =
            std::find_if(pieces_.begin(), pieces_.end(), [&](const Piece& p) { return p.seconds >= seconds; });
        if (piece == pieces_.end())
            return pieces_.empty() ? 0.0
                                   : pieces_.back().frames + (seconds - pieces_.back().seconds) * platform::kDeviceRate;
        return piece->frames - (piece->seconds - seconds) * platform::kDeviceRate;
    }

    double SecondsAt(double frame) const
    {
        const auto piece =
            std::find_if(pieces_.begin(), pieces_.end(), [&](const Piece& p) { return p.frames >= frame; });
        return piece == pieces_.end() ? 0.0 : piece->seconds - (piece->frames - frame) / platform::kDeviceRate;
    }

private:
    struct Piece {
        double seconds; // real time
        double frames; // received so far
    };
    std::vector<Piece> pieces_;
};

int Analyze(char** args)
{
    const char* rawPath = args[0];
    const char* clockPath = args[1];
    const double intervalMs = std::stod(args[2]);
    const std::string pattern = args[3];
    const double startPressed = std::stod(args[6]);
    const double stopPressed = std::stod(args[7]);
    const std::vector<float> recording = ReadRecording(rawPath);

    // Between clicks lies at least the interval less the click's length.
    const auto quiet = static_cast<std::size_t>(platform::kDeviceRate / 200); // 5 ms
    std::vector<std::vector<float>> clicks;
    if (std::string(args[4]) == "-") {
        // 1 ms before the rise, 10 ms long: enough to tell two clicks apart.
        clicks = bench::CutClicks(recording, quiet, platform::kDeviceRate / 1000, platform::kDeviceRate / 100, 2);
    } else {
        auto files = LoadClicks(args[4], args[5]);
        if (!files)
            return 1;
        clicks = std::move(*files);
    }
    const std::vector<bench::Onset> onsets =
        clicks.empty() ? std::vector<bench::Onset>{} : bench::FindOnsets(recording, clicks, quiet);
    if (onsets.size() < 2) {
        std::cout << "beats=" << onsets.size() << '\n';
        return 0;
    }
    const ArrivalLine arrivals = FitArrivals(clockPath, onsets.front().frame, onsets.back().frame);
    const double rate = arrivals.rate;
    const bench::GridReport grid = bench::FitGrid(onsets, intervalMs * rate / 1000.0, pattern);
    std::vector<double> deviationMs;
    for (const double frames : grid.deviationFrames)
        deviationMs.push_back(std::abs(frames) * 1000.0 / rate);
    const double fittedMs = grid.intervalFrames * 1000.0 / rate;
    const auto msAfter = [&](std::size_t frame, double pressed) {
        return (static_cast<double>(frame) - arrivals.FrameAt(pressed)) * 1000.0 / rate;
    };
    // Clicks that start more than 25 ms after STOP were not yet under way.
    const std::size_t lateAfterStop = static_cast<std::size_t>(std::count_if(
        onsets.begin(), onsets.end(), [&](const bench::Onset& o) { return msAfter(o.frame, stopPressed) > 25.0; }));
    std::printf("beats=%zu missing=%zu extra=%zu pattern=%s ppm=%.1f p50=%.3f p99=%.3f max=%.3f device_ppm=%.0f"
                " start_ms=%.1f start_less_interval_ms=%.1f stop_last_ms=%.1f late_after_stop=%zu\n",
                grid.beats, grid.missing, grid.extra, grid.patternRight ? "right" : "WRONG",
                (fittedMs / intervalMs - 1.0) * 1e6, bench::Percentile(deviationMs, 0.5),
                bench::Percentile(deviationMs, 0.99), bench::Percentile(deviationMs, 1.0),
                (rate / platform::kDeviceRate - 1.0) * 1e6, msAfter(onsets.front().frame, startPressed),
                msAfter(onsets.front().frame, startPressed) - intervalMs, msAfter(onsets.back().frame, stopPressed),
                lateAfterStop);
    return 0;
}

int Windows(char** args)
{
    const std::vector<float> recording = ReadRecording(args[0]);
    const Arrivals arrivals(args[1]);
    const long intervalMs = std::stol(args[2]);
    const std::string pattern = args[3];
    const auto clicks = LoadClicks(args[4], args[5]);
    if (!clicks)
        return 1;
    const auto frameAt = [&](double seconds) {
        return static_cast<std::size_t>(
            std::clamp(arrivals.FrameAt(seconds), 0.0, static_cast<double>(recording.size())));
    };
    const std::size_t from = frameAt(std::stod(args[6]));
    const std::size_t to = frameAt(std::stod(args[7]));
    // The program places beats on the stream's frames, which the null sink
    // plays one for one: a window of whole intervals holds exactly as many
    // beats, whatever the sink's clock.
    const auto intervalFrames = static_cast<std::size_t>(intervalMs) * platform::kDeviceRate / 1000;
    const auto windowFrames =
        std::max<std::size_t>(static_cast<std::size_t>(std::stod(args[8]) * platform::kDeviceRate) / intervalFrames, 1)
        * intervalFrames;
    // A beat's click is cut off by the next one.
    const std::vector<bench::Onset> onsets = bench::FindCutClicks(recording, *clicks, intervalFrames, 1.0f / 1024, 1);

    if (onsets.empty())
        std::printf("first_click_at=none\n");
    else
        std::printf("first_click_at=%.3f\n", arrivals.SecondsAt(static_cast<double>(onsets.front().frame)));
    auto onset = onsets.begin();
    for (std::size_t start = from; start + intervalFrames <= to; start += windowFrames) {
        const std::size_t end = start + std::min(windowFrames, (to - start) / intervalFrames * intervalFrames);
        std::vector<bench::Onset> inWindow;
        for (onset = std::lower_bound(onset, onsets.end(), start,
                                      [](const bench::Onset&o, std::size_t frame) { return o.frame < frame; });
             onset != onsets.end() && onset->frame < end; ++onset)
            inWindow.push_back(*onset);
        // The window may start anywhere in the pattern.
        bench::GridReport grid = bench::FitGrid(inWindow, static_cast<double>(intervalFrames), pattern);
        for (std::size_t shift = 1; shift < pattern.size() && !grid.patternRight; ++shift)
            grid.patternRight = bench::FitGrid(inWindow, static_cast<double>(intervalFrames),
                                               pattern.substr(shift) + pattern.substr(0, shift))
                                    .patternRight;
        std::vector<double> deviationMs;
        for (const double frames : grid.deviationFrames)
            deviationMs.push_back(std::abs(frames) * 1000.0 / platform::kDeviceRate);
        std::printf(
            "window_at=%.3f window_s=%.1f heard=%zu expected=%zu missing=%zu extra=%zu pattern=%s max_ms=%.3f\n",
            arrivals.SecondsAt(static_cast<double>(start)), static_cast<double>(end - start) / platform::kDeviceRate,
            grid.beats, (end - start) / intervalFrames, grid.missing, grid.extra, grid.patternRight ? "right" : "WRONG",
            bench::Percentile(deviationMs, 1.0));
    }
    return 0;
}

int LoadCost(const char* file, int count)
{
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const auto click = platform::LoadClick(file);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!click)
            return 1;
    }
    std::printf("median_us=%.0f p99_us=%.0f\n", bench::Percentile(micros, 0.5), bench::Percentile(micros, 0.99));
    return 0;
}

}

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "record" && argc == 4)
        return Record(argv[2], argv[3]);
    if (command == "analyze" && argc == 10)
        return Analyze(argv + 2);
    if (command == "windows" && argc == 11)
        return Windows(argv + 2);
    if (command == "loadcost" && argc == 4)
        return LoadCost(argv[2], std::stoi(argv[3]));
    std::cerr << "usage: clickbench record RAW CLOCK | analyze RAW CLOCK INTERVAL_MS PATTERN LOW.wav HIGH.wav"
                 " START STOP | windows RAW CLOCK INTERVAL_MS PATTERN LOW.wav HIGH.wav FROM TO WINDOW_S"
                 " | loadcost FILE COUNT\n";
    return 2;
}
