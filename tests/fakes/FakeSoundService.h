#pragma once

#include "SoundService.h"

#include <string>
#include <vector>

// Remembers the files it was asked to play, in order.
class FakeSoundService final : public platform::SoundService {
public:
    void PlaySoundAsync(const std::string& fileName) override { played.push_back(fileName); }
    std::vector<std::string> played;
};
