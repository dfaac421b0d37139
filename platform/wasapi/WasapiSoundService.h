#pragma once

#include "BeatScheduler.h"

namespace platform {

// The sound service on Windows: the beat scheduler, each stream on a
// shared-mode WasapiDevice, the clicks read with SDL2.
class WasapiSoundService final : public BeatScheduler {
public:
    WasapiSoundService();
};

}
