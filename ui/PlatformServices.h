#pragma once

#include "BeatTimer.h"
#include "FileService.h"
#include "SoundService.h"
#include "WindowServices.h"

// What the windows take from the system; the real services are wired in main(),
// test doubles in the tests.
struct PlatformServices {
    platform::SoundService& sound;
    platform::BeatTimer& Timer1;
    platform::ZOrderService& zOrder;
    platform::MessageBoxService& messages;
    platform::ScreenMetrics& screen;
    platform::FileService& files;
    platform::KeyInjectionService& keys;
};
