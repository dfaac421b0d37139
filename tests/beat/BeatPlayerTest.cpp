#include "BeatPlayer.h"
#include "FakeSoundService.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Runs the pattern from a START (BeatIndex 1) for a number of ticks and writes
// what sounded as L (low), H (high) or - (nothing).
std::string Play(const std::string& pattern, int ticks)
{
    Module1 module;
    module.Settings.Pattern = pattern;
    module.BeatIndex = 1;
    std::string heard;
    for (int i = 0; i < ticks; ++i) {
        FakeSoundService sound;
        PlayNextBeat(module, sound, i + 1);
        if (sound.played.empty())
            heard += '-';
        else
            heard += sound.played.at(0) == kLowClickFile ? 'L' : 'H';
        EXPECT_LE(sound.played.size(), 1u);
        // Each click goes with the number of its beat, for the sound to be placed on its time.
        for (const std::optional<std::int64_t>& beat : sound.beats)
            EXPECT_EQ(beat, i + 1);
    }
    return heard;
}

TEST(BeatPlayer, SoundsOneCharacterPerTickAndWraps)
{
    struct Case {
        std::string pattern;
        int ticks;
        std::string heard;
    };
    const Case cases[] = {
        {"001", 7, "LLHLLHL"},
        {"0011", 9, "LLHHLLHHL"},
        {"0", 4, "LLLL"},
        {"1", 3, "HHH"},
        {"0a2", 6, "LHHLHH"}, // anything but '0' is high
        {"\xEF\xBC\x90"
         "0",
         4, "HLHL"}, // a full-width zero is one character, and not '0'
        {"\xE3\x81\x82\xE3\x81\x84"
         "0",
         6, "HHLHHL"},
        {"", 3, "---"}, // empty pattern: silence, nothing breaks
    };
    for (const auto& c : cases)
        EXPECT_EQ(Play(c.pattern, c.ticks), c.heard) << "pattern " << c.pattern;
}

TEST(BeatPlayer, SingleCharacterPatternKeepsIndexAtOne)
{
    Module1 module;
    module.Settings.Pattern = "0";
    module.BeatIndex = 1;
    FakeSoundService sound;
    for (int i = 0; i < 3; ++i) {
        PlayNextBeat(module, sound, i + 1);
        EXPECT_EQ(module.BeatIndex, 1);
    }
}

TEST(BeatPlayer, TakesThePatternLengthAfreshEachTick)
{
    Module1 module;
    module.Settings.Pattern = "0000";
    module.BeatIndex = 1;
    FakeSoundService sound;
    PlayNextBeat(module, sound, 1);
    PlayNextBeat(module, sound, 2);
    PlayNextBeat(module, sound, 3);
    EXPECT_EQ(module.BeatIndex, 4);

    // The pattern shrinks under a running index: nothing sounds, and the next tick starts over.
    module.Settings.Pattern = "01";
    PlayNextBeat(module, sound, 4);
    EXPECT_EQ(sound.played.size(), 3u);
    EXPECT_EQ(module.BeatIndex, 1);
    PlayNextBeat(module, sound, 5);
    EXPECT_EQ(sound.played.back(), kLowClickFile);
}

TEST(BeatPlayer, PatternLongerThanTheIndexCanCountWrapsAtItsMaximum)
{
    constexpr int max = std::numeric_limits<std::int16_t>::max();
    Module1 module;
    module.Settings.Pattern = std::string(max - 1, '0') + "1" + "0000";
    module.BeatIndex = max - 1;
    FakeSoundService sound;
    PlayNextBeat(module, sound, 1);
    EXPECT_EQ(module.BeatIndex, max);
    PlayNextBeat(module, sound, 2);
    EXPECT_EQ(sound.played.back(), kHighClickFile);
    EXPECT_EQ(module.BeatIndex, 1);
}

}
