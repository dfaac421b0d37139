// The beat scheduler with its streams turned by hand, on sound devices and a
// clock of the test's own: seconds of beating in milliseconds of test time.
#include "BeatScheduler.h"
#include "FakeClock.h"
#include "FakeSoundDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr milliseconds kOutputLatency{51};
constexpr std::int64_t kFramesPerMs = kDeviceRate / 1000;

// Clicks ten frames long: 1 for the low file, 2 for the high one; none for a
// missing file, which sounds the default click, 3.
std::optional<std::vector<float>> LoadClick(const std::string& fileName, std::size_t maxFrames)
{
    if (fileName == "missing.wav") {
        return std::nullopt;
    }
    return std::vector<float>(std::min<std::size_t>(10, maxFrames) * kDeviceChannels, fileName == "high.wav" ? 2 : 1);
}
const std::vector<float> kDefaultClick(10 * kDeviceChannels, 3);

// Each click a device played: its first frame, and which it was ('L', 'H', 'D').
struct Heard {
    std::vector<std::int64_t> frames;
    std::string clicks;
};

Heard Played(const FakeSoundDevice::Log& log)
{
    Heard heard;
    const auto end = static_cast<std::int64_t>(log.played.size());
    const std::int64_t last = std::min(end, log.closedAt.value_or(end));
    for (std::int64_t frame = 0; frame < last; ++frame) {
        const float value = log.played[static_cast<std::size_t>(frame)];
        if (value != 0 && (frame == 0 || log.played[static_cast<std::size_t>(frame - 1)] != value)) {
            heard.frames.push_back(frame);
            heard.clicks += value == 1 ? 'L' : value == 2 ? 'H' : 'D';
        }
    }
    return heard;
}

// How each device the scheduler opens behaves, the n-th as behaviours[n] or the last.
struct Behaviour {
    milliseconds opensAfter{5};
    bool fails = false;
};

class BeatSchedulerTest : public testing::Test {
protected:
    // What is held up while time passes: nothing, the caller (the UI
    // thread), or the whole program with its sound threads, while the
    // devices play on.
    enum class Stalled { Nothing, Caller, Program };

    // Lets time pass a millisecond at a time, turning each stream when due,
    // when woken, or each millisecond while it listens for the device's news.
    // While a beat runs and the caller is not stalled, each beat is handed
    // over a lookahead before the scheduler says it is heard, as the beat
    // timer does: low, low, high. The streams turn first: after a stall, a
    // turn that is overdue may come before the beats the caller owes.
    void RunFor(milliseconds duration, Stalled stalled = Stalled::Nothing)
    {
        for (milliseconds passed{0}; passed < duration; ++passed) {
            clock_.Advance(1ms);
            for (auto& [stream, log, due] : streams_) {
                if (stalled != Stalled::Program && stream
                    && (clock_.Now() >= due || stream->Listening() || log->woken)) {
                    due = stream->Turn(clock_.Now());
                    stream->Wait(due);
                }
                if (stream && stream->Finished()) {
                    stream->Close();
                    stream.reset();
                }
            }
            while (beating_ && stalled == Stalled::Nothing
                   && scheduler_.HeardAt(nextBeat_) - BeatScheduler::kLookahead <= clock_.Now()) {
                scheduler_.PlaySoundAsync(nextBeat_ % 3 == 0 ? "high.wav" : "low.wav", nextBeat_);
                ++nextBeat_;
            }
        }
    }

    void StartBeat(milliseconds interval)
    {
        start_ = clock_.Now();
        scheduler_.BeatStarted(start_, interval);
        beating_ = true;
        nextBeat_ = 1;
    }

    // Stops the beat, and lets the stream's next turn close its device.
    void StopBeat()
    {
        scheduler_.BeatStopped();
        beating_ = false;
        RunFor(1ms);
    }

    // The frame the n-th device opened plays at 'at'.
    std::int64_t FrameAt(std::size_t device, FakeClock::TimePoint at) const
    {
        return std::chrono::duration_cast<milliseconds>(at - openedAt_[device]).count() * kFramesPerMs;
    }

