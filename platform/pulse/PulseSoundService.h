#pragma once

#include "BeatScheduler.h"

namespace platform {

// The sound service on a PulseAudio server (PipeWire serves the same
// protocol): the beat scheduler, each stream on a PulseDevice, the clicks
// read with SDL2.
class PulseSoundService final : public BeatScheduler {
public:
    PulseSoundService();
};

}
