#include "PulseSoundService.h"
#include "ClickAnalysis.h"
#include "ClickFile.h"
#include "PrivateSoundServer.h"
#include "TestApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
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
using namespace std::chrono_literals;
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

int Threads()
{
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// How long a call took.
template <typename Call> std::chrono::milliseconds Timed(Call call)
{
    const auto start = steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
}

// Runs a beat on the service as the beat timer does: each beat handed over
// when its time less 'ahead' has come, by the service's own pace. 'stall'
// holds the caller (the UI thread) before a beat, as a busy program does.
class BeatDriver {
public:
    BeatDriver(PulseSoundService& service, std::chrono::milliseconds interval) : service_(service)
    {
        service_.SetBeatSource([this] { return inProgress_; });
        service_.BeatStarted(steady_clock::now(), interval);
    }

    void Run(std::int64_t beats, std::chrono::milliseconds ahead,
             const std::function<std::chrono::milliseconds(std::int64_t)>& stallBefore = {})
    {
        for (std::int64_t beat = next_; beat < next_ + beats; ++beat) {
            if (stallBefore) {
                std::this_thread::sleep_for(stallBefore(beat));
            }
            while (steady_clock::now() < service_.HeardAt(beat) - ahead) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                std::this_thread::sleep_for(1ms);
            }
            inProgress_ = beat;
            service_.PlaySoundAsync(beat % 3 == 0 ? kHighClick : kLowClick);
            inProgress_.reset();
        }
        next_ += beats;
    }

    // Waits until the beats handed over have been heard, by the service's
    // pace, which moves once the stream knows when the beat is heard.
    void WaitUntilHeard() const
    {
        RunUntil([&] { return steady_clock::now() > service_.HeardAt(next_ - 1) + 300ms; }, 10000);
    }

private:
    PulseSoundService& service_;
    std::optional<std::int64_t> inProgress_;
    std::int64_t next_ = 1;
};

// Where each of 'clicks' starts in the recording, in frames: the sink passes
// the samples on unchanged, so a click is found by an exact match of all of them.
std::vector<bench::Onset> FindClicks(const std::vector<float>& recording, const std::vector<std::vector<float>>& clicks)
{
    return bench::FindCutClicks(recording, clicks, SIZE_MAX, 0.0f, kDeviceChannels);
}

// All clicks of a recording, low and high, in order.
struct Heard {
    std::vector<std::size_t> onsets;
    std::string clicks; // 'L' or 'H' for each onset
};

Heard Listen(const std::vector<float>& recording)
{
    Heard heard;
    for (const bench::Onset& onset :
         FindClicks(recording, {LoadClick(kLowClick).value(), LoadClick(kHighClick).value()})) {
        heard.onsets.push_back(onset.frame);
        heard.clicks += onset.kind == 0 ? 'L' : 'H';
    }
    return heard;
}