    std::vector<Behaviour> behaviours_{Behaviour{}};
    std::vector<std::shared_ptr<FakeSoundDevice::Log>> logs_;
    std::vector<FakeClock::TimePoint> openedAt_;
    FakeClock clock_;
    // Each stream the scheduler ran, with its device's log and its next turn.
    std::vector<std::tuple<std::shared_ptr<SoundStream>, std::shared_ptr<FakeSoundDevice::Log>, FakeClock::TimePoint>>
        streams_;
    BeatScheduler scheduler_{
        [this] {
            const Behaviour& behaviour = behaviours_[std::min(logs_.size(), behaviours_.size() - 1)];
            logs_.push_back(std::make_shared<FakeSoundDevice::Log>());
            openedAt_.push_back(clock_.Now() + behaviour.opensAfter);
            return std::make_unique<FakeSoundDevice>(clock_, openedAt_.back(), logs_.back(), behaviour.fails);
        },
        LoadClick,
        kDefaultClick,
        kOutputLatency,
        clock_,
        [this](std::shared_ptr<SoundStream> stream) {
            streams_.emplace_back(std::move(stream), logs_.back(), clock_.Now());
        }};
    FakeClock::TimePoint start_{};
    bool beating_ = false;
    std::int64_t nextBeat_ = 1;
};

TEST_F(BeatSchedulerTest, EachBeatSoundsOnItsFrameOneIntervalAfterStartAndTheClockFollows)
{
    StartBeat(100ms);
    RunFor(1050ms);
    StopBeat();
    // Beat k is heard k * 100 ms after the start: 4800 k frames after the
    // frame played then, which is 5 ms (240 frames) before the device opened.
    const Heard heard = Played(*logs_.at(0));
    EXPECT_EQ(heard.clicks, "LLHLLHLLHL");
    for (std::size_t i = 0; i < heard.frames.size(); ++i) {
        EXPECT_EQ(heard.frames[i], FrameAt(0, start_) + static_cast<std::int64_t>(i + 1) * 4800) << "beat " << i + 1;
    }
    EXPECT_EQ(logs_[0]->late, 0);
}

