// The whole beat chain with nothing faked: a settings file, the real beat timer
// on an event loop, the beat player, and SDL playing the generated click files
// into its disk driver, whose recording shows which click started where.
#include "BeatPlayer.h"
#include "Module1.h"
#include "QtBeatTimer.h"
#include "SdlSoundService.h"
#include "SettingsFile.h"
#include "TimerInterval.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<float> ReadFloats(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

struct Onset {
    std::size_t frame;
    char click; // 'L', 'H', or '?' for anything that is neither click
};

// The device copies a click's samples unchanged, so each click is found by an exact match.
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
        onsets.push_back({i / platform::kDeviceChannels, click});
        if (click != '?') {
            const auto& samples = click == 'L' ? low : high;
            i += samples.size() - firstSound(samples) - 1; // to the click's last sample
        }
    }
    return onsets;
}

TEST(BeatChain, SettingsFileDrivesTimerPlayerAndDevice)
{
    const fs::path folder = fs::temp_directory_path() / ("beat-chain-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    for (const char* name : {LowClickFile, HighClickFile})
        fs::copy_file(fs::path(CLICKS_DIR) / name, name, fs::copy_options::overwrite_existing);
    std::ofstream("setting.dat", std::ios::binary) << "\"100\",0,0,0,\"001\"\r\n";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (folder / "device.raw").c_str(), 1);

    int argc = 1;
    char name[] = "beat-chain";
    char* argv[] = {name};
    QCoreApplication app(argc, argv);
    {
        Module1 module;
        platform::SdlSoundService sound;
        ASSERT_TRUE(sound.Audible());
        platform::QtBeatTimer timer;

        ReadSettingsFile(module.Settings);
        timer.SetInterval(TimerIntervalFromText(module.Settings.IntervalText).value());
        int ticks = 0;
        timer.SetTickHandler([&] {
            PlayNextBeat(module, sound);
            if (++ticks == 7)
                timer.SetEnabled(false);
        });
        module.BeatIndex = 1;
        timer.SetEnabled(true);
        // Room for the last click to reach the device after the seventh tick.
        QTimer::singleShot(1000, &app, &QCoreApplication::quit);
        QCoreApplication::exec();
        ASSERT_EQ(ticks, 7);
    }

    const auto onsets = FindClicks(ReadFloats(folder / "device.raw"), platform::LoadClick(LowClickFile).value(),
                                   platform::LoadClick(HighClickFile).value());
    fs::current_path(previous);
    fs::remove_all(folder);

    std::string heard;
    for (const Onset& onset : onsets)
        heard += onset.click;
    EXPECT_EQ(heard, "LLHLLHL");
    // The disk device renders in blocks of 512 frames, so an onset lands on the
    // first block after its tick, and a tick may come late on a busy machine:
    // each gap is within half an interval of 100 ms, which still tells beats on
    // the grid from clicks bunched together or spread apart.
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const double gapMs = (onsets[i].frame - onsets[i - 1].frame) * 1000.0 / platform::kDeviceRate;
        EXPECT_NEAR(gapMs, 100.0, 50.0) << "between clicks " << i << " and " << i + 1;
    }
}

}
