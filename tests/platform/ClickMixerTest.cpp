/*
 * Tests for ClickMixer and SpscQueue. A Stream helper renders a two-channel mix block after block
 * from frame 0. Operator new and delete are replaced so the tests can count heap traffic and see
 * when one watched block is freed. Each click gets sample values no other click shares, and output
 * is prefilled with -1, so a misplaced, repeated or missing sample fails a comparison. With the
 * default grid, beat n falls on frame 48·n. The tests cover where clicks start and stop, late
 * beats, waiting for a grid, queue limits, allocation-free rendering and when retired clicks are
 * freed.
 */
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
// Raised by every call of the counting operator new; the nothrow form goes through it, so it is
// counted too.
std::atomic<long> g_allocations{0};
// Raised only for non-null deletes, so it can be balanced against g_allocations.
std::atomic<long> g_frees{0};
// Checked on every delete; a test sets it to the data block it wants to follow.
std::atomic<const void*> g_watched{nullptr};
std::atomic<bool> g_watchedFreed{false};
}

void* operator new(std::size_t size)
{
    ++g_allocations;
    // Zero is rounded up to one byte because malloc(0) may return null, which this function would
    // take as failure and throw.
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

// The library's nothrow forms call the ones here, but AddressSanitizer's own
// take their place, and the delete here would then free() what the sanitizer
// allocated as new (std::stable_sort's buffer, which GoogleTest sorts its tests
// with).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // Goes through the counting operator new so nothrow allocations are counted too, and turns its
    // bad_alloc into the null that the nothrow form must return.
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* block) noexcept
{
    // Deleting null is a no-op and is not counted, so g_frees counts only real frees.
    if (block == nullptr) {
        return;
    }
    ++g_frees;
    if (block == g_watched.load()) {
        g_watchedFreed = true;
    }
    std::free(block);
}

