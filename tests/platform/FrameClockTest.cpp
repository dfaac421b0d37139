#include "FrameClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

namespace platform {
namespace {

using namespace std::chrono;

constexpr double kRate = 48000.0;
constexpr std::int64_t kBlock = 512;
const steady_clock::time_point kStart{seconds(1000)};

steady_clock::time_point At(double seconds)
{
    return kStart + duration_cast<steady_clock::duration>(duration<double>(seconds));
}

// A device whose clock runs 'ppm' off the system's, asking for block k at
// k * kBlock / trueRate plus whatever 'lateness' adds for that block. After
// each update, the mapping is read 30 ms ahead (where clicks are placed) and
// its error in frames is handed to 'check' with the time of that block.
void Drive(double ppm, int blocks, const std::function<double(int)>& lateness,
           const std::function<void(double seconds, double errorFrames)>& check, FrameClock& clock)
{
    const double trueRate = kRate * (1.0 + ppm * 1e-6);
    for (int k = 0; k < blocks; ++k) {
        const double due = static_cast<double>(k * kBlock) / trueRate;
        clock.Update(At(due + lateness(k)), k * kBlock);
        const double ahead = due + 0.030;
        check(due, clock.FrameAt(At(ahead)) - ahead * trueRate);
    }
}

TEST(FrameClockTest, SettlesDespiteJitterAndSkew)
{
    const struct {
        const char* name;
        double ppm;
        double jitterSeconds; // uniform, both ways
        double lateShare; // share of callbacks that come late besides
        double lateSeconds; // by up to this
        double settledBound; // frames, from 5 s on
        double earlyBound; // frames, between 0.5 s and 1.5 s
    } cases[] = {
        {"quiet", 0, 0.0002, 0, 0, 2, 4},
        {"skew 100 ppm, jitter 2 ms", 100, 0.002, 0, 0, 20, 40},
        {"skew -300 ppm", -300, 0.0005, 0, 0, 5, 10},
        {"skew 250 ppm, late outliers", 250, 0.0002, 0.05, 0.003, 3, 3},
        // What a sound server's callbacks look like: a tight core and a late tail.
        {"tight, late outliers", 250, 0.00005, 0.05, 0.003, 3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(-c.jitterSeconds, c.jitterSeconds);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        FrameClock clock(kRate, kBlock);
        double settled = 0;
        double early = 0;
        const int minute = static_cast<int>(60 * kRate / kBlock);
        Drive(c.ppm, minute,
              [&](int) { return jitter(random) + (unit(random) < c.lateShare ? c.lateSeconds * unit(random) : 0.0); },
              [&](double seconds, double error) {
                  if (seconds >= 5.0)
                      settled = std::max(settled, std::abs(error));
                  else if (seconds >= 0.5 && seconds < 1.5)
                      early = std::max(early, std::abs(error));
              },
              clock);
        EXPECT_LE(settled, c.settledBound);
        EXPECT_LE(early, c.earlyBound);
        EXPECT_NEAR(clock.FramesPerSecond(), kRate * (1.0 + c.ppm * 1e-6), kRate * 10e-6);
    }
}

TEST(FrameClockTest, StallsThatTheDeviceAbsorbedBarelyMoveTheMapping)
{
    const int stall = static_cast<int>(10 * kRate / kBlock);
    const double stallSeconds = static_cast<double>(stall * kBlock) / kRate;
    const double blockSeconds = static_cast<double>(kBlock) / kRate;
    const struct {
        const char* name;
        std::function<double(int)> lateness;
        double settleSeconds; // after the stall, before the bound holds
        double bound; // frames
    } cases[] = {
        {"one callback 30 ms late", [&](int k) { return k == stall ? 0.030 : 0.0; }, 0.0, 1.0},
        // Then the callbacks come 1.5 ms apart until they are back on time.
        {"a 50 ms stall, then a burst to catch up",
         [&](int k) { return k < stall ? 0.0 : std::max(0.0, 0.050 - (k - stall) * (blockSeconds - 0.0015)); }, 0.0,
         1.0},
        // Looks like a moved timeline, so the clock locks on it, and must
        // find its way back once the callbacks are on time again.
        {"ten callbacks 6 ms late", [&](int k) { return k >= stall && k < stall + 10 ? 0.006 : 0.0; }, 0.3, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameClock clock(kRate, kBlock);
        double worst = 0;
        Drive(
            200, stall * 2, c.lateness,
            [&](double seconds, double error) {
                if (seconds < stallSeconds || seconds >= stallSeconds + c.settleSeconds)
                    worst = std::max(worst, std::abs(error));
            },
            clock);
        EXPECT_LE(worst, c.bound);
    }
}

TEST(FrameClockTest, FollowsTheDeviceWhenItsTimelineJumps)
{
    // An underrun: from block 'jump' on, every block comes later than before.
    for (const double shift : {0.025, 0.002}) {
        SCOPED_TRACE(shift);
        FrameClock clock(kRate, kBlock);
        const int jump = static_cast<int>(10 * kRate / kBlock);
        const double jumpSeconds = static_cast<double>(jump * kBlock) / kRate;
        std::mt19937 random(3);
        std::uniform_real_distribution<double> jitter(-0.0001, 0.0001);
        double worstAfter = 0;
        Drive(
            0, jump * 2, [&](int k) { return jitter(random) + (k >= jump ? shift : 0.0); },
            [&](double seconds, double error) {
                // Where the new timeline is already in force, half a second after the jump.
                if (seconds >= jumpSeconds + 0.5)
                    worstAfter = std::max(worstAfter, std::abs(error + shift * kRate));
            },
            clock);
        EXPECT_LE(worstAfter, 2.0);
    }
}

TEST(FrameClockTest, RepeatedJumpsDoNotUnsettleTheRate)
{
    // A device that underruns every 2 s, each time 3 ms, with a realistic jitter.
    FrameClock clock(kRate, kBlock);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> jitter(-0.0002, 0.0002);
    const int everyBlocks = static_cast<int>(2 * kRate / kBlock);
    double worst = 0;
    Drive(
        150, everyBlocks * 30, [&](int k) { return jitter(random) + 0.003 * (k / everyBlocks); },
        [&](double seconds, double error) {
            const int jumps = static_cast<int>(seconds * kRate / kBlock) / everyBlocks;
            const double sinceJump = seconds - jumps * everyBlocks * kBlock / kRate;
            if (seconds > 2.0 && sinceJump >= 0.5)
                worst = std::max(worst, std::abs(error + 0.003 * jumps * kRate * (1.0 + 150e-6)));
        },
        clock);
    EXPECT_LE(worst, 6.0);
    EXPECT_NEAR(clock.FramesPerSecond(), kRate * (1.0 + 150e-6), kRate * 10e-6);
}

}
}
