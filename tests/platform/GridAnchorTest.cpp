#include "GridAnchor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {
namespace {

TEST(GridAnchorTest, OriginIsTheFrameHeardAtStartOrLaterSoThatTheFirstBeatHandedOverSounds)
{
    // Beats 100 ms (4800 frames) apart; the grid fixed at once 2048 frames
    // before the first beat can no longer be written. Each report: when, in
    // ms after the start, which frame was heard then, and the first frame
    // that can still be written.
    using namespace std::chrono_literals;
    const GridAnchor::TimePoint start{1000s};
    struct Report {
        int atMs;
        double heard;
        double soonest;
    };
    const struct {
        const char* what;
        std::int64_t firstBeat; // the first beat handed to the stream
        std::vector<Report> reports;
        std::size_t fixedBy; // reports taken until the grid is fixed
        std::int64_t origin;
    } cases[] = {
        {"the freshest of three reports over 25 ms", 1, {{10, 0, 1000}, {20, 500, 1500}, {40, 1440, 2000}}, 3, -460},
        {"reports closer together wait for more",
         1,
         {{10, 0, 1000}, {12, 96, 1100}, {14, 192, 1200}, {36, 1248, 1400}},
         4,
         -480},
        {"a first beat soon due is fixed at once, on its time", 1, {{10, 0, 1000}, {20, 480, 3000}}, 2, -480},
        {"a stream too late for the first beat's frame moves the beat later",
         1,
         {{10, 0, 1000}, {50, 0, 4512}},
         2,
         -288},
        {"as does one first heard after the first beat's time", 1, {{300, 0, 3000.5}}, 1, -1799},
        {"a stream opened again mid-beat keeps the beat's time", 101, {{10000, 0, 3000}}, 1, -480000},
        {"unless it is too late for its first beat", 100, {{10000, 0, 3000}}, 1, -477000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GridAnchor anchor(start, 100ms, 48000, 2048.0);
        std::optional<BeatGrid> grid;
        std::size_t taken = 0;
        for (const Report& report : c.reports) {
            ASSERT_FALSE(grid) << "fixed after " << taken << " reports";
            grid = anchor.Report(start + std::chrono::milliseconds(report.atMs), report.heard, report.soonest,
                                 c.firstBeat);
            ++taken;
        }
        ASSERT_TRUE(grid);
        EXPECT_EQ(taken, c.fixedBy);
        EXPECT_EQ(grid->origin, c.origin);
        // When a beat is heard, by the anchor, is when its frame is.
        const Report& last = c.reports.back();
        const std::int64_t beat = c.firstBeat;
        const auto at = start + std::chrono::milliseconds(last.atMs);
        const auto beatHeard =
            at
            + std::chrono::duration_cast<GridAnchor::TimePoint::duration>(
                std::chrono::duration<double>((static_cast<double>(grid->FrameOf(beat)) - last.heard) / 48000));
        EXPECT_NEAR(static_cast<double>((anchor.OriginHeard(at, last.heard) + beat * 100ms - beatHeard).count()), 0.0,
                    1000.0);
    }
}

TEST(GridAnchorTest, WaitsForTheFirstBeatAndMovesTheBeatIfItComesLate)
{
    // Beats 100 ms apart; frame 48 t is heard t ms after the start: the
    // frame heard at the start is 0 - 10 ms * 48 = -480.
    using namespace std::chrono_literals;
    const GridAnchor::TimePoint start{1000s};
    GridAnchor anchor(start, 100ms, 48000, 2048.0);
    EXPECT_FALSE(anchor.Report(start + 10ms, 0, 1000, std::nullopt));
    EXPECT_FALSE(anchor.Report(start + 20ms, 480, 1500, std::nullopt));
    EXPECT_FALSE(anchor.Report(start + 40ms, 1440, 2000, std::nullopt));
    // Beat 1 comes 110 ms after the start: its frame, -480 + 4800 = 4320, can
    // no longer be written, the first that can being 6240. The beat moves by
    // 1920 frames, so that beat 1 sounds on frame 6240.
    const std::optional<BeatGrid> grid = anchor.Report(start + 110ms, 4800, 6240, 1);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->origin, -480 + 1920);
    EXPECT_EQ(grid->FrameOf(1), 6240);
}

}
}