class PulseSoundServiceTest : public testing::TestWithParam<SoundServerKind> {
protected:
    TestApplication app_;
    PrivateSoundServer server_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(On, PulseSoundServiceTest, kSoundServers, SoundServerName);

TEST_P(PulseSoundServiceTest, BeatsSoundWholeOnTheirFramesHoweverFarAheadTheyAreHandedOver)
{
    // Beats 100 ms apart, handed over from little more than the way to the
    // sink to the whole lookahead ahead: each sounds exactly 4800 frames
    // after the one before, whole, with the click of its place.
    const std::chrono::milliseconds aheads[] = {120ms, 400ms, PulseSoundService::Lookahead()};
    for (const auto ahead : aheads) {
        SCOPED_TRACE(testing::Message() << "handed over " << ahead.count() << " ms ahead");
        PulseSoundService service;
        server_.StartRecording();
        {
            BeatDriver beat(service, 100ms);
            beat.Run(12, ahead);
            beat.WaitUntilHeard();
        }
        service.BeatStopped();
        const std::vector<float> recording = server_.TakeRecording();
        const Heard heard = Listen(recording);

        EXPECT_EQ(heard.clicks, "LLHLLHLLHLLH");
        for (std::size_t i = 1; i < heard.onsets.size(); ++i) {
            EXPECT_EQ(heard.onsets[i] - heard.onsets[i - 1], 4800u) << "click " << i;
        }
        EXPECT_EQ(CountSounding(recording),
                  8 * CountSounding(LoadClick(kLowClick).value()) + 4 * CountSounding(LoadClick(kHighClick).value()));
    }
}

TEST_P(PulseSoundServiceTest, StalledCallerLosesNoBeatWithinTheLookaheadAndStaysOnTheGridBeyondIt)
{
    // The caller stalls before beat 21, for less than the lookahead and for
    // more: within it nothing is lost; beyond it the beats whose time passed
    // are dropped, never played late, and the rest keep the grid and the
    // click of their place.
    const struct {
        std::chrono::milliseconds stall;
        std::size_t leastLost;
        std::size_t mostLost;
    } cases[] = {{1000ms, 0, 0}, {2620ms, 11, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stalled " << c.stall.count() << " ms");
        PulseSoundService service;
        server_.StartRecording();
        {
            BeatDriver beat(service, 100ms);
            beat.Run(40, PulseSoundService::Lookahead(), [&](std::int64_t k) { return k == 21 ? c.stall : 0ms; });
            beat.WaitUntilHeard();
        }
        service.BeatStopped();
        const Heard heard = Listen(server_.TakeRecording());

        ASSERT_FALSE(heard.onsets.empty());
        EXPECT_LE(heard.onsets.size(), 40 - c.leastLost);
        EXPECT_GE(heard.onsets.size(), 40 - c.mostLost);
        const std::string pattern = "LLH";
        for (std::size_t i = 0; i < heard.onsets.size(); ++i) {
            const std::size_t since = heard.onsets[i] - heard.onsets.front();
            EXPECT_EQ(since % 4800, 0u) << "click " << i;
            EXPECT_EQ(heard.clicks[i], pattern[since / 4800 % 3]) << "click " << i;
        }
    }
}

TEST_P(PulseSoundServiceTest, StoppingTakesBackWhatHasNotSounded)
{
    PulseSoundService service;
    server_.StartRecording();
    const auto start = steady_clock::now();
    {
        BeatDriver beat(service, 100ms);
        beat.Run(14, PulseSoundService::Lookahead()); // all handed over at once
        RunUntil([&] { return steady_clock::now() > service.HeardAt(3) + 50ms; });
    }
    const auto stopped = steady_clock::now();
    service.BeatStopped();
    EXPECT_FALSE(service.Audible());
    RunFor(500);
    const Heard heard = Listen(server_.TakeRecording());

    // Three beats had sounded; a fourth may have reached the sink already.
    EXPECT_GE(heard.onsets.size(), 3u) << heard.clicks;
    EXPECT_LE(heard.onsets.size(), 4u);
    EXPECT_LT(stopped - start, 400ms);
}

TEST_P(PulseSoundServiceTest, ServerSlowToAnswerAtStartDelaysTheBeatAndLosesNoneOfIt)
{
    // The server answers only three beats' time after START: the beat
    // starts that much later, from its first beat, rather than without it.
    PulseSoundService service;
    server_.StartRecording();
    server_.Freeze();
    {
        BeatDriver beat(service, 100ms);
        beat.Run(12, PulseSoundService::Lookahead());
        RunFor(300);
        server_.Thaw();
        beat.WaitUntilHeard();
    }
    service.BeatStopped();
    const Heard heard = Listen(server_.TakeRecording());

    EXPECT_EQ(heard.clicks, "LLHLLHLLHLLH");
    for (std::size_t i = 1; i < heard.onsets.size(); ++i) {
        EXPECT_EQ(heard.onsets[i] - heard.onsets[i - 1], 4800u) << "click " << i;
    }
}

TEST_P(PulseSoundServiceTest, PlayOutsideABeatSoundsAtOnceAndTheDefaultClickForABadFile)
{
    const int threadsBefore = Threads();
    const fs::path bad = fs::temp_directory_path() / ("bad-click-" + std::to_string(::getpid()) + ".wav");
    std::ofstream(bad) << "RIFF";
    PulseSoundService service;
    server_.StartRecording();

    service.PlaySoundAsync(bad.string());
    ASSERT_TRUE(RunUntil([&] { return service.Audible(); }));
    RunFor(50);
    service.PlaySoundAsync(kLowClick);
    ASSERT_TRUE(RunUntil([&] { return !service.Audible(); }));
    fs::remove(bad);

    // The stream goes once the clicks have been heard, and its thread with it.
    EXPECT_EQ(server_.Streams(), 0);
    EXPECT_EQ(Threads(), threadsBefore);
    const std::vector<float> recording = server_.TakeRecording();
    const std::vector<float> fallback = MakeDefaultClick();
    const std::vector<float> low = LoadClick(kLowClick).value();
    const std::vector<bench::Onset> onsets = FindClicks(recording, {fallback, low});
    const auto heard = [&](std::size_t kind) {
        return std::count_if(onsets.begin(), onsets.end(),
                             [&](const bench::Onset& onset) { return onset.kind == kind; });
    };
    EXPECT_EQ(heard(0), 1);
    EXPECT_EQ(heard(1), 1);
    EXPECT_EQ(CountSounding(recording), CountSounding(fallback) + CountSounding(low));
}

TEST_P(PulseSoundServiceTest, StreamTellsTheMixerWhoseItIs)
{
    PulseSoundService service;
    service.BeatStarted(steady_clock::now(), 500ms);
    ASSERT_TRUE(RunUntil([&] { return service.Audible(); }));
    const QString streams = server_.SinkInputs();
    for (const char* property :
         {"application.name = \"Metronome\"", "application.icon_name = \"metronome\"",
          "application.id = \"io.github.metronome_developers.metronome\"", "media.role = \"production\""}) {
        EXPECT_TRUE(streams.contains(property)) << property << " in\n" << streams.toStdString();
    }
}

TEST_P(PulseSoundServiceTest, AServerThatWentAwayIsFoundAgainOnALaterBeat)
{
    PulseSoundService service;
    BeatDriver beat(service, 100ms);
    beat.Run(5, 200ms);
    ASSERT_TRUE(service.Audible());

    server_.Stop();
    ASSERT_TRUE(RunUntil([&] { return !service.Audible(); }));
    beat.Run(5, 200ms); // no server: silent, and the first of these tries again
    server_.Start();
    beat.Run(12, 200ms); // not tried before two seconds have passed
    EXPECT_FALSE(service.Audible());

    server_.StartRecording(); // takes seconds, for the sink to listen closely
    beat.Run(70, 200ms);
    EXPECT_TRUE(service.Audible());
    beat.WaitUntilHeard();
    const Heard heard = Listen(server_.TakeRecording());
    // Found again, on a grid of its own: whole intervals apart.
    ASSERT_GE(heard.onsets.size(), 5u);
    for (std::size_t i = 1; i < heard.onsets.size(); ++i) {
        EXPECT_EQ((heard.onsets[i] - heard.onsets[i - 1]) % 4800, 0u) << "click " << i;
    }
}

TEST_P(PulseSoundServiceTest, AFrozenServerNeverHoldsTheCaller)
{
    // A server that hangs (a sink reconnecting, a server restarting) is
    // frozen before the beat starts, and while it runs: no call waits for it.
    for (const bool midBeat : {false, true}) {
        SCOPED_TRACE(midBeat ? "frozen mid-beat" : "frozen before the start");
        const int threadsBefore = Threads();
        {
            PulseSoundService service;
            std::optional<BeatDriver> beat;
            if (midBeat) {
                beat.emplace(service, 100ms);
                beat->Run(3, 200ms);
                ASSERT_TRUE(service.Audible());
            }
            server_.Freeze();
            if (!midBeat) {
                EXPECT_LT(Timed([&] { beat.emplace(service, 100ms); }), 100ms);
            }
            EXPECT_LT(Timed([&] { beat->Run(30, 200ms); }), 3500ms); // on time, not held
            EXPECT_LT(Timed([&] { service.BeatStopped(); }), 100ms);
            EXPECT_LT(Timed([&] { service.BeatStarted(steady_clock::now(), 100ms); }), 100ms);
            EXPECT_LT(Timed([&] { service.BeatStopped(); }), 100ms);
        }
        EXPECT_EQ(Threads(), threadsBefore);
        server_.Thaw();
    }
}

TEST_P(PulseSoundServiceTest, WithoutAServerStaysSilent)
{
    server_.Stop();
    const int threadsBefore = Threads();
    {
        PulseSoundService service;
        BeatDriver beat(service, 50ms);
        beat.Run(4, 100ms);
        service.PlaySoundAsync((fs::temp_directory_path() / "no-such-click.wav").string());
        RunFor(100);
        EXPECT_FALSE(service.Audible());
    }
    EXPECT_EQ(Threads(), threadsBefore);
}

TEST_P(PulseSoundServiceTest, LeavesTerminationSignalsToTheProgram)
{
    struct sigaction before[2]{};
    struct sigaction after[2]{};
    const int terminating[2] = {SIGINT, SIGTERM};
    for (int i = 0; i < 2; ++i) {
        sigaction(terminating[i], nullptr, &before[i]);
    }
    {
        PulseSoundService service;
        service.BeatStarted(steady_clock::now(), 500ms);
        ASSERT_TRUE(RunUntil([&] { return service.Audible(); }));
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
