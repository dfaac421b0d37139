#pragma once

#include <string>
#include <string_view>

namespace platform {

class FileService {
public:
    virtual ~FileService() = default;
    // Replaces the whole content of the named file so that a crash at any
    // moment leaves either the old content or the new one, never a mix.
    // Returns an empty string on success, otherwise what went wrong, for the user.
    virtual std::string ReplaceFileContents(const std::string& name, std::string_view contents) = 0;
};

// The real one: a temporary file beside the target, written, synced, renamed over it.
class PosixFileService final : public FileService {
public:
    std::string ReplaceFileContents(const std::string& name, std::string_view contents) override;
};

}