TEST_F(BeatSchedulerTest, ACallerStalledWithinTheLookaheadLosesNothingAndBeyondItOnlyTheBeatsWhoseTimePassed)
{
    const struct {
        milliseconds stall;
        std::string clicks;
    } cases[] = {
        // Beats 1 to 40 over 4 s; the caller stalls 2.05 s in, having
        // handed over beat 35 (a lookahead before its 3.5 s).
        {1000ms, "LLHLLHLLHLLHLLHLLHLLHLLHLLHLLHLLHLLHLLHL"},
        // Stalled until 4.65 s, it hands over beats 36 on only then: 36 to
        // 46 have gone by, 47 on sound.
        {2600ms, "LLHLLHLLHLLHLLHLLHLLHLLHLLHLLHLLHLL"
                 "LHLLHLLH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stall.count());
        StartBeat(100ms);
        RunFor(2050ms);
        RunFor(c.stall, Stalled::Caller);
        RunFor(milliseconds(5350) - c.stall);
        StopBeat();
        const Heard heard = Played(*logs_.back());
        EXPECT_EQ(heard.clicks.substr(0, c.clicks.size()), c.clicks);
        // Whatever was lost, the rest keep the grid, never late.
        for (const std::int64_t frame : heard.frames) {
            EXPECT_EQ((frame - FrameAt(logs_.size() - 1, start_)) % 4800, 0);
        }
        EXPECT_EQ(logs_.back()->late, 0);
    }
}

TEST_F(BeatSchedulerTest, AProgramStalledForLessThanASecondLosesNoBeatHoweverOften)
{
    // Each stall also leaves the beats after it handed over late, less than
    // a lookahead ahead, and the stream's turn overdue: what the caller then
    // hands over must be written before the next stall.
    const struct {
        milliseconds stall;
        milliseconds between;
    } cases[] = {{400ms, 300ms}, {400ms, 200ms}, {950ms, 50ms}, {800ms, 700ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stall.count() << " ms every " << (c.stall + c.between).count() << " ms");
        StartBeat(100ms);
        RunFor(300ms);
        for (int stall = 0; stall < 12; ++stall) {
            RunFor(c.stall, Stalled::Program);
            RunFor(c.between);
        }
        RunFor(2000ms);
        const auto beatsHeard = static_cast<std::size_t>((clock_.Now() - start_) / 100ms);
        StopBeat();
        const Heard heard = Played(*logs_.back());
        ASSERT_EQ(heard.frames.size(), beatsHeard) << heard.clicks;
        for (std::size_t i = 0; i < heard.frames.size(); ++i) {
            EXPECT_EQ(heard.frames[i], FrameAt(logs_.size() - 1, start_) + static_cast<std::int64_t>(i + 1) * 4800)
                << "beat " << i + 1;
        }
        EXPECT_EQ(logs_.back()->late, 0);
    }
}

TEST_F(BeatSchedulerTest, AStreamOrACallerLateForTheFirstBeatMovesTheBeatAndLosesNoneOfIt)
{
    const struct {
        const char* what;
        milliseconds opensAfter;
        milliseconds callerStalled;
    } cases[] = {
        {"a device opening 300 ms late", 300ms, 0ms},
        {"a caller stalled for 90 ms after START", 5ms, 90ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        behaviours_ = {Behaviour{c.opensAfter}};
        StartBeat(100ms);
        RunFor(c.callerStalled, Stalled::Caller);
        RunFor(1000ms);
        StopBeat();
        const Heard heard = Played(*logs_.back());
        ASSERT_GE(heard.clicks.size(), 6u);
        EXPECT_EQ(heard.clicks.substr(0, 6), "LLHLLH");
        for (std::size_t i = 1; i < heard.frames.size(); ++i) {
            EXPECT_EQ(heard.frames[i] - heard.frames[i - 1], 4800) << "beat " << i + 1;
        }
        // Later than one interval after the start, as soon as the device or the caller allowed.
        EXPECT_GT(heard.frames[0], FrameAt(logs_.size() - 1, start_) + 4800);
        EXPECT_LE(heard.frames[0], FrameAt(logs_.size() - 1, start_ + c.opensAfter + c.callerStalled)
                                       + 2 * FakeSoundDevice::kLead + 2 * kFramesPerMs);
    }
}

TEST_F(BeatSchedulerTest, StopTakesBackWhatHasNotSounded)
{
    StartBeat(100ms);
    RunFor(350ms); // beats 1 to 15 handed over, 3 heard
    StopBeat();
    RunFor(500ms);
    // Closed by the stream's next turn.
    ASSERT_TRUE(logs_[0]->closedAt);
    EXPECT_LE(*logs_[0]->closedAt - FrameAt(0, start_ + 350ms), kFramesPerMs);
    EXPECT_EQ(Played(*logs_[0]).clicks, "LLH");
    EXPECT_EQ(logs_.size(), 1u);
    EXPECT_FALSE(scheduler_.Audible());
}

TEST_F(BeatSchedulerTest, AStreamThatFailsOrDoesNotOpenIsOpenedAgainOnALaterBeatAtMostEveryTwoSeconds)
{
    const struct {
        const char* what;
        Behaviour first;
        milliseconds reopenedAfter; // by the beats handed over every 100 ms
    } cases[] = {
        {"failed", {5ms, true}, 2000ms},
        {"not opened within 3 s", {milliseconds(60'000)}, 3100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs_.clear();
        openedAt_.clear();
        behaviours_ = {c.first, Behaviour{}};
        StartBeat(100ms);
        RunFor(c.reopenedAfter - 100ms);
        EXPECT_EQ(logs_.size(), 1u);
        RunFor(200ms);
        ASSERT_EQ(logs_.size(), 2u);
        RunFor(1000ms);
        EXPECT_TRUE(scheduler_.Audible());
        // On a grid of its own, each beat with the click of its place.
        const Heard heard = Played(*logs_[1]);
        ASSERT_GE(heard.frames.size(), 5u);
        for (std::size_t i = 1; i < heard.frames.size(); ++i) {
            EXPECT_EQ((heard.frames[i] - heard.frames[0]) % 4800, 0);
        }
        StopBeat();
    }
}

TEST_F(BeatSchedulerTest, OutsideABeatAClickSoundsAtOnceAndTheStreamEndsOnceItHasBeenHeard)
{
    scheduler_.PlaySoundAsync("missing.wav", std::nullopt);
    RunFor(100ms);
    scheduler_.PlaySoundAsync("low.wav", std::nullopt);
    RunFor(300ms);
    // The default click for the missing file, soon after the call.
    const Heard heard = Played(*logs_.at(0));
    EXPECT_EQ(heard.clicks, "DL");
    EXPECT_LE(heard.frames.at(0), FrameAt(0, openedAt_[0]) + kOutputLatency.count() * kFramesPerMs);
    EXPECT_TRUE(logs_[0]->closedAt);
    EXPECT_FALSE(scheduler_.Audible());
    // Done, not failed: the next click opens a stream at once.
    scheduler_.PlaySoundAsync("high.wav", std::nullopt);
    RunFor(100ms);
    ASSERT_EQ(logs_.size(), 2u);
    EXPECT_EQ(Played(*logs_[1]).clicks, "H");
}

}
}
