// The benchmark's onset detector must be far more exact than the timing it
// measures (0.1 ms, about 5 frames): on recordings made here with clicks at
// known frames it must find every one on its very frame.
#include "ClickAnalysis.h"
#include "ClickFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace bench {
namespace {

std::vector<float> MonoClick(const char* name)
{
    const std::vector<float> stereo = platform::LoadClick(std::string(CLICKS_DIR) + "/" + name).value();
    std::vector<float> mono;
    for (std::size_t i = 0; i < stereo.size(); i += platform::kDeviceChannels)
        mono.push_back(stereo[i]);
    return mono;
}

TEST(FindOnsets, FindsEveryClickOnItsFrameAndOfItsKind)
{
    const std::vector<std::vector<float>> clicks = {MonoClick("metro0.wav"), MonoClick("metro1.wav")};
    const struct {
        const char* name;
        double gain;
        double noise; // peak of uniform noise
        bool sixteenBits; // as a 16-bit sound server would carry it
        int shortestGapMs;
        int longestGapMs;
    } cases[] = {
        {"clean", 1.0, 0.0, false, 100, 600},
        {"quieter, 16 bits, noise at -60 dB", 0.5, 0.001, true, 100, 600},
        {"loud noise at -40 dB, close clicks", 1.0, 0.01, true, 45, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(11);
        std::uniform_int_distribution<int> gapMs(c.shortestGapMs, c.longestGapMs);
        std::uniform_int_distribution<int> subMs(0, 47);
        std::uniform_real_distribution<double> noise(-c.noise, c.noise);
        std::vector<Onset> truth;
        std::size_t frame = 1234;
        for (int i = 0; i < 80; ++i) {
            truth.push_back({frame, static_cast<std::size_t>(random() % 2)});
            frame += static_cast<std::size_t>(gapMs(random) * 48 + subMs(random));
        }
        std::vector<float> recording(frame + 48000);
        for (const Onset& onset : truth) {
            const auto& click = clicks[onset.kind];
            for (std::size_t i = 0; i < click.size(); ++i)
                recording[onset.frame + i] = static_cast<float>(c.gain * click[i]);
        }
        for (float& sample : recording) {
            sample += static_cast<float>(noise(random));
            if (c.sixteenBits)
                sample = std::round(sample * 32767.0f) / 32767.0f;
        }

        const std::vector<Onset> found = FindOnsets(recording, clicks, 240);

        ASSERT_EQ(found.size(), truth.size());
        for (std::size_t i = 0; i < truth.size(); ++i) {
            EXPECT_EQ(found[i].frame, truth[i].frame) << "click " << i;
            EXPECT_EQ(found[i].kind, truth[i].kind) << "click " << i;
        }
    }
}

TEST(FindCutClicks, FindsClicksThatCutEachOtherOffOnTheirFrames)
{
    const struct {
        const char* name;
        std::size_t intervalFrames;
        bool sixteenBits;
        std::size_t channels;
    } cases[] = {
        {"10 ms, 16 bits", 480, true, 1},
        {"3 ms", 144, false, 1},
        {"100 ms, stereo: whole clicks", 4800, false, platform::kDeviceChannels},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<float>> clicks =
            c.channels == 1 ? std::vector{MonoClick("metro0.wav"), MonoClick("metro1.wav")}
                            : std::vector{platform::LoadClick(std::string(CLICKS_DIR) + "/metro0.wav").value(),
                                          platform::LoadClick(std::string(CLICKS_DIR) + "/metro1.wav").value()};
        // As the program's mixer renders them: each click on its beat's frame,
        // cut off by the next; beats 7 and 20 to 40 are silent (dropped, or
        // the server away), so the click before them plays out whole.
        std::mt19937 random(5);
        std::vector<Onset> truth;
        for (std::size_t k = 0; k < 100; ++k) {
            if (k != 7 && (k < 20 || k > 40))
                truth.push_back({777 + k * c.intervalFrames, static_cast<std::size_t>(random() % 2)});
        }
        std::vector<float> recording((truth.back().frame + 48000) * c.channels);
        for (std::size_t i = 0; i < truth.size(); ++i) {
            const auto& click = clicks[truth[i].kind];
            const std::size_t end = i + 1 < truth.size() ? truth[i + 1].frame * c.channels : recording.size();
            const std::size_t start = truth[i].frame * c.channels;
            for (std::size_t s = 0; s < click.size() && start + s < end; ++s)
                recording[start + s] = click[s];
        }
        if (c.sixteenBits) {
            for (float& sample : recording)
                sample = std::round(sample * 32767.0f) / 32768.0f;
        }

        const std::vector<Onset> found = FindCutClicks(recording, clicks, c.intervalFrames, 1.0f / 1024, c.channels);

        ASSERT_EQ(found.size(), truth.size());
        for (std::size_t i = 0; i < truth.size(); ++i) {
            EXPECT_EQ(found[i].frame, truth[i].frame) << "click " << i;
            EXPECT_EQ(found[i].kind, truth[i].kind) << "click " << i;
        }
    }
}

TEST(CutClicks, TakesEachKindOfClickFromTheRecordingInTheOrderHeard)
{
    // Two sounds unlike the known clicks, the second louder, as another
    // program's accented beat: low, low, low, high, over and over; after a
    // first click that is neither, as a stream's start may cut one short.
    std::vector<std::vector<float>> sounds(3, std::vector<float>(600));
    for (std::size_t i = 0; i < 600; ++i) {
        const double fade = std::exp(-static_cast<double>(i) / 100.0);
        sounds[0][i] = static_cast<float>(0.5 * fade * std::sin(static_cast<double>(i) * 0.3));
        sounds[1][i] = static_cast<float>(0.9 * fade * std::sin(static_cast<double>(i) * 0.7));
        sounds[2][i] = static_cast<float>(0.5 * fade * std::cos(static_cast<double>(i) * 0.2));
    }
    std::vector<float> recording(48000 * 3);
    std::vector<Onset> truth;
    std::copy(sounds[2].begin(), sounds[2].end(), recording.begin() + 1000);
    for (std::size_t beat = 0; beat < 20; ++beat) {
        truth.push_back({5800 + beat * 4807, beat % 4 == 3 ? 1u : 0u});
        std::copy(sounds[truth.back().kind].begin(), sounds[truth.back().kind].end(),
                  recording.begin() + static_cast<std::ptrdiff_t>(truth.back().frame));
    }

    const std::vector<std::vector<float>> clicks = CutClicks(recording, 240, 48, 480, 2);
    ASSERT_EQ(clicks.size(), 2u);
    std::vector<Onset> found = FindOnsets(recording, clicks, 240);
    ASSERT_FALSE(found.empty());
    found.erase(found.begin()); // the odd first click, matched to either

    // Each click lies where its first loud sample lies less the lead, the
    // same for every click of a kind.
    ASSERT_EQ(found.size(), truth.size());
    const auto lateBy = [&](std::size_t kind) {
        const auto rise =
            std::find_if(sounds[kind].begin(), sounds[kind].end(), [](float v) { return std::abs(v) >= 0.09f; });
        return static_cast<std::size_t>(rise - sounds[kind].begin()) - 48;
    };
    for (std::size_t i = 0; i < truth.size(); ++i) {
        EXPECT_EQ(found[i].kind, truth[i].kind) << "click " << i;
        EXPECT_EQ(found[i].frame, truth[i].frame + lateBy(truth[i].kind)) << "click " << i;
    }
}

TEST(FitGrid, MeasuresDeviationsAndCountsWhatIsOffTheGrid)
{
    const double interval = 4800.25;
    // Beat k of pattern 001 at 1000 + k * interval plus a known deviation;
    // beat 5 is missing, one click lies between beats 7 and 8, beat 9 comes twice.
    const std::vector<double> deviation = {0, 3, -2, 0, 1, 0, -3, 2, 0, 0, 1, -1};
    std::vector<Onset> onsets;
    for (std::size_t k = 0; k < deviation.size(); ++k) {
        const auto at = [&](double offset) {
            return Onset{static_cast<std::size_t>(std::lround(1000 + static_cast<double>(k) * interval + offset)),
                         k % 3 == 2 ? 1u : 0u};
        };
        if (k == 5)
            continue;
        onsets.push_back(at(deviation[k]));
        if (k == 7)
            onsets.push_back(at(interval / 2));
        if (k == 9)
            onsets.push_back(at(30));
    }

    const GridReport report = FitGrid(onsets, 4800.0 * 1.0001, "001");

    EXPECT_EQ(report.beats, deviation.size() - 1);
    EXPECT_EQ(report.missing, 1u);
    EXPECT_EQ(report.extra, 2u);
    EXPECT_TRUE(report.patternRight);
    EXPECT_NEAR(report.intervalFrames, interval, 0.2);
    ASSERT_EQ(report.deviationFrames.size(), report.beats);
    for (std::size_t i = 0, k = 0; i < report.beats; ++i, ++k) {
        k += k == 5 ? 1 : 0;
        EXPECT_NEAR(report.deviationFrames[i], deviation[k], 1.0) << "beat " << k;
    }

    std::vector<Onset> wrongKind = onsets;
    wrongKind[3].kind = 1;
    EXPECT_FALSE(FitGrid(wrongKind, 4800.0, "001").patternRight);
}

TEST(Percentile, TakesTheNearestRank)
{
    const std::vector<double> values = {5, 1, 4, 2, 3};
    EXPECT_EQ(Percentile(values, 0.5), 3);
    EXPECT_EQ(Percentile(values, 0.99), 5);
    EXPECT_EQ(Percentile(values, 0.0), 1);
    EXPECT_EQ(Percentile({}, 0.5), 0);
}

}
}
