// The whole beat chain with nothing faked: a settings file, the real beat timer
// on an event loop, the beat player, and the sound service playing the
// generated click files to a sound server of the test's own, whose recording
// shows which click started where.
#include "BeatPlayer.h"
#include "ClickFile.h"
#include "FileService.h"
#include "HeardBeat.h"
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

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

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
        platform::QtBeatTimer timer(sound, sound.Lookahead());

        platform::SystemFileService files;
        ReadSettingsFile(module.Settings, files);
        timer.SetInterval(TimerIntervalFromText(module.Settings.IntervalText).value());
        timer.SetTickHandler([&](std::int64_t beat) { PlayNextBeat(module, sound, beat); });
        module.BeatIndex = 1;
        timer.SetEnabled(true);
        // STOP between the 12th click and the 13th, as a person who counted
        // them: by when the service says beat 12 is heard, as a stream late
        // for the first beat moves the whole beat later.
        QTimer stop;
        stop.setTimerType(Qt::PreciseTimer);
        QObject::connect(&stop, &QTimer::timeout, [&] {
            if (std::chrono::steady_clock::now() >= sound.HeardAt(12) + std::chrono::milliseconds(50)) {
                stop.stop();
                EXPECT_TRUE(sound.Audible());
                timer.SetEnabled(false);
                QTimer::singleShot(400, QCoreApplication::instance(), &QCoreApplication::quit);
            }
        });
        stop.start(1);
        QCoreApplication::exec();
    }

    const SinkRecording recording = server.TakeRecording();
    const std::vector<float> low = platform::LoadClick(kLowClickFile).value();
    const std::vector<float> high = platform::LoadClick(kHighClickFile).value();
    fs::current_path(previous);
    fs::remove_all(folder);

    // The sink passes the clicks' samples on unchanged: each is found whole, to
    // the bit, and nothing else sounds. The sound device's clock leads: 100 ms
    // apart is exactly 4800 frames, wherever the event loop ran the ticks. Only
    // the xruns the server reports excuse a block moved or lost.
    EXPECT_EQ(CheckWholeBeat(Listen(recording.samples, low, high), 4800, "LLH", 12, recording.xruns).problems,
              NoProblems());
    const std::size_t sounding = CountSounding(recording.samples);
    EXPECT_LE(sounding, 8 * CountSounding(low) + 4 * CountSounding(high));
    EXPECT_GE(sounding + static_cast<std::size_t>(recording.xruns) * 1024 * platform::kDeviceChannels,
              8 * CountSounding(low) + 4 * CountSounding(high));
}

}
