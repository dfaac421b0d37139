#pragma once

#include "SoundService.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Remembers the files it was asked to play, in order, and their beats.
class FakeSoundService final : public platform::SoundService {
public:
    void PlaySoundAsync(const std::string& fileName, std::optional<std::int64_t> beat) override
    {
        played.push_back(fileName);
        beats.push_back(beat);
    }
    std::vector<std::string> played;
    std::vector<std::optional<std::int64_t>> beats;
};
