#include "WasapiSoundService.h"

#include "ClickFile.h"
#include "WasapiDevice.h"

#include <memory>

namespace platform {

namespace {

// How long a click takes to be heard at the soonest, from the call that
// hands it over: what the device keeps ahead, the silence it is fed beyond,
// and a turn.
constexpr std::chrono::milliseconds kOutputLatency{100};

const SystemClock kClock;

}

WasapiSoundService::WasapiSoundService()
    : BeatScheduler([] { return std::make_unique<WasapiDevice>(kDeviceBuffer); }, LoadClick, MakeDefaultClick(),
                    kOutputLatency, kClock)
{
}

}
