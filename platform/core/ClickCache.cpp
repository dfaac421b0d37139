/*
 * Answers a click from the kept entries when the name, frame limit and file identity all match,
 * moving that entry to the front. Otherwise it loads the file again and, if the file could be
 * identified, keeps the result first, dropping the oldest entry beyond two.
 */
#include "ClickCache.h"

#include <algorithm>
#include <utility>

namespace platform {

std::optional<std::vector<float>> ClickCache::Load(const std::string& fileName, std::size_t maxFrames)
{
    const std::optional<FileIdentity> identity = identify_(fileName);
    const auto known = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.fileName == fileName && entry.maxFrames == maxFrames && entry.identity == identity;
    });
    if (identity && known != entries_.end()) {
        std::rotate(entries_.begin(), known, known + 1);
        return entries_.front().click;
    }
    std::optional<std::vector<float>> click = load_(fileName, maxFrames);
    if (identity) {
        // A file read again takes the place of what was kept of it.
        std::erase_if(entries_, [&](const Entry& entry) { return entry.fileName == fileName; });
        if (entries_.size() == kFiles) {
            entries_.pop_back();
        }
        // A failed load is kept too, so an unchanged file that cannot be played is not read again.
        entries_.insert(entries_.begin(), Entry{fileName, maxFrames, *identity, click});
    }
    return click;
}

}
