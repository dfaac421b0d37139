#include "ClickMixer.h"
#include "SpscQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

// Counts every heap allocation and free in this test program, and notes when
// one watched block is freed: the mixer's promises are about who frees what, when.
namespace {
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};
std::atomic<const void*> g_watched{nullptr};
std::atomic<bool> g_watchedFreed{false};
}

void* operator new(std::size_t size)
{
    ++g_allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    if (block == nullptr) {
        return;
    }
    ++g_frees;
    if (block == g_watched.load()) {
        g_watchedFreed = true;
    }
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace platform {
namespace {

constexpr std::size_t kChannels = 2;
constexpr double kRate = 48000.0;
constexpr std::int64_t kBlock = 64;

using TimePoint = ClickMixer::TimePoint;
const TimePoint kStart{std::chrono::seconds(1000)};

// The time at which the device plays a frame: the tests' device keeps perfect time.
TimePoint TimeOfFrame(double frame)
{
    return kStart + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(frame / kRate));
}

// A passed onset: the click should start at once.
const TimePoint kAtOnce = kStart - std::chrono::seconds(1);

// A click whose every sample differs from those of any other click made here.
std::vector<float> Click(std::size_t frames)
{
    static float next = 1.0f;
    std::vector<float> samples(frames * kChannels);
    for (float& sample : samples) {
        sample = next++;
    }
    return samples;
}

std::vector<float> Silence(std::size_t frames)
{
    return std::vector<float>(frames * kChannels, 0.0f);
}

std::vector<float> Slice(const std::vector<float>& samples, std::size_t fromFrame, std::size_t frames)
{
    const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(fromFrame * kChannels);
    return {begin, begin + static_cast<std::ptrdiff_t>(frames * kChannels)};
}

// A mixer whose device plays each block as soon as it is rendered, and
// reports so exactly.
class Device {
public:
    ClickMixer mixer{kChannels, kRate};

    std::vector<float> Render(std::size_t frames)
    {
        // Filled with a value no click holds, so untouched samples show.
        std::vector<float> out(frames * kChannels, -1.0f);
        mixer.Heard(TimeOfFrame(static_cast<double>(rendered_)), static_cast<double>(rendered_));
        mixer.Render(out.data(), frames);
        rendered_ += frames;
        return out;
    }

    // Everything rendered from now on, block after block, until 'frames' have been.
    std::vector<float> Record(std::size_t frames, std::size_t blockFrames = kBlock)
    {
        std::vector<float> heard;
        while (heard.size() < frames * kChannels) {
            const std::vector<float> block = Render(blockFrames);
            heard.insert(heard.end(), block.begin(), block.end());
        }
        heard.resize(frames * kChannels);
        return heard;
    }

private:
    std::size_t rendered_ = 0;
};

TEST(ClickMixerTest, RendersSilenceBeforeAnyClick)
{
    Device device;
    EXPECT_EQ(device.Render(16), Silence(16));
}

TEST(ClickMixerTest, ClickStartsOnTheFrameOfItsOnsetWhateverTheBlocks)
{
    const struct {
        std::size_t onsetFrame;
        std::size_t blockFrames;
    } cases[] = {
        {0, 64}, {1, 64}, {63, 64}, {64, 64}, {100, 64}, {1000, 64}, {700, 512}, {5, 1}, {50, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "onset " << c.onsetFrame << ", blocks of " << c.blockFrames);
        Device device;
        const std::vector<float> click = Click(20);
        device.mixer.Play(click, TimeOfFrame(static_cast<double>(c.onsetFrame)));

        const std::vector<float> heard = device.Record(c.onsetFrame + 30, c.blockFrames);

        EXPECT_EQ(Slice(heard, 0, c.onsetFrame), Silence(c.onsetFrame));
        EXPECT_EQ(Slice(heard, c.onsetFrame, 20), click);
        EXPECT_EQ(Slice(heard, c.onsetFrame + 20, 10), Silence(10));
    }
}

TEST(ClickMixerTest, ClickWhoseOnsetHasPassedStartsOnTheNextBlock)
{
    Device device;
    device.Render(kBlock);
    const std::vector<float> click = Click(5);
    device.mixer.Play(click, TimeOfFrame(10)); // the block holding frame 10 is gone

    const std::vector<float> out = device.Render(kBlock);

    EXPECT_EQ(Slice(out, 0, 5), click);
    EXPECT_EQ(Slice(out, 5, kBlock - 5), Silence(kBlock - 5));
}

TEST(ClickMixerTest, ClickBeforeTheDevicesFirstReportStartsOnTheNextBlock)
{
    ClickMixer mixer(kChannels, kRate);
    const std::vector<float> click = Click(5);
    mixer.Play(click, TimeOfFrame(1000));
    std::vector<float> out(kBlock * kChannels);

    mixer.Render(out.data(), kBlock);

    EXPECT_EQ(Slice(out, 0, 5), click);
}

TEST(ClickMixerTest, NewClickCutsThePlayingOneAtItsOnsetFrame)
{
    Device device;
    const std::vector<float> first = Click(100);
    const std::vector<float> second = Click(6);
    device.mixer.Play(first, TimeOfFrame(10));
    device.mixer.Play(second, TimeOfFrame(50));

    const std::vector<float> heard = device.Record(60);

    EXPECT_EQ(Slice(heard, 10, 40), Slice(first, 0, 40));
    EXPECT_EQ(Slice(heard, 50, 6), second);
    EXPECT_EQ(Slice(heard, 56, 4), Silence(4));
}

TEST(ClickMixerTest, OnlyTheLastOfClicksDueOnTheSameFrameSounds)
{
    Device device;
    device.mixer.Play(Click(4), kAtOnce);
    device.mixer.Play(Click(4), kAtOnce);
    const std::vector<float> latest = Click(4);
    device.mixer.Play(latest, kAtOnce);

    const std::vector<float> out = device.Render(6);

    EXPECT_EQ(Slice(out, 0, 4), latest);
    EXPECT_EQ(Slice(out, 4, 2), Silence(2));
}

TEST(ClickMixerTest, FollowsADeviceClockThatRunsFast)
{
    // The device plays 250 ppm more frames per second than nominal: once
    // its rate is known, onsets one second apart land 48012 frames apart.
    ClickMixer mixer(kChannels, kRate);
    constexpr double kTrueRate = kRate * (1.0 + 250e-6);
    const auto timeOf = [&](double frame) {
        return kStart + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(frame / kTrueRate));
    };
    const std::vector<float> click = Click(1);
    std::vector<float> block(kBlock * kChannels);
    std::vector<std::int64_t> onsets;
    int second = 10;
    for (std::int64_t rendered = 0; rendered < 14 * 48012 + 48012 / 4; rendered += kBlock) {
        // Each click is played half a second ahead of its onset, as the beat does.
        if (rendered >= (2 * second - 1) * 48012 / 2) {
            mixer.Play(click, kStart + std::chrono::seconds(second));
            ++second;
        }
        mixer.Heard(timeOf(static_cast<double>(rendered)), static_cast<double>(rendered));
        mixer.Render(block.data(), kBlock);
        for (std::int64_t i = 0; i < kBlock; ++i) {
            if (block[static_cast<std::size_t>(i) * kChannels] != 0.0f) {
                onsets.push_back(rendered + i);
            }
        }
    }
    ASSERT_EQ(onsets.size(), 5u);
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(onsets[i] - onsets[i - 1]), 48012.0, 1.0) << "click " << i;
    }
}

