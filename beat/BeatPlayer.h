#pragma once

#include "Module1.h"

#include <cstdint>

namespace platform {
class SoundService;
}

inline constexpr const char* kLowClickFile = "metro0.wav";
inline constexpr const char* kHighClickFile = "metro1.wav";

// Sounds the pattern character at BeatIndex ('0' low, anything else high) as
// beat 'beat' of the running beat, and moves BeatIndex on, back to 1 after
// the last character. Runs once per timer tick.
void PlayNextBeat(Module1& module, platform::SoundService& sound, std::int64_t beat);
