#pragma once

#include "FileService.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Keeps the clicks read from files, so that a beat costs a look at the file
// rather than reading and converting it: a click is read again only when its
// file is no longer the same (another identity: replaced, rewritten, touched)
// or could not be looked at. Holds the last two files asked for, the two of
// the pattern, each at most as long as a beat hears. UI thread only.
class ClickCache {
public:
    // Reads a click file in the stream's format, at most its first frames;
    // nothing when it cannot be played.
    using Loader = std::optional<std::vector<float>> (*)(const std::string& fileName, std::size_t maxFrames);
    using Identifier = std::optional<FileIdentity> (*)(const std::string& fileName);

    explicit ClickCache(Loader load, Identifier identify = IdentifyFile) : load_(load), identify_(identify) {}

    // The click of the file as load gives it.
    std::optional<std::vector<float>> Load(const std::string& fileName, std::size_t maxFrames);

private:
    static constexpr std::size_t kFiles = 2;

    struct Entry {
        std::string fileName;
        std::size_t maxFrames;
        FileIdentity identity;
        std::optional<std::vector<float>> click;
    };

    Loader load_;
    Identifier identify_;
    // The most recently asked for first.
    std::vector<Entry> entries_;
};

}
