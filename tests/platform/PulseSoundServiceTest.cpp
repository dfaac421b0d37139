#include "PulseSoundService.h"
#include "ClickAnalysis.h"
#include "ClickFile.h"
#include "HeardBeat.h"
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
            service_.PlaySoundAsync(beat % 3 == 0 ? kHighClick : kLowClick, beat);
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
    std::int64_t next_ = 1;
};

// All clicks of a recording, low ('L') and high ('H'), in order.
Heard Listen(const std::vector<float>& recording)
{
    return ::Listen(recording, LoadClick(kLowClick).value(), LoadClick(kHighClick).value());
}

// Sound that the sink played: exactly so much when the server reported no
// xrun, otherwise up to a block of stereo frames less for each.
void ExpectSounding(const SinkRecording& recording, std::size_t expected)
{
    const std::size_t sounding = CountSounding(recording.samples);
    EXPECT_LE(sounding, expected);
    EXPECT_GE(sounding + static_cast<std::size_t>(recording.xruns) * 1024 * kDeviceChannels, expected)
        << recording.xruns << " xruns";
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
    const std::chrono::milliseconds aheads[] = {120ms, 400ms, BeatScheduler::kLookahead};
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
        const SinkRecording recording = server_.TakeRecording();

        EXPECT_EQ(CheckWholeBeat(Listen(recording.samples), 4800, "LLH", 12, recording.xruns).problems, NoProblems());
        ExpectSounding(recording, 8 * CountSounding(LoadClick(kLowClick).value())
                                      + 4 * CountSounding(LoadClick(kHighClick).value()));
    }
}

TEST_P(PulseSoundServiceTest, AtEveryQuantumOfPipeWireTheBeatSoundsWhole)
{
    // PipeWire's graph in blocks as small as low-latency set-ups take them,
    // at its default, and as large as laptops saving power take them: the
    // block its PulseAudio service leaves out of its reports is found from
    // them, and the beat sounds whole on its grid. (How soon after START
    // the first click comes, the benchmark measures.)
    if (GetParam() != SoundServerKind::PipeWire) {
        GTEST_SKIP() << "PipeWire's graph only";
    }
    for (const int quantum : {256, 1024, 2048}) {
        SCOPED_TRACE(testing::Message() << "quantum " << quantum);
        server_.ForceQuantum(quantum);
        PulseSoundService service;
        server_.StartRecording();
        {
            BeatDriver beat(service, 100ms);
            beat.Run(12, BeatScheduler::kLookahead);
            beat.WaitUntilHeard();
        }
        service.BeatStopped();
        const SinkRecording recording = server_.TakeRecording();
        EXPECT_EQ(CheckWholeBeat(Listen(recording.samples), 4800, "LLH", 12, recording.xruns, quantum).problems,
                  NoProblems());
    }
    server_.ForceQuantum(0);
}

