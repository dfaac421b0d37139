// The whole beat chain with nothing faked: a settings file, the real beat timer
// on an event loop, the beat player, and the sound service playing the
// generated click files to a sound server of the test's own, whose recording
// shows which click started where.
#include "BeatPlayer.h"
#include "FileService.h"
#include "Module1.h"
#include "PrivateSoundServer.h"
#include "PulseSoundService.h"
#include "QtBeatTimer.h"
#include "SettingsFile.h"
#include "TestApplication.h"
#include "TimerInterval.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Onset {
    std::size_t frame;
    char click; // 'L', 'H', or '?' for anything that is neither click
};

// The sink passes a click's samples on unchanged, so each click is found by an exact match.
std::vector<Onset> FindClicks(const std::vector<float>& recording, const std::vector<float>& low,
                              const std::vector<float>& high)
{
    // A click may begin with silent samples, so it is matched from its first sound.
    const auto firstSound = [](const std::vector<float>& click) {
        return static_cast<std::size_t>(
            std::find_if(click.begin(), click.end(), [](float v) { return v != 0.0f; }) - click.begin());
    };
    const auto matches = [&](std::size_t i, const std::vector<float>& click) {
        const std::size_t lead = firstSound(click);
        return i >= lead && i - lead + click.size() <= recording.size()
               && std::equal(click.begin(), click.end(), recording.begin() + (i - lead));
    };
    std::vector<Onset> onsets;
    for (std::size_t i = 0; i < recording.size(); ++i) {
        if (recording[i] == 0.0f)
            continue;
        const char click = matches(i, low) ? 'L' : matches(i, high) ? 'H' : '?';
        if (click == '?') {
            onsets.push_back({i / platform::kDeviceChannels, click});
            continue;
        }
        // The onset is where the click's first sample lies, silent or not.
        const auto& samples = click == 'L' ? low : high;
        onsets.push_back({(i - firstSound(samples)) / platform::kDeviceChannels, click});
        i += samples.size() - firstSound(samples) - 1; // to the click's last sample
    }
    return onsets;
}

class BeatChain : public testing::TestWithParam<SoundServerKind> {};

INSTANTIATE_TEST_SUITE_P(On, BeatChain, kSoundServers, SoundServerName);

TEST_P(BeatChain, SettingsFileDrivesTimerPlayerAndDevice)
{
    const fs::path folder = fs::temp_directory_path() / ("beat-chain-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    for (const char* name : {kLowClickFile, kHighClickFile})
        fs::copy_file(fs::path(CLICKS_DIR) / name, name, fs::copy_options::overwrite_existing);
    std::ofstream("setting.dat", std::ios::binary) << "\"100\",0,0,0,\"001\"\r\n";

    const TestApplication app;
    PrivateSoundServer server(GetParam());
    server.StartRecording();
    {
        Module1 module;
        platform::PulseSoundService sound;
        platform::QtBeatTimer timer(sound, platform::PulseSoundService::Lookahead());
        sound.SetBeatSource([&timer] { return timer.BeatInProgress(); });

        platform::SystemFileService files;
        ReadSettingsFile(module.Settings, files);
        timer.SetInterval(TimerIntervalFromText(module.Settings.IntervalText).value());
        timer.SetTickHandler([&] { PlayNextBeat(module, sound); });
        module.BeatIndex = 1;
        timer.SetEnabled(true);
        // STOP between the 12th beat and the 13th, as a person who counted them.
        QTimer::singleShot(1260, QCoreApplication::instance(), [&] {
            EXPECT_TRUE(sound.Audible());
            timer.SetEnabled(false);
        });
        QTimer::singleShot(1700, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
    }

    const auto onsets = FindClicks(server.TakeRecording(), platform::LoadClick(kLowClickFile).value(),
                                   platform::LoadClick(kHighClickFile).value());
    fs::current_path(previous);
    fs::remove_all(folder);

    std::string heard;
    for (const Onset& onset : onsets)
        heard += onset.click;
    EXPECT_EQ(heard, "LLHLLHLLHLLH");
    // The sound device's clock leads: 100 ms apart is exactly 4800 frames,
    // wherever the event loop ran the ticks.
    for (std::size_t i = 1; i < onsets.size(); ++i)
        EXPECT_EQ(onsets[i].frame - onsets[i - 1].frame, 4800u) << "click " << i;
}

}
