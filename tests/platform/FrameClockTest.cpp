#include "FrameClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

namespace platform {
namespace {

using namespace std::chrono;

constexpr double kRate = 48000.0;
constexpr std::int64_t kBlock = 1024;
constexpr double kBlockSeconds = kBlock / kRate;
const steady_clock::time_point kStart{seconds(1000)};

steady_clock::time_point At(double seconds)
{
    return kStart + duration_cast<steady_clock::duration>(duration<double>(seconds));
}

int Blocks(double seconds)
{
    return static_cast<int>(seconds / kBlockSeconds);
}

// How far the mapping put clicks from where they belong, over a stretch of time.
struct Placement {
    double least = std::numeric_limits<double>::infinity(); // frames
    double most = -std::numeric_limits<double>::infinity();
    void Note(double error)
    {
        least = std::min(least, error);
        most = std::max(most, error);
    }
    double Spread() const { return most - least; }
};

// A device whose clock runs 'ppm' off the system's and has room for block k
// at k * kBlock / trueRate, plus 'moved' for that block (an underrun delays
// every block after it); the block is asked for 'lateness' after its room,
// never before. After each update the mapping is read 30 ms ahead, as a click
// is placed, and its error in frames is handed to 'note' with the block's time.
void Drive(FrameClock& clock, double ppm, int blocks, const std::function<double(int)>& lateness,
           const std::function<void(double seconds, double errorFrames)>& note,
           const std::function<double(int)>& moved = [](int) { return 0.0; })
{
    const double trueRate = kRate * (1.0 + ppm * 1e-6);
    for (int k = 0; k < blocks; ++k) {
        const double room = static_cast<double>(k * kBlock) / trueRate + moved(k);
        clock.Update(At(room + lateness(k)), k * kBlock);
        const double ahead = room + 0.030;
        note(room, clock.FrameAt(At(ahead)) - (ahead - moved(k)) * trueRate);
    }
}

TEST(FrameClockTest, PlacesEvenlyWhateverTheCallbacksLatenessAndTheDevicesSkew)
{
    const struct {
        const char* name;
        double ppm;
        std::function<double(int, std::mt19937&)> lateness;
        double spreadFrames; // allowed once settled, from 10 s on
    } cases[] = {
        {"tight", 0, [](int, std::mt19937& r) { return std::uniform_real_distribution(0.0, 0.00005)(r); }, 1},
        {"skew 250 ppm, a late tail", 250,
         [](int, std::mt19937& r) {
             std::uniform_real_distribution unit(0.0, 1.0);
             return unit(r) * 0.0001 + (unit(r) < 0.05 ? unit(r) * 0.005 : 0.0);
         },
         2},
        {"skew -300 ppm, loose", -300, [](int, std::mt19937& r) { return std::uniform_real_distribution(0.0, 0.002)(r); },
         6},
        // The server hands out room every 15 ms, so each block waits for the
        // next hand-out: up to 15 ms late, in a pattern that beats slowly.
        {"room in steps", 75,
         [](int k, std::mt19937& r) {
             const double room = k * kBlockSeconds;
             return std::ceil(room / 0.015) * 0.015 - room + std::uniform_real_distribution(0.0, 0.0001)(r);
         },
         4},
        // On start the device's buffer of three blocks is filled at once.
        {"buffer filled on start", 250,
         [](int k, std::mt19937& r) {
             return std::max(0.0, (3 - k) * kBlockSeconds) + std::uniform_real_distribution(0.0, 0.00005)(r);
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        FrameClock clock(kRate);
        Placement settled;
        Drive(clock, c.ppm, Blocks(60), [&](int k) { return c.lateness(k, random); },
              [&](double seconds, double error) {
                  if (seconds >= 10.0)
                      settled.Note(error);
              });
        EXPECT_LE(settled.Spread(), c.spreadFrames);
        // A constant offset only adds to the output latency, but it must stay well inside it.
        EXPECT_LE(std::max(-settled.least, settled.most), 0.002 * kRate);
        EXPECT_NEAR(clock.FramesPerSecond(), kRate * (1.0 + c.ppm * 1e-6), kRate * 5e-6);
    }
}

TEST(FrameClockTest, TheFirstClicksAreNearlyInPlace)
{
    // The buffer filled on start, a device 250 ppm fast: before the rate is
    // known, clicks are off by no more than the skew over a window or two.
    FrameClock clock(kRate);
    Placement early;
    Drive(
        clock, 250, Blocks(10), [](int k) { return std::max(0.0, (3 - k) * kBlockSeconds); },
        [&](double seconds, double error) {
            if (seconds >= 0.1)
                early.Note(error);
        });
    EXPECT_LE(std::max(-early.least, early.most), 0.001 * kRate);
}

TEST(FrameClockTest, LateCallbacksThatTheBufferAbsorbedDoNotMoveClicks)
{
    const double stallSeconds = 20.0;
    const int stall = Blocks(stallSeconds);
    const struct {
        const char* name;
        std::function<double(int)> lateness;
    } cases[] = {
        {"one callback 30 ms late", [&](int k) { return k == stall ? 0.030 : 0.0; }},
        // Then the callbacks come 1.5 ms apart until they are back on time.
        {"a 50 ms stall, then a burst to catch up",
         [&](int k) { return k < stall ? 0.0 : std::max(0.0, 0.050 - (k - stall) * (kBlockSeconds - 0.0015)); }},
        {"a second of callbacks 6 ms late", [&](int k) { return k >= stall && k < stall + Blocks(1) ? 0.006 : 0.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameClock clock(kRate);
        Placement settled;
        Drive(clock, 200, Blocks(40), c.lateness, [&](double seconds, double error) {
            if (seconds >= 10.0)
                settled.Note(error);
        });
        EXPECT_LE(settled.Spread(), 1.0);
    }
}

TEST(FrameClockTest, FollowsTheDevicesTimelineWhenItMoves)
{
    const double moveSeconds = 20.0;
    const int move = Blocks(moveSeconds);
    const struct {
        const char* name;
        double shift; // every block from the move on has room this much later (an underrun) or earlier
        double settleSeconds; // allowed after the move
    } cases[] = {
        {"an underrun of 115 ms", 0.115, 0.5},
        {"an underrun of 25 ms", 0.025, 8.0},
        {"an underrun of 2 ms", 0.002, 8.0},
        // The server keeps less buffered from now on: its callbacks come earlier.
        {"callbacks 20 ms earlier", -0.020, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> jitter(0.0, 0.0001);
        FrameClock clock(kRate);
        Placement before;
        Placement after;
        Drive(
            clock, 150, Blocks(40), [&](int) { return jitter(random); },
            [&](double seconds, double error) {
                // Blocks just before the move may already have moved by as much as its shift.
                if (seconds >= 10.0 && seconds < moveSeconds - 0.1)
                    before.Note(error);
                else if (seconds >= moveSeconds + c.settleSeconds)
                    after.Note(error);
            },
            [&](int k) { return k >= move ? c.shift : 0.0; });
        // The same offset before and after, within a tenth of a millisecond:
        // clicks stay where the device now plays them.
        EXPECT_LE(std::max(after.most, before.most) - std::min(after.least, before.least), 0.0001 * kRate);
        EXPECT_NEAR(clock.FramesPerSecond(), kRate * (1.0 + 150e-6), kRate * 5e-6);
    }
}

}
}
