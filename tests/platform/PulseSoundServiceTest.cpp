#include "PulseSoundService.h"
#include "PrivateSoundServer.h"
#include "TestApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

const std::string kLowClick = (fs::path(CLICKS_DIR) / "metro0.wav").string();
const std::string kHighClick = (fs::path(CLICKS_DIR) / "metro1.wav").string();

// Runs the event loop until 'done' holds or the limit has passed.
bool RunUntil(const std::function<bool()>& done, int limitMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Where each copy of 'click' starts in the recording: the sink passes the
// samples on unchanged, so a click is found by an exact match of all of them.
std::vector<std::size_t> FindFrames(const std::vector<float>& recording, const std::vector<float>& click)
{
    std::vector<std::size_t> frames;
    for (auto at = recording.begin(); (at = std::search(at, recording.end(), click.begin(), click.end())) != recording.end();
         at += static_cast<std::ptrdiff_t>(click.size())) {
        const auto sample = static_cast<std::size_t>(at - recording.begin());
        if (sample % kDeviceChannels == 0) {
            frames.push_back(sample / kDeviceChannels);
        }
    }
    return frames;
}

std::size_t CountSounding(const std::vector<float>& samples)
{
    return static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; }));
}

int Threads()
{
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

class PulseSoundServiceTest : public testing::TestWithParam<SoundServerKind> {
protected:
    TestApplication app_;
    PrivateSoundServer server_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(On, PulseSoundServiceTest, kSoundServers, SoundServerName);

TEST_P(PulseSoundServiceTest, PlaysEachClickWholeOnTheFrameOfItsBeat)
{
    // Beats 100 ms apart on the grid, each played up to 20 ms late, as a busy
    // event loop plays them: the clicks come exactly 4800 frames apart.
    std::optional<steady_clock::time_point> due;
    PulseSoundService service([&] { return due; });
    server_.StartRecording();
    service.SetBeatRunning(true);
    ASSERT_TRUE(service.Audible());
    const auto start = steady_clock::now();
    constexpr int kBeats = 12;
    for (int beat = 1; beat <= kBeats; ++beat) {
        due = start + std::chrono::milliseconds(100 * beat);
        std::this_thread::sleep_until(*due + std::chrono::milliseconds(beat % 3 * 10));
        service.PlaySoundAsync(beat % 3 == 0 ? kHighClick : kLowClick);
    }
    service.SetBeatRunning(false);
    ASSERT_TRUE(RunUntil([&] { return !service.Audible(); }));
    const std::vector<float> heard = server_.TakeRecording();

    const std::vector<float> low = LoadClick(kLowClick).value();
    const std::vector<float> high = LoadClick(kHighClick).value();
    std::vector<std::size_t> onsets = FindFrames(heard, low);
    const std::vector<std::size_t> highOnsets = FindFrames(heard, high);
    ASSERT_EQ(onsets.size(), std::size_t{kBeats - kBeats / 3});
    ASSERT_EQ(highOnsets.size(), std::size_t{kBeats / 3});
    onsets.insert(onsets.end(), highOnsets.begin(), highOnsets.end());
    std::sort(onsets.begin(), onsets.end());
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(onsets[i] - onsets[i - 1]), 4800.0, 2.0) << "click " << i;
    }
    for (std::size_t i = 2; i < onsets.size(); i += 3) {
        EXPECT_TRUE(std::binary_search(highOnsets.begin(), highOnsets.end(), onsets[i])) << "click " << i;
    }
    EXPECT_EQ(CountSounding(heard), (kBeats - kBeats / 3) * CountSounding(low) + kBeats / 3 * CountSounding(high));
}