TEST_P(PulseSoundServiceTest, StalledCallerLosesNoBeatWithinTheLookaheadAndStaysOnTheGridBeyondIt)
{
    // The caller stalls before beat 21, for less than the lookahead and for
    // more: within it nothing is lost; beyond it the beats whose time passed
    // are dropped, never played late, and the rest keep the grid and the
    // click of their place. Stalled at START, for almost an interval, it
    // loses not even the first beat: the stream moves the beat later.
    const struct {
        std::int64_t before;
        std::chrono::milliseconds stall;
        std::size_t leastLost;
        std::size_t mostLost;
    } cases[] = {{21, 1000ms, 0, 0}, {21, 2620ms, 11, 13}, {1, 90ms, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stalled " << c.stall.count() << " ms before beat " << c.before);
        PulseSoundService service;
        server_.StartRecording();
        {
            BeatDriver beat(service, 100ms);
            beat.Run(40, BeatScheduler::kLookahead, [&](std::int64_t k) { return k == c.before ? c.stall : 0ms; });
            beat.WaitUntilHeard();
        }
        service.BeatStopped();
        const SinkRecording recording = server_.TakeRecording();
        const Heard heard = Listen(recording.samples);

        ASSERT_FALSE(heard.onsets.empty());
        const BeatCheck check = CheckBeat(heard, 4800, "LLH", recording.xruns);
        EXPECT_EQ(check.problems, NoProblems());
        EXPECT_LE(heard.onsets.size(), 40 - c.leastLost);
        EXPECT_GE(heard.onsets.size() + static_cast<std::size_t>(check.xrunsLeft), 40 - c.mostLost)
            << recording.xruns << " xruns";
    }
}

TEST_P(PulseSoundServiceTest, StoppingTakesBackWhatHasNotSounded)
{
    PulseSoundService service;
    server_.StartRecording();
    std::size_t sounded = 0;
    {
        BeatDriver beat(service, 100ms);
        beat.Run(14, BeatScheduler::kLookahead); // all handed over at once
        RunUntil([&] { return steady_clock::now() > service.HeardAt(3) + 50ms; });
        // On a busy machine the stop may come later than meant.
        while (sounded < 14 && service.HeardAt(static_cast<std::int64_t>(sounded) + 1) < steady_clock::now()) {
            ++sounded;
        }
    }
    service.BeatStopped();
    EXPECT_FALSE(service.Audible());
    RunFor(500);
    const SinkRecording recording = server_.TakeRecording();
    const Heard heard = Listen(recording.samples);

    // The beats that had sounded were heard; one more may have reached the sink already.
    EXPECT_GE(heard.onsets.size() + static_cast<std::size_t>(recording.xruns), sounded)
        << heard.clicks << ", " << recording.xruns << " xruns";
    EXPECT_LE(heard.onsets.size(), sounded + 1);
    EXPECT_LT(sounded, 14u) << "stopped after the last beat";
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
        beat.Run(12, BeatScheduler::kLookahead);
        RunFor(300);
        server_.Thaw();
        beat.WaitUntilHeard();
    }
    service.BeatStopped();
    const SinkRecording recording = server_.TakeRecording();
    EXPECT_EQ(CheckWholeBeat(Listen(recording.samples), 4800, "LLH", 12, recording.xruns).problems, NoProblems());
}

TEST_P(PulseSoundServiceTest, PlayOutsideABeatSoundsAtOnceAndTheDefaultClickForABadFile)
{
    const int threadsBefore = Threads();
    const fs::path bad = fs::temp_directory_path() / ("bad-click-" + std::to_string(::getpid()) + ".wav");
    std::ofstream(bad) << "RIFF";
    PulseSoundService service;
    server_.StartRecording();

    service.PlaySoundAsync(bad.string(), std::nullopt);
    // The second click once the first has begun to sound, so that it cannot
    // cut the first off: a stream plays nothing before the device's first
    // report, which a busy machine may hold up for a while.
    ASSERT_TRUE(RunUntil([&] { return server_.HeardAnything(); }));
    RunFor(50);
    service.PlaySoundAsync(kLowClick, std::nullopt);
    ASSERT_TRUE(RunUntil([&] { return !service.Audible(); }));
    fs::remove(bad);

    // The stream goes once the clicks have been heard, and its thread with it.
    EXPECT_TRUE(RunUntil([&] { return server_.Streams() == 0 && Threads() == threadsBefore; }));
    const SinkRecording recording = server_.TakeRecording();
    const std::vector<float> fallback = MakeDefaultClick();
    const std::vector<float> low = LoadClick(kLowClick).value();
    // The default click ('L') and the low one ('H'), each once; an xrun may have broken one.
    const std::string heard = ::Listen(recording.samples, fallback, low).clicks;
    const std::size_t kinds = (heard.find('L') != std::string::npos) + (heard.find('H') != std::string::npos);
    EXPECT_EQ(heard.size(), kinds) << heard;
    EXPECT_GE(kinds + static_cast<std::size_t>(recording.xruns), 2u) << heard << ", " << recording.xruns << " xruns";
    ExpectSounding(recording, CountSounding(fallback) + CountSounding(low));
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
    const SinkRecording recording = server_.TakeRecording();
    const Heard heard = Listen(recording.samples);
    // Found again, on a grid of its own: whole intervals apart.
    ASSERT_GE(heard.onsets.size(), 5u);
    EXPECT_EQ(CheckBeat(heard, 4800, "", recording.xruns).problems, NoProblems());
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
                // A busy machine may take a while to open the stream.
                ASSERT_TRUE(RunUntil([&] { return service.Audible(); }));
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
        // The streams' threads end on their own, frozen server or not.
        EXPECT_TRUE(RunUntil([&] { return Threads() == threadsBefore; }));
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
        service.PlaySoundAsync((fs::temp_directory_path() / "no-such-click.wav").string(), std::nullopt);
        RunFor(100);
        EXPECT_FALSE(service.Audible());
    }
    EXPECT_TRUE(RunUntil([&] { return Threads() == threadsBefore; }));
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
