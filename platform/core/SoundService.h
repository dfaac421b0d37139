#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Plays a sound file without waiting for it. A sound still playing is cut off
// by the new one. A file that cannot be played gives a built-in default click
// instead: the caller never hears about failures. 'beat' is the number of the
// beat the sound belongs to, counted from 1 since the beat started, when it
// is played for a running beat; the service may then place it on that beat's
// time rather than at once.
class SoundService {
public:
    virtual ~SoundService() = default;
    virtual void PlaySoundAsync(const std::string& fileName, std::optional<std::int64_t> beat) = 0;
};

}