TEST(ClickMixerTest, ClicksKeepSoundingFarBeyondTheQueueCapacity)
{
    Device device;
    for (std::size_t i = 0; i < 3 * ClickMixer::kMaxClicksInFlight; ++i) {
        SCOPED_TRACE(i);
        const std::vector<float> click = Click(4);
        device.mixer.Play(click, kAtOnce);
        // Every other click is cut off half-way by the next one.
        const std::size_t frames = i % 2 == 0 ? 4 : 2;
        EXPECT_EQ(device.Render(frames), Slice(click, 0, frames));
    }
}

TEST(ClickMixerTest, StalledCallbackMakesPlayDropNewClicksInsteadOfWaiting)
{
    Device device;
    std::vector<float> lastAccepted;
    for (std::size_t i = 0; i < ClickMixer::kMaxClicksInFlight; ++i) {
        lastAccepted = Click(3);
        device.mixer.Play(lastAccepted, kAtOnce);
    }
    device.mixer.Play(Click(3), kAtOnce);

    EXPECT_EQ(device.Render(3), lastAccepted);

    // Once the callback runs again, the queue has room again.
    const std::vector<float> next = Click(3);
    device.mixer.Play(next, kAtOnce);
    EXPECT_EQ(device.Render(3), next);
}

TEST(ClickMixerTest, RenderNeitherAllocatesNorFrees)
{
    ClickMixer mixer(kChannels, kRate);
    std::vector<float> out(64 * kChannels);
    long allocations = 0;
    long frees = 0;
    std::int64_t rendered = 0;
    auto render = [&](std::size_t frames) {
        const long allocationsBefore = g_allocations;
        const long freesBefore = g_frees;
        mixer.Heard(TimeOfFrame(static_cast<double>(rendered)), static_cast<double>(rendered));
        mixer.Render(out.data(), frames);
        rendered += static_cast<std::int64_t>(frames);
        allocations += g_allocations - allocationsBefore;
        frees += g_frees - freesBefore;
    };

    render(8); // silence
    mixer.Play(Click(10), TimeOfFrame(12));
    render(8); // waits
    render(8); // starts
    mixer.Play(Click(10), kAtOnce);
    render(8); // replaces
    render(8); // finishes

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
}

