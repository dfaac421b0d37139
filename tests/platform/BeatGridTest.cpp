#include "BeatGrid.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(BeatGridTest, CarriesTheFractionOfAFrame)
{
    // At 44.1 kHz a millisecond is 44.1 frames: beat k lies on frame
    // floor(44.1 k), never drifting by the rounding of each interval.
    const BeatGrid grid{1000, 1, 44100};
    EXPECT_EQ(grid.FrameOf(1), 1044);
    EXPECT_EQ(grid.FrameOf(10), 1441);
    EXPECT_EQ(grid.FrameOf(1000), 1000 + 44100);
    EXPECT_EQ((BeatGrid{0, 65535, 48000}.FrameOf(1'000'000'000)), 3'145'680'000'000'000);
}

}
}