// Sized and nothrow deletes forward here, so each free is counted once whichever form is called.
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace platform {
namespace {

constexpr std::size_t kChannels = 2;
// Default block size for Record; test grids put beats 48 frames apart, so one block often crosses
// a beat.
constexpr std::int64_t kBlock = 64;
// A beat every millisecond: 48 frames apart, so short tests reach many beats.
constexpr BeatGrid kGrid{0, 1, 48000};

// A click whose every sample differs from those of any other click made here.
std::vector<float> Click(std::size_t frames)
{
    // Static, so the counter keeps rising across calls and tests, and no two clicks in one run
    // share a sample value.
    static float next = 1.0f;
    // Samples are interleaved, kChannels per frame.
    std::vector<float> samples(frames * kChannels);
    for (float& sample : samples) {
        sample = next++;
    }
    return samples;
}

std::vector<float> Silence(std::size_t frames) { return std::vector<float>(frames * kChannels, 0.0f); }

// Takes positions in frames, not samples: with two channels, fromFrame 48 starts at element 96.
std::vector<float> Slice(const std::vector<float>& samples, std::size_t fromFrame, std::size_t frames)
{
    const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(fromFrame * kChannels);
    return {begin, begin + static_cast<std::ptrdiff_t>(frames * kChannels)};
}

// A mixer rendering a stream block after block, from frame 0 on.
class Stream {
public:
    // Passing nullopt leaves the mixer without a grid, for the tests of gridless behaviour.
    explicit Stream(std::optional<BeatGrid> grid = kGrid)
    {
        if (grid) {
            mixer.SetGrid(*grid);
        }
    }

    ClickMixer mixer{kChannels};

    // Passes the running frame count as the start, so successive calls form one continuous stream.
    std::vector<float> Render(std::size_t frames)
    {
        // Filled with a value no click holds, so untouched samples show.
        std::vector<float> out(frames * kChannels, -1.0f);
        mixer.Render(out.data(), rendered, frames);
        rendered += static_cast<std::int64_t>(frames);
        return out;
    }

    // Everything rendered from now on, block after block, until 'frames' have been.
    std::vector<float> Record(std::size_t frames, std::size_t blockFrames = kBlock)
    {
        // Renders whole blocks only, so it may run past 'frames'. Record(110) in 64-frame blocks
        // renders 128 frames, advances 'rendered' by 128 and keeps only 110.
        std::vector<float> heard;
        while (heard.size() < frames * kChannels) {
            const std::vector<float> block = Render(blockFrames);
            heard.insert(heard.end(), block.begin(), block.end());
        }
        heard.resize(frames * kChannels);
        return heard;
    }

    // Frame the next Render starts at.
    std::int64_t rendered = 0;
};

TEST(ClickMixerTest, RendersSilenceBeforeAnyClick)
{
    Stream stream;
    EXPECT_EQ(stream.Render(16), Silence(16));
}

TEST(ClickMixerTest, BeatStartsOnItsFrameOfTheGridWhateverTheBlocks)
{
    // Origins near zero and block sizes chosen so beat 1 lands at frame 0, just after it, just
    // before or on a block boundary, and deep into a block. For example, origin 15 with 64-frame
    // blocks puts the onset at 63, so the 20-frame click spans two blocks.
    const struct {
        std::int64_t origin;
        std::size_t blockFrames;
    } cases[] = {
        {-48, 64}, {-47, 64}, {15, 64}, {16, 64}, {52, 64}, {952, 64}, {652, 512}, {-43, 1}, {2, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin << ", blocks of " << c.blockFrames);
        Stream stream(BeatGrid{c.origin, 1, 48000});
        const std::vector<float> click = Click(20);
        stream.mixer.Play(click, 1);
        // Frame of beat 1: the grid origin plus one 48-frame beat.
        const auto onset = static_cast<std::size_t>(c.origin + 48);

        const std::vector<float> heard = stream.Record(onset + 30, c.blockFrames);

        EXPECT_EQ(Slice(heard, 0, onset), Silence(onset));
        EXPECT_EQ(Slice(heard, onset, 20), click);
        EXPECT_EQ(Slice(heard, onset + 20, 10), Silence(10));
    }
}

TEST(ClickMixerTest, NextBeatCutsThePlayingClickOnItsFrame)
{
    Stream stream;
    const std::vector<float> first = Click(100);
    const std::vector<float> second = Click(6);
    stream.mixer.Play(first, 1);
    stream.mixer.Play(second, 2);

    // The 100-frame first click starts at frame 48. Beat 2 at frame 96 stops it after 48 frames,
    // and the 6-frame second click ends at 102. Silence after that shows the rest of the first
    // click is not resumed.
    const std::vector<float> heard = stream.Record(110);

    EXPECT_EQ(Slice(heard, 48, 48), Slice(first, 0, 48));
    EXPECT_EQ(Slice(heard, 96, 6), second);
    EXPECT_EQ(Slice(heard, 102, 8), Silence(8));
}

TEST(ClickMixerTest, BeatWhoseFrameHasGoneByIsDroppedNotPlayedLate)
{
    Stream stream;
    stream.Render(100); // beats 1 (frame 48) and 2 (frame 96) have gone by
    const std::vector<float> late = Click(5);
    const std::vector<float> onTime = Click(5);
    stream.mixer.Play(late, 2);
    stream.mixer.Play(onTime, 3);

    // Recording starts at frame 100, so beat 3 at frame 144 falls 44 frames in.
    const std::vector<float> heard = stream.Record(60);

    EXPECT_EQ(Slice(heard, 0, 44), Silence(44));
    EXPECT_EQ(Slice(heard, 44, 5), onTime);
    EXPECT_EQ(Slice(heard, 49, 11), Silence(11));
}

TEST(ClickMixerTest, BeatsWaitForTheGrid)
{
    Stream stream(std::nullopt);
    // Reports the earliest beat still waiting for its frame; it is empty while nothing waits.
    EXPECT_EQ(stream.mixer.WaitingBeat(), std::nullopt);
    const std::vector<float> click = Click(5);
    stream.mixer.Play(click, 3);
    stream.mixer.Play(Click(5), 4);
    EXPECT_EQ(stream.Render(64), Silence(64));
    EXPECT_EQ(stream.mixer.WaitingBeat(), 3);

    // With origin -80, beat 3 falls on frame 64, the next frame to render, and beat 4 on frame
    // 112.
    stream.mixer.SetGrid(BeatGrid{-80, 1, 48000});
    const std::vector<float> heard = stream.Record(120);
    EXPECT_EQ(Slice(heard, 0, 5), click); // frame 64, the first rendered since
}

TEST(ClickMixerTest, ClickWithoutABeatStartsOnTheNextFrameRendered)
{
    Stream stream(std::nullopt);
    stream.Render(10);
    const std::vector<float> click = Click(5);
    // Stream frame 10 is the next to render, so the click starts at the first sample of the next
    // Render.
    stream.mixer.Play(click, std::nullopt);

    const std::vector<float> heard = stream.Render(8);

    EXPECT_EQ(Slice(heard, 0, 5), click);
    EXPECT_EQ(Slice(heard, 5, 3), Silence(3));
}

TEST(ClickMixerTest, KnowsTheSoundUpToTheFirstBeatNotHandedOver)
{
    Stream stream;
    // Nothing handed over: ready up to beat 1's frame.
    EXPECT_EQ(stream.mixer.FramesReady(0, 1000), 48u);
    EXPECT_EQ(stream.mixer.FramesReady(40, 1000), 8u);
    EXPECT_EQ(stream.mixer.FramesReady(60, 1000), 0u);

    stream.mixer.Play(Click(4), 1);
    // Beat 1 is handed over, so the limit moves to beat 2 at frame 96.
    EXPECT_EQ(stream.mixer.FramesReady(0, 1000), 96u);
    // A beat that sounds nothing is ready too.
    stream.mixer.Skip(2);
    EXPECT_EQ(stream.mixer.FramesReady(0, 1000), 144u);
    EXPECT_EQ(stream.mixer.FramesReady(0, 100), 100u);

    // Without a grid: up to the end of the next click, or of the one playing.
    Stream free(std::nullopt);
    EXPECT_EQ(free.mixer.FramesReady(0, 500), 0u);
    free.mixer.Play(Click(4), std::nullopt);
    // Without a grid the count runs to the end of the click: 4 frames, then 3 after one frame is
    // rendered, then 0.
    EXPECT_EQ(free.mixer.FramesReady(0, 500), 4u);
    EXPECT_EQ(free.mixer.FramesReady(0, 3), 3u);
    free.Render(1);
    EXPECT_EQ(free.mixer.FramesReady(1, 500), 3u);
    free.Render(3);
    EXPECT_EQ(free.mixer.FramesReady(4, 500), 0u);
}

TEST(ClickMixerTest, ClicksKeepSoundingFarBeyondTheQueueCapacity)
{
    Stream stream;
    // Aligns the stream with beat 1, so each 48-frame Record below starts exactly on the beat just
    // played.
    stream.Render(48); // up to beat 1
    // Three times the in-flight limit of clicks, played one at a time, so finished clicks must
    // give their slots back.
    for (std::int64_t beat = 1; beat <= 3 * static_cast<std::int64_t>(ClickMixer::kMaxClicksInFlight); ++beat) {
        SCOPED_TRACE(beat);
        const std::vector<float> click = Click(4);
        ASSERT_EQ(stream.mixer.Play(click, beat), ClickMixer::Handed::Queued);
        EXPECT_EQ(Slice(stream.Record(48, 48), 0, 4), click);
    }
}

TEST(ClickMixerTest, StalledRenderingMakesPlayDropNewClicksInsteadOfWaiting)
{
    // Too many clicks, or too much sound, in flight: the next is dropped and
    // its beat counts as ready, so the stream goes on.
    const struct {
        std::size_t clickFrames;
        std::size_t accepted;
    } cases[] = {
        {3, ClickMixer::kMaxClicksInFlight},
        {ClickMixer::kMaxFramesInFlight / 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clickFrames);
        // At 100000 per beat the grid keeps every beat far beyond the frames rendered here, so
        // nothing plays and the limits fill.
        Stream stream(BeatGrid{0, 100'000, 48000});
        std::int64_t beat = 0;
        for (std::size_t i = 0; i < c.accepted; ++i) {
            ASSERT_EQ(stream.mixer.Play(Click(c.clickFrames), ++beat), ClickMixer::Handed::Queued);
        }
        EXPECT_EQ(stream.mixer.Play(Click(c.clickFrames), ++beat), ClickMixer::Handed::Dropped);
        // The cap is far above any beat frame here, so the grid decides the count. It reaches the
        // beat after the dropped one, which shows the dropped beat counts as handed over.
        EXPECT_EQ(stream.mixer.FramesReady(0, std::size_t{1} << 62),
                  static_cast<std::size_t>(BeatGrid{0, 100'000, 48000}.FrameOf(beat + 1)));
    }
}

TEST(ClickMixerTest, RenderNeitherAllocatesNorFrees)
{
    Stream stream;
    long allocations = 0;
    long frees = 0;
    std::vector<float> out(64 * kChannels);
    // Counts only the changes made during mixer.Render; the Play calls and vectors built outside
    // it are not counted.
    auto render = [&](std::size_t frames) {
        const long allocationsBefore = g_allocations;
        const long freesBefore = g_frees;
        stream.mixer.Render(out.data(), stream.rendered, frames);
        stream.rendered += static_cast<std::int64_t>(frames);
        allocations += g_allocations - allocationsBefore;
        frees += g_frees - freesBefore;
    };

    render(8); // silence
    stream.mixer.Play(Click(60), 1);
    stream.mixer.Play(Click(10), 2);
    stream.mixer.Play(Click(10), 3);
    render(40); // waits
    render(16); // starts
    render(64); // replaces, drops the late one
    stream.mixer.Play(Click(10), 3); // gone by: dropped
    render(64);

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
}

TEST(ClickMixerTest, FinishedReplacedOrDroppedClicksAreFreedByTheNextPlay)
{
    enum class Leaves { ByFinishing, ByBeingReplaced, ByBeingDropped };
    for (const Leaves leaves : {Leaves::ByFinishing, Leaves::ByBeingReplaced, Leaves::ByBeingDropped}) {
        SCOPED_TRACE(static_cast<int>(leaves));
        // Each case makes the watched click leave in one way, then checks that rendering alone
        // does not free it and the next Play does.
        Stream stream;
        if (leaves == Leaves::ByBeingDropped) {
            // Beat 1 at frame 48 is already past, so Play drops the watched click.
            stream.Render(100);
        }
        std::vector<float> click = Click(4);
        g_watched = click.data(); // moving the vector into the mixer keeps its block
        g_watchedFreed = false;
        stream.mixer.Play(std::move(click), 1);
        if (leaves == Leaves::ByBeingReplaced) {
            stream.mixer.Play(Click(4), 2);
            // These first 50 frames start the watched click at frame 48. The next Render reaches
            // beat 2 at frame 96, where the second click replaces it.
            stream.Render(48 + 2);
        }
        stream.Render(100);
        EXPECT_FALSE(g_watchedFreed);

        // Beat 5 falls on frame 240, still ahead, so this Play only queues.
        stream.mixer.Play(Click(4), 5);

        EXPECT_TRUE(g_watchedFreed);
    }
    // Cleared so later deletes in the program cannot match a reused address.
    g_watched = nullptr;
}

TEST(ClickMixerTest, DestructionFreesClicksAtEveryStage)
{
    const long allocationsBefore = g_allocations;
    const long freesBefore = g_frees;
    {
        Stream stream;
        stream.mixer.Play(Click(100), 1);
        stream.mixer.Play(Click(100), 2);
        stream.Render(100); // one replaced and waiting to be freed, one playing
        // Beat 10 falls on frame 480, beyond the 100 frames rendered, so this click is still
        // waiting.
        stream.mixer.Play(Click(4), 10); // one waiting for its frame
    }
    // Includes the Stream's own allocations, so every allocation inside the scope must have been
    // freed when the mixer was destroyed.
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
    // Capacity 3 with one to three pops per round moves head and tail around the ring many times.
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
    // 200000 items through 8 slots keep the producer spinning on a full queue and the consumer on
    // an empty one, so both ends race.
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
            // Mismatches are counted instead of asserted, so one expectation after the join
            // reports them all.
            outOfOrder += *item != received ? 1 : 0;
            ++received;
        }
    }
    producer.join();
    EXPECT_EQ(outOfOrder, 0);
    // Nothing beyond the pushed items comes out once both threads are done.
    EXPECT_FALSE(queue.TryPop());
}

}
}
