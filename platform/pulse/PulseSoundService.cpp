#include "PulseSoundService.h"

#include "ClickFile.h"
#include "PulseDevice.h"

#include <memory>

namespace platform {

namespace {

// The naive build plays each click at the next piece of sound written after
// its tick, with no lookahead, as a player without scheduling does; the
// benchmark compares the two.
constexpr bool kNaiveClicks = METRONOME_NAIVE_CLICKS != 0;

// How long a click takes to be heard at the soonest, from the call that
// hands it over: the device's write lead, and a block of the server's.
constexpr std::chrono::milliseconds kOutputLatency{51};

const SystemClock kClock;

}

PulseSoundService::PulseSoundService()
    : BeatScheduler([] { return std::make_unique<PulseDevice>(kDeviceBuffer); }, LoadClick, MakeDefaultClick(),
                    kOutputLatency, kClock, RunOnSoundThread, kNaiveClicks)
{
}

}