TEST(ClickMixerTest, FinishedOrReplacedClicksAreFreedByTheNextPlay)
{
    enum class Leaves { ByFinishing, ByBeingReplaced };
    for (const Leaves leaves : {Leaves::ByFinishing, Leaves::ByBeingReplaced}) {
        SCOPED_TRACE(static_cast<int>(leaves));
        Device device;
        std::vector<float> click = Click(4);
        g_watched = click.data(); // moving the vector into the mixer keeps its block
        g_watchedFreed = false;
        device.mixer.Play(std::move(click), kAtOnce);
        device.Render(leaves == Leaves::ByFinishing ? 4 : 2);
        if (leaves == Leaves::ByBeingReplaced) {
            device.mixer.Play(Click(4), kAtOnce);
            device.Render(2);
        }
        EXPECT_FALSE(g_watchedFreed);

        device.mixer.Play(Click(4), kAtOnce);

        EXPECT_TRUE(g_watchedFreed);
    }
    g_watched = nullptr;
}

TEST(ClickMixerTest, DestructionFreesClicksAtEveryStage)
{
    const long allocationsBefore = g_allocations;
    const long freesBefore = g_frees;
    {
        Device device;
        device.mixer.Play(Click(4), kAtOnce);
        device.mixer.Play(Click(4), kAtOnce);
        device.Render(2); // one replaced and waiting to be freed, one playing
        device.mixer.Play(Click(4), TimeOfFrame(1000)); // one waiting for its onset
    }
    EXPECT_EQ(g_allocations - allocationsBefore, g_frees - freesBefore);
}

TEST(SpscQueueTest, EmptyQueuePopsNothing)
{
    SpscQueue<int, 4> queue;
    EXPECT_FALSE(queue.TryPop());
}

TEST(SpscQueueTest, FrontShowsTheNextItemWithoutTakingIt)
{
    SpscQueue<int, 4> queue;
    EXPECT_EQ(queue.Front(), nullptr);
    queue.TryPush(1);
    queue.TryPush(2);

    ASSERT_NE(queue.Front(), nullptr);
    EXPECT_EQ(*queue.Front(), 1);
    EXPECT_EQ(queue.TryPop(), 1);
    EXPECT_EQ(*queue.Front(), 2);
}

TEST(SpscQueueTest, FullQueueRefusesAndLeavesTheItemWithTheCaller)
{
    SpscQueue<std::unique_ptr<int>, 2> queue;
    EXPECT_TRUE(queue.TryPush(std::make_unique<int>(1)));
    EXPECT_TRUE(queue.TryPush(std::make_unique<int>(2)));
    auto refused = std::make_unique<int>(3);

    EXPECT_FALSE(queue.TryPush(std::move(refused)));

    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, 3);
    EXPECT_EQ(**queue.TryPop(), 1);
    EXPECT_TRUE(queue.TryPush(std::move(refused)));
}

TEST(SpscQueueTest, KeepsOrderAcrossManyWrapArounds)
{
    SpscQueue<int, 3> queue;
    int pushed = 0;
    int popped = 0;
    for (int round = 0; round < 10; ++round) {
        while (queue.TryPush(int{pushed})) {
            ++pushed;
        }
        for (int i = 0; i < 1 + round % 3; ++i) {
            ASSERT_EQ(queue.TryPop(), popped++);
        }
    }
    while (const std::optional<int> item = queue.TryPop()) {
        ASSERT_EQ(*item, popped++);
    }
    EXPECT_EQ(popped, pushed);
}

TEST(SpscQueueTest, CarriesEveryItemInOrderBetweenTwoThreads)
{
    constexpr int kItems = 200000;
    SpscQueue<int, 8> queue;
    std::thread producer([&] {
        for (int i = 0; i < kItems;) {
            if (queue.TryPush(int{i})) {
                ++i;
            }
        }
    });
    int received = 0;
    int outOfOrder = 0;
    while (received < kItems) {
        if (const std::optional<int> item = queue.TryPop()) {
            outOfOrder += *item != received ? 1 : 0;
            ++received;
        }
    }
    producer.join();
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_FALSE(queue.TryPop());
}

}
}
