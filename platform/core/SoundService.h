#pragma once

#include <string>

namespace platform {

// Plays a sound file without waiting for it. A sound still playing is cut off
// by the new one. A file that cannot be played gives a built-in default click
// instead: the caller never hears about failures.
class SoundService {
public:
    virtual ~SoundService() = default;
    virtual void PlaySoundAsync(const std::string& fileName) = 0;
};

}
