/*
 * Tests the cache in front of the click loader, with a loader that counts its calls. A file is
 * read again only when it has changed or cannot be looked at, only two files stay cached, and each
 * entry belongs to the frame limit it was read with. Each test starts with a fresh folder holding
 * the two pattern files and a read count of zero.
 */
#include "ClickCache.h"
#include "FileServiceTesting.h"

#include <chrono>
#include <functional>

namespace {

using platform::ClickCache;

// Counts the reads and gives each one a click of its own, so a test can
// tell which read a click came from.
int reads = 0;

// The read's number comes first and the frame limit it was given comes last, so one click shows
// both which call produced it and for what length. It never fails, even for a missing file.
std::optional<std::vector<float>> CountingLoad(const std::string&, std::size_t maxFrames)
{
    ++reads;
    return std::vector<float>{static_cast<float>(reads), static_cast<float>(maxFrames)};
}

float ReadNumber(const std::optional<std::vector<float>>& click) { return click ? click->front() : 0.0f; }

class ClickCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The count is global, so each test resets it before its own reads.
        reads = 0;
        WriteFile(low, "low");
        WriteFile(high, "high");
    }

    TemporaryFolder temporary;
    const fs::path low = temporary.path() / "metro0.wav";
    const fs::path high = temporary.path() / "metro1.wav";
    ClickCache cache{CountingLoad};
};

TEST_F(ClickCacheTest, ThePatternsTwoFilesAreReadOnceWhileTheyStayTheSame)
{
    for (int beat = 0; beat < 10; ++beat) {
        EXPECT_EQ(ReadNumber(cache.Load(Utf8(low), 4800)), 1.0f);
        EXPECT_EQ(ReadNumber(cache.Load(Utf8(high), 4800)), 2.0f);
    }
    EXPECT_EQ(reads, 2);
}

TEST_F(ClickCacheTest, AFileThatIsNoLongerTheSameIsReadAgain)
{
    // Each change keeps the path but alters what it names. "LOW" has the same size as "low", so
    // only a check beyond size notices the replacement.
    const std::pair<const char*, std::function<void(const fs::path&)>> changes[] = {
        {"replaced by another file of the same size",
         [&](const fs::path& file) {
             WriteFile(temporary.path() / "new.wav", "LOW");
             fs::rename(temporary.path() / "new.wav", file);
         }},
        {"rewritten in place, longer", [](const fs::path& file) { WriteFile(file, "lower"); }},
        {"only its time changed, by a nanosecond",
         [](const fs::path& file) {
             fs::last_write_time(file, fs::last_write_time(file) + std::chrono::nanoseconds(1));
         }},
        {"removed", [](const fs::path& file) { fs::remove(file); }},
#ifndef _WIN32
        // Windows lets only administrators make them, and wine not at all.
        {"a symbolic link to another file",
         [&](const fs::path& file) {
             fs::remove(file);
             fs::create_symlink(high, file);
         }},
#endif
    };
    for (const auto& [change, make] : changes) {
        SCOPED_TRACE(change);
        const fs::path file = temporary.path() / change;
        WriteFile(file, "low");
        const float before = ReadNumber(cache.Load(Utf8(file), 4800));

        make(file);

        // A higher read number than before proves the cache went back to the loader.
        EXPECT_GT(ReadNumber(cache.Load(Utf8(file), 4800)), before);
    }
}

TEST_F(ClickCacheTest, AFileThatCannotBeLookedAtIsReadEachTime)
{
    const std::string missing = Utf8(temporary.path() / "missing.wav");
    cache.Load(missing, 4800);
    cache.Load(missing, 4800);
    EXPECT_EQ(reads, 2);
}

TEST_F(ClickCacheTest, KeepsOnlyTheTwoFilesLastAskedForEachAsLongAsItsBeatHearsIt)
{
    const fs::path third = temporary.path() / "other.wav";
    WriteFile(third, "other");
    cache.Load(Utf8(low), 4800);
    cache.Load(Utf8(high), 4800);
    cache.Load(Utf8(third), 4800); // low goes
    EXPECT_EQ(reads, 3);
    cache.Load(Utf8(third), 4800);
    cache.Load(Utf8(high), 4800);
    EXPECT_EQ(reads, 3);
    // Low was dropped when the third file came, so asking for it again makes read 4.
    cache.Load(Utf8(low), 4800);
    EXPECT_EQ(reads, 4);

    // Another interval hears another length of the file.
    const std::optional<std::vector<float>> shorter = cache.Load(Utf8(low), 49);
    // Same file with a new limit of 49 frames: a fifth read, whose last value shows the limit
    // passed through.
    EXPECT_EQ(reads, 5);
    EXPECT_EQ(shorter->back(), 49.0f);
}

}
