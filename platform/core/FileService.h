#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Reads at most maxBytes from the start of the named file. Nothing when it is
// not a regular file (a folder, a FIFO or a device would block or never end)
// or cannot be read.
std::optional<std::string> ReadRegularFile(const std::string& name, std::size_t maxBytes);

class FileService {
public:
    virtual ~FileService() = default;
    // Reads at most maxBytes from the start of the named file, as ReadRegularFile does.
    virtual std::optional<std::string> ReadFileContents(const std::string& name, std::size_t maxBytes) = 0;
    // Replaces the whole content of the named file so that a crash at any
    // moment leaves either the old content or the new one, never a mix.
    // Returns an empty string on success, otherwise one line for the user that
    // names the file, the step that failed and why.
    virtual std::string ReplaceFileContents(const std::string& name, std::string_view contents) = 0;
};

// The system calls of each step of a save, so that tests can make any one of them fail.
struct SaveSteps {
    int (*createTemporary)(char* pattern);
    ssize_t (*write)(int fd, const void* bytes, std::size_t count);
    int (*sync)(int fd); // the temporary file, then the folder
    int (*rename)(const char* from, const char* to);
};
SaveSteps RealSaveSteps();

// The real one: a temporary file beside the target, written, synced, renamed
// over it. Temporary files that an earlier, killed save left behind are removed
// after the next successful one.
class PosixFileService final : public FileService {
public:
    explicit PosixFileService(SaveSteps steps = RealSaveSteps()) : steps_(steps) {}
    std::optional<std::string> ReadFileContents(const std::string& name, std::size_t maxBytes) override
    {
        return ReadRegularFile(name, maxBytes);
    }
    std::string ReplaceFileContents(const std::string& name, std::string_view contents) override;

    // The temporary file beside target is target + kTemporarySuffix + six characters.
    static constexpr std::string_view kTemporarySuffix = ".saving-";

private:
    SaveSteps steps_;
};

}
