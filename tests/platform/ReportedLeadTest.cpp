#include "ReportedLead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ReportedLeadTest, AServerThatReportsInBlocksIsAheadByABlock)
{
    // Reports every 4 ms (192 frames at 48 kHz) for 200 ms. A server taking
    // blocks of 'block' frames reports the end of the block it has taken,
    // block * (t / block time + 1) rounded down: a block ahead of the frame
    // heard, standing still between its steps. One that counts its sink's
    // latency in reports the frame heard: 48 t.
    const struct {
        const char* what;
        double block; // 0: none
        double least;
        double most;
    } cases[] = {
        {"PulseAudio", 0, 0, 0},
        {"PipeWire at a quantum of 256", 256, 256, 256},
        {"PipeWire at its default quantum", 1024, 1024, 1024},
        {"PipeWire saving power", 2048, 2048, 2048},
    };
    const std::chrono::steady_clock::time_point start{100s};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportedLead lead(48000);
        for (int ms = 0; ms <= 200; ms += 4) {
            const double heard = 48.0 * ms;
            lead.Report(start + std::chrono::milliseconds(ms),
                        c.block > 0 ? c.block * std::floor(heard / c.block + 1) : heard);
        }
        ASSERT_TRUE(lead.Frames());
        EXPECT_GE(*lead.Frames(), c.least);
        EXPECT_LE(*lead.Frames(), c.most);
    }
}

TEST(ReportedLeadTest, KnownOnceThePositionHasMovedBetweenReportsCloseTogether)
{
    const std::chrono::steady_clock::time_point start{100s};
    ReportedLead lead(48000);
    lead.Report(start, 1024);
    lead.Report(start + 4ms, 1024);
    EXPECT_FALSE(lead.Frames()) << "not moved yet";
    lead.Report(start + 100ms, 6144);
    EXPECT_FALSE(lead.Frames()) << "too far apart to tell a step from the time between";
    lead.Report(start + 104ms, 7168);
    ASSERT_TRUE(lead.Frames());
    EXPECT_EQ(*lead.Frames(), 1024) << "the block it stood still in and stepped";
}

TEST(ReportedLeadTest, APositionThatNeverStandsStillIsAheadOnlyByWhatItRanAheadOfTheTime)
{
    // Stamped when each block was taken, a server's reports move with the
    // time, by whole blocks: nothing in them runs ahead.
    const std::chrono::steady_clock::time_point start{100s};
    ReportedLead lead(48000);
    for (int cycle = 0; cycle < 10; ++cycle) {
        lead.Report(start + std::chrono::microseconds(cycle * 21333), 1024.0 * (cycle + 1));
    }
    ASSERT_TRUE(lead.Frames());
    EXPECT_NEAR(*lead.Frames(), 0, 1);
}

}
}
