#include "FrameClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace platform {
namespace {

using namespace std::chrono;

constexpr double kRate = 48000.0;
// The server reports every other write, some 33 times a second.
constexpr double kReportSeconds = 0.030;
const steady_clock::time_point kStart{seconds(1000)};

steady_clock::time_point At(double seconds)
{
    return kStart + duration_cast<steady_clock::duration>(duration<double>(seconds));
}

int Reports(double seconds)
{
    return static_cast<int>(seconds / kReportSeconds);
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
    double Farthest() const { return std::max(-least, most); }
};

// A device whose clock runs 'ppm' off the system's and plays frame f at
// f / trueRate, plus 'moved' from report k on (an underrun delays every frame
// after it). Report k tells the frame played at k * kReportSeconds, stamped
// 'lateness' after that, never before. After each report the mapping is read
// 110 ms ahead, as a click is placed, and its error in frames is handed to
// 'note' with the report's time.
void Drive(FrameClock& clock, double ppm, int reports, const std::function<double(int)>& lateness,
           const std::function<void(double seconds, double errorFrames)>& note,
           const std::function<double(int)>& moved = [](int) { return 0.0; })
{
    const double trueRate = kRate * (1.0 + ppm * 1e-6);
    for (int k = 0; k < reports; ++k) {
        const double now = k * kReportSeconds;
        clock.Update(At(now + lateness(k)), (now - moved(k)) * trueRate);
        const double ahead = now + 0.110;
        note(now, clock.FrameAt(At(ahead)) - (ahead - moved(k)) * trueRate);
    }
}

TEST(FrameClockTest, PlacesEvenlyFromTheStartWhateverTheReportsLatenessAndTheDevicesSkew)
{
    const struct {
        const char* name;
        double ppm;
        std::function<double(int, std::mt19937&)> lateness;
        double spreadFrames; // allowed from the first window on; 0.1 ms is 4.8 frames
    } cases[] = {
        {"tight", 0, [](int, std::mt19937& r) { return std::uniform_real_distribution(0.0, 0.00005)(r); }, 1.5},
        {"skew 250 ppm, a late tail", 250,
         [](int, std::mt19937& r) {
             std::uniform_real_distribution unit(0.0, 1.0);
             return unit(r) * 0.0001 + (unit(r) < 0.05 ? unit(r) * 0.005 : 0.0);
         },
         4.8},
        // Every report held up by as much as a millisecond: within 0.3 ms either way.
        {"skew -300 ppm, loose", -300, [](int, std::mt19937& r) { return std::uniform_real_distribution(0.0, 0.001)(r); },
         30},
        // A busy machine: a third of the reports held up by up to half a millisecond.
        {"skew 80 ppm, busy", 80,
         [](int, std::mt19937& r) {
             std::uniform_real_distribution unit(0.0, 1.0);
             return unit(r) < 0.33 ? unit(r) * 0.0005 : unit(r) * 0.00003;
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        FrameClock clock(kRate);
        Placement all;
        Drive(clock, c.ppm, Reports(60), [&](int k) { return c.lateness(k, random); },
              [&](double seconds, double error) {
                  if (seconds >= 0.1)
                      all.Note(error);
              });
        EXPECT_LE(all.Spread(), c.spreadFrames);
        // A constant offset only adds to the output latency, but it must stay well inside it.
        EXPECT_LE(all.Farthest(), 0.001 * kRate);
        EXPECT_NEAR(clock.FramesPerSecond(), kRate * (1.0 + c.ppm * 1e-6), kRate * 2e-6);
    }
}

TEST(FrameClockTest, HeldUpReportsDoNotMoveClicks)
{
    const int at = Reports(20.0);
    const struct {
        const char* name;
        std::function<double(int)> lateness;
    } cases[] = {
        {"one report 30 ms late", [&](int k) { return k == at ? 0.030 : 0.0; }},
        {"two in a row 5 ms late", [&](int k) { return k == at || k == at + 1 ? 0.005 : 0.0; }},
        {"every other report for a second 3 ms late",
         [&](int k) { return k >= at && k < at + Reports(1) && k % 2 == 0 ? 0.003 : 0.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameClock clock(kRate);
        Placement settled;
        Drive(clock, 200, Reports(40), c.lateness, [&](double seconds, double error) {
            if (seconds >= 1.0)
                settled.Note(error);
        });
        EXPECT_LE(settled.Spread(), 1.0);
    }
}

TEST(FrameClockTest, FollowsTheDevicesTimelineWhenItMoves)
{
    const double moveSeconds = 20.0;
    const int move = Reports(moveSeconds);
    const struct {
        const char* name;
        double shift; // every frame from the move on is played this much later (an underrun) or earlier
    } cases[] = {
        {"an underrun of 115 ms", 0.115},
        {"an underrun of 2 ms", 0.002},
        // The server keeps less buffered from now on.
        {"frames played 20 ms earlier", -0.020},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> jitter(0.0, 0.0001);
        FrameClock clock(kRate);
        Placement before;
        Placement after;
        Drive(
            clock, 150, Reports(40), [&](int) { return jitter(random); },
            [&](double seconds, double error) {
                // Clicks placed just before the move, for after it, are off by its shift.
                if (seconds >= 1.0 && seconds < moveSeconds - 0.11)
                    before.Note(error);
                else if (seconds >= moveSeconds + 0.2)
                    after.Note(error);
            },
            [&](int k) { return k >= move ? c.shift : 0.0; });
        // The same offset before and after, within a few hundredths of a
        // millisecond: clicks stay where the device now plays them.
        EXPECT_LE(std::max(after.most, before.most) - std::min(after.least, before.least), 3.0);
        EXPECT_NEAR(clock.FramesPerSecond(), kRate * (1.0 + 150e-6), kRate * 2e-6);
    }
}

TEST(FrameClockTest, AnUnderrunTheServerTellsOfIsFollowedFromTheNextReport)
{
    // The device ran dry for 50 ms; the server's next report says so.
    const int move = Reports(20.0);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> jitter(0.0, 0.0001);
    FrameClock clock(kRate);
    Placement after;
    Drive(
        clock, 100, Reports(25),
        [&](int k) {
            if (k == move)
                clock.Moved();
            return jitter(random);
        },
        [&](double seconds, double error) {
            if (seconds >= 20.0)
                after.Note(error);
        },
        [&](int k) { return k >= move ? 0.050 : 0.0; });
    EXPECT_LE(after.Farthest(), 0.0001 * kRate);
}

}
}
