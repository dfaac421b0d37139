#include "ClickMixer.h"
#include "SpscQueue.h"

#include <gtest/gtest.h>

#include <atomic>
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

std::vector<float> Render(ClickMixer& mixer, std::size_t frames)
{
    // Filled with a value no click holds, so untouched samples show.
    std::vector<float> out(frames * kChannels, -1.0f);
    mixer.Render(out.data(), frames);
    return out;
}

std::vector<float> Slice(const std::vector<float>& samples, std::size_t fromFrame, std::size_t frames)
{
    const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(fromFrame * kChannels);
    return {begin, begin + static_cast<std::ptrdiff_t>(frames * kChannels)};
}

std::vector<float> Silence(std::size_t frames)
{
    return std::vector<float>(frames * kChannels, 0.0f);
}

TEST(ClickMixerTest, RendersSilenceBeforeAnyClick)
{
    ClickMixer mixer(kChannels);
    EXPECT_EQ(Render(mixer, 16), Silence(16));
}

TEST(ClickMixerTest, ClickStartsOnTheFirstFrameOfTheNextBlockThenSilence)
{
    ClickMixer mixer(kChannels);
    const std::vector<float> click = Click(5);
    mixer.Play(click);

    const std::vector<float> out = Render(mixer, 8);

    EXPECT_EQ(Slice(out, 0, 5), click);
    EXPECT_EQ(Slice(out, 5, 3), Silence(3));
    EXPECT_EQ(Render(mixer, 8), Silence(8));
}

TEST(ClickMixerTest, ClickRunsOnAcrossBlocksOfAnySize)
{
    for (const std::size_t blockFrames : {1u, 3u, 7u, 20u, 512u}) {
        SCOPED_TRACE(blockFrames);
        ClickMixer mixer(kChannels);
        const std::vector<float> click = Click(20);
        mixer.Play(click);

        std::vector<float> heard;
        while (heard.size() < 25 * kChannels) {
            const std::vector<float> block = Render(mixer, blockFrames);
            heard.insert(heard.end(), block.begin(), block.end());
        }

        EXPECT_EQ(Slice(heard, 0, 20), click);
        EXPECT_EQ(Slice(heard, 20, 5), Silence(5));
    }
}

TEST(ClickMixerTest, NewClickCutsThePlayingOneAtTheBlockBoundary)
{
    ClickMixer mixer(kChannels);
    const std::vector<float> first = Click(10);
    const std::vector<float> second = Click(6);
    mixer.Play(first);
    EXPECT_EQ(Render(mixer, 4), Slice(first, 0, 4));

    mixer.Play(second);
    const std::vector<float> out = Render(mixer, 10);

    EXPECT_EQ(Slice(out, 0, 6), second);
    EXPECT_EQ(Slice(out, 6, 4), Silence(4));
}

TEST(ClickMixerTest, OnlyTheLatestOfClicksQueuedBetweenBlocksSounds)
{
    ClickMixer mixer(kChannels);
    mixer.Play(Click(4));
    mixer.Play(Click(4));
    const std::vector<float> latest = Click(4);
    mixer.Play(latest);

    const std::vector<float> out = Render(mixer, 6);

    EXPECT_EQ(Slice(out, 0, 4), latest);
    EXPECT_EQ(Slice(out, 4, 2), Silence(2));
}

TEST(ClickMixerTest, ClicksKeepSoundingFarBeyondTheQueueCapacity)
{
    ClickMixer mixer(kChannels);
    for (std::size_t i = 0; i < 3 * ClickMixer::kMaxClicksInFlight; ++i) {
        SCOPED_TRACE(i);
        const std::vector<float> click = Click(4);
        mixer.Play(click);
        // Every other click is cut off half-way by the next one.
        const std::size_t frames = i % 2 == 0 ? 4 : 2;
        EXPECT_EQ(Render(mixer, frames), Slice(click, 0, frames));
    }
}

TEST(ClickMixerTest, StalledCallbackMakesPlayDropNewClicksInsteadOfWaiting)
{
    ClickMixer mixer(kChannels);
    std::vector<float> lastAccepted;
    for (std::size_t i = 0; i < ClickMixer::kMaxClicksInFlight; ++i) {
        lastAccepted = Click(3);
        mixer.Play(lastAccepted);
    }
    mixer.Play(Click(3));

    EXPECT_EQ(Render(mixer, 3), lastAccepted);

    // Once the callback runs again, the queue has room again.
    const std::vector<float> next = Click(3);
    mixer.Play(next);
    EXPECT_EQ(Render(mixer, 3), next);
}

TEST(ClickMixerTest, RenderNeitherAllocatesNorFrees)
{
    ClickMixer mixer(kChannels);
    std::vector<float> out(64 * kChannels);
    long allocations = 0;
    long frees = 0;
    auto render = [&](std::size_t frames) {
        const long allocationsBefore = g_allocations;
        const long freesBefore = g_frees;
        mixer.Render(out.data(), frames);
        allocations += g_allocations - allocationsBefore;
        frees += g_frees - freesBefore;
    };

    render(8); // silence
    mixer.Play(Click(10));
    render(8); // starts
    mixer.Play(Click(10));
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
        ClickMixer mixer(kChannels);
        std::vector<float> click = Click(4);
        g_watched = click.data(); // moving the vector into the mixer keeps its block
        g_watchedFreed = false;
        mixer.Play(std::move(click));
        Render(mixer, leaves == Leaves::ByFinishing ? 4 : 2);
        if (leaves == Leaves::ByBeingReplaced) {
            mixer.Play(Click(4));
            Render(mixer, 2);
        }
        EXPECT_FALSE(g_watchedFreed);

        mixer.Play(Click(4));

        EXPECT_TRUE(g_watchedFreed);
    }
    g_watched = nullptr;
}

TEST(ClickMixerTest, DestructionFreesClicksAtEveryStage)
{
    const long allocationsBefore = g_allocations;
    const long freesBefore = g_frees;
    {
        ClickMixer mixer(kChannels);
        mixer.Play(Click(4));
        mixer.Play(Click(4));
        Render(mixer, 2); // one replaced and waiting to be freed, one playing
        mixer.Play(Click(4)); // one queued
    }
    EXPECT_EQ(g_allocations - allocationsBefore, g_frees - freesBefore);
}

TEST(SpscQueueTest, EmptyQueuePopsNothing)
{
    SpscQueue<int, 4> queue;
    EXPECT_FALSE(queue.TryPop());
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