TEST_P(PulseSoundServiceTest, PlaysTheDefaultClickForABadFile)
{
    const fs::path bad = fs::temp_directory_path() / ("bad-click-" + std::to_string(::getpid()) + ".wav");
    std::ofstream(bad) << "RIFF";
    PulseSoundService service;
    server_.StartRecording();

    service.PlaySoundAsync(bad.string());
    service.SetBeatRunning(false);
    ASSERT_TRUE(RunUntil([&] { return !service.Audible(); }));
    fs::remove(bad);

    const std::vector<float> heard = server_.TakeRecording();
    const std::vector<float> fallback = MakeDefaultClick();
    EXPECT_EQ(FindFrames(heard, fallback).size(), 1u);
    EXPECT_EQ(CountSounding(heard), CountSounding(fallback));
}

TEST_P(PulseSoundServiceTest, StoppingClosesTheStreamOnlyOnceTheLastClickHasBeenHeard)
{
    const int threadsBefore = Threads();
    PulseSoundService service;
    server_.StartRecording();

    service.SetBeatRunning(true);
    ASSERT_TRUE(service.Audible());
    service.PlaySoundAsync(kLowClick);
    service.SetBeatRunning(false);
    EXPECT_TRUE(service.Audible());

    ASSERT_TRUE(RunUntil([&] { return !service.Audible(); }));
    EXPECT_EQ(server_.Streams(), 0);
    EXPECT_EQ(Threads(), threadsBefore);
    EXPECT_EQ(FindFrames(server_.TakeRecording(), LoadClick(kLowClick).value()).size(), 1u);

    // Starting again before the stream closed keeps it; after, opens it anew.
    service.SetBeatRunning(true);
    EXPECT_TRUE(service.Audible());
    service.SetBeatRunning(false);
    service.SetBeatRunning(true);
    RunFor(300);
    EXPECT_TRUE(service.Audible());
    EXPECT_EQ(server_.Streams(), 1);
}

TEST_P(PulseSoundServiceTest, AServerThatWentAwayIsFoundAgainByALaterPlay)
{
    PulseSoundService service;
    service.SetBeatRunning(true);
    ASSERT_TRUE(service.Audible());

    server_.Stop();
    ASSERT_TRUE(RunUntil([&] { return !service.Audible(); }));
    service.PlaySoundAsync(kLowClick); // no server: silent
    EXPECT_FALSE(service.Audible());

    // The beats right after a failed opening leave the server be.
    server_.Start();
    service.PlaySoundAsync(kLowClick);
    EXPECT_FALSE(service.Audible());

    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    server_.StartRecording();
    service.PlaySoundAsync(kLowClick);
    EXPECT_TRUE(service.Audible());
    service.SetBeatRunning(false);
    ASSERT_TRUE(RunUntil([&] { return !service.Audible(); }));
    EXPECT_EQ(FindFrames(server_.TakeRecording(), LoadClick(kLowClick).value()).size(), 1u);
}

TEST_P(PulseSoundServiceTest, WithoutAServerStaysSilent)
{
    server_.Stop();
    const int threadsBefore = Threads();
    {
        PulseSoundService service;
        service.SetBeatRunning(true);
        service.PlaySoundAsync(kLowClick);
        service.PlaySoundAsync((fs::temp_directory_path() / "no-such-click.wav").string());
        EXPECT_FALSE(service.Audible());
        EXPECT_EQ(Threads(), threadsBefore);
    }
    EXPECT_EQ(Threads(), threadsBefore);
}

TEST_P(PulseSoundServiceTest, LeavesTerminationSignalsToTheProgram)
{
    struct sigaction before[2] {};
    struct sigaction after[2] {};
    const int terminating[2] = {SIGINT, SIGTERM};
    for (int i = 0; i < 2; ++i) {
        sigaction(terminating[i], nullptr, &before[i]);
    }
    {
        PulseSoundService service;
        service.SetBeatRunning(true);
        ASSERT_TRUE(service.Audible());
        for (int i = 0; i < 2; ++i) {
            sigaction(terminating[i], nullptr, &after[i]);
        }
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(after[i].sa_handler, before[i].sa_handler) << "signal " << terminating[i];
    }
}

}
}
