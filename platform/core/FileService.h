#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// File names are UTF-8 on every system.

// The errors of the system's calls (errno on POSIX, GetLastError() on
// Windows), whose message() is the system's own text, in UTF-8.
const std::error_category& SystemErrors();

// Reads at most maxBytes from the start of the named file. Nothing when it is
// not a regular file (a folder, a FIFO or a device would block or never end)
// or cannot be read.
std::optional<std::string> ReadRegularFile(const std::string& name, std::size_t maxBytes);

// Tells one version of a file from another without reading it: a file
// replaced, or written to, has another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0; // the inode, or Windows' file index
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the named file, through symbolic links; nothing when it
// cannot be found out.
std::optional<FileIdentity> IdentifyFile(const std::string& name);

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

#ifdef _WIN32
using OpenFile = void*; // a HANDLE
#else
using OpenFile = int; // a file descriptor
#endif

// The system calls of each step of a save, so that tests can make any one of
// them fail. Each returns the error the system gave, or none.
struct SaveSteps {
    // Creates and opens a new file named pattern with its last six characters
    // replaced by letters or digits.
    std::error_code (*createTemporary)(std::string& pattern, OpenFile& file);
    // Writes some of bytes, at least one: how many goes to written.
    std::error_code (*write)(OpenFile file, std::string_view bytes, std::size_t& written);
    // To disk: the temporary file, then on POSIX the folder.
    std::error_code (*sync)(OpenFile file);
    // Puts the temporary file in the place of the old one.
    std::error_code (*rename)(const std::string& from, const std::string& to);
};
SaveSteps RealSaveSteps();

// The real one: a temporary file beside the target, written, synced, renamed
// over it. Temporary files that an earlier, killed save left behind are removed
// after the next successful one.
class SystemFileService final : public FileService {
public:
    explicit SystemFileService(SaveSteps steps = RealSaveSteps()) : steps_(steps) {}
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
