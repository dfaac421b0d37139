/*
 * Gives saving its shared helpers: a one-line failure text, a write loop for partial writes, and a
 * sweep of the target's folder that removes temporary files named as a save names them. Names
 * arrive as UTF-8 and become paths through u8string, so no locale conversion applies.
 */
#include "SaveParts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace platform {
namespace {

namespace fs = std::filesystem;

fs::path PathFromUtf8(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// Only names this service makes: the target's name, the suffix, and exactly
// six letters or digits, so that no file of the user's matches.
bool IsTemporaryOf(std::u8string_view entry, std::u8string_view targetName)
{
    const std::string_view suffix = SystemFileService::kTemporarySuffix;
    // The name must be exactly the target's name, then the suffix, then the random part, with
    // nothing before or after.
    if (entry.size() != targetName.size() + suffix.size() + kTemporaryRandomChars || !entry.starts_with(targetName)
        || !std::equal(suffix.begin(), suffix.end(), entry.begin() + targetName.size())) {
        return false;
    }
    const std::u8string_view random = entry.substr(targetName.size() + suffix.size());
    // Each random character must be an ASCII letter or digit; the c < 0x80 test keeps
    // locale-dependent letters out.
    return std::all_of(random.begin(), random.end(), [](char8_t c) { return c < 0x80 && std::isalnum(c) != 0; });
}

}

std::string Failure(const std::string& name, const char* step, std::error_code error)
{
    return name + ": " + step + ": " + error.message();
}

std::error_code WriteAll(const SaveSteps& steps, OpenFile file, std::string_view bytes)
{
    // A write may take only part of the bytes, so the loop goes on until all are written or a step
    // fails.
    while (!bytes.empty()) {
        std::size_t written = 0;
        if (const std::error_code error = steps.write(file, bytes, written))
            return error;
        bytes.remove_prefix(written);
    }
    return {};
}

void RemoveLeftoverTemporaries(const std::string& target)
{
    const fs::path targetPath = PathFromUtf8(target);
    const std::u8string targetName = targetPath.filename().u8string();
    const fs::path folder = targetPath.has_parent_path() ? targetPath.parent_path() : fs::path(".");
    std::error_code error;
    // Any error while listing the folder ends the sweep silently, and the error_code overloads
    // never throw.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (IsTemporaryOf(it->path().filename().u8string(), targetName)
            && it->symlink_status(error).type() == fs::file_type::regular) {
            std::error_code ignored; // a leftover that stays is removed by a later save
            fs::remove(it->path(), ignored);
        }
    }
}

}
