#include "FileService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTemporaryRandomChars = 6; // mkstemp's XXXXXX

// Names the file, the step that failed and why, as one line.
std::string Failure(const std::string& name, const char* step, int error)
{
    return name + ": " + step + ": " + std::generic_category().message(error);
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool WriteAll(const SaveSteps& steps, int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = steps.write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

struct StepFailure {
    const char* step = nullptr; // none failed
    int error = 0;
};

// Writes the whole temporary file, gives it its final mode and flushes it to disk.
// Returns the first step that failed, if any; closes fd either way.
StepFailure FillTemporary(const SaveSteps& steps, int fd, std::string_view contents, mode_t mode)
{
    StepFailure failure;
    if (!WriteAll(steps, fd, contents))
        failure = {"writing", errno};
    else if (fchmod(fd, mode) != 0)
        failure = {"setting the mode", errno};
    else if (steps.sync(fd) != 0)
        failure = {"syncing", errno};
    if (close(fd) != 0 && !failure.step)
        failure = {"closing", errno};
    return failure;
}

mode_t NewFileMode()
{
    // The umask can only be read by setting it, so put it straight back.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Only names this service makes: the target's name, the suffix, and exactly
// mkstemp's six letters or digits, so that no file of the user's matches.
bool IsTemporaryOf(std::string_view entry, std::string_view targetName)
{
    const std::string_view suffix = PosixFileService::kTemporarySuffix;
    if (entry.size() != targetName.size() + suffix.size() + kTemporaryRandomChars || !entry.starts_with(targetName)
        || entry.substr(targetName.size(), suffix.size()) != suffix) {
        return false;
    }
    const std::string_view random = entry.substr(targetName.size() + suffix.size());
    return std::all_of(random.begin(), random.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// A save killed between creating its temporary file and renaming it leaves the
// file behind; the next successful save clears such leftovers.
void RemoveLeftoverTemporaries(const std::string& target)
{
    const fs::path targetPath(target);
    const std::string targetName = targetPath.filename().string();
    std::error_code error;
    for (fs::directory_iterator it(FolderOf(target), error), end; !error && it != end; it.increment(error)) {
        if (IsTemporaryOf(it->path().filename().string(), targetName)
            && it->symlink_status(error).type() == fs::file_type::regular) {
            unlink(it->path().c_str());
        }
    }
}

}

std::optional<std::string> ReadRegularFile(const std::string& name, std::size_t maxBytes)
{
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    const FileDescriptor fd(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    while (bytes.size() < maxBytes) {
        const ssize_t got = read(fd.get(), buffer, std::min(sizeof buffer, maxBytes - bytes.size()));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

SaveSteps RealSaveSteps() { return {.createTemporary = mkstemp, .write = write, .sync = fsync, .rename = std::rename}; }

std::string PosixFileService::ReplaceFileContents(const std::string& name, std::string_view contents)
{
    // Through a symbolic link, replace the file it names so that the link survives.
    std::string target = name;
    struct stat info;
    if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(name.c_str(), resolved) == nullptr)
            return Failure(name, "following the link", errno);
        target = resolved;
    }
    const bool exists = stat(target.c_str(), &info) == 0;
    // Renaming over a FIFO or a device, which a link may name (/dev/null), would
    // put a file in its place; a folder would not go.
    if (exists && S_ISDIR(info.st_mode))
        return Failure(name, "checking the old file", EISDIR);
    if (exists && !S_ISREG(info.st_mode))
        return name + ": checking the old file: Not a regular file";
    const mode_t mode = exists ? info.st_mode & 07777 : NewFileMode();

    std::string temporary = target + std::string(kTemporarySuffix) + std::string(kTemporaryRandomChars, 'X');
    const int fd = steps_.createTemporary(temporary.data());
    if (fd < 0)
        return Failure(name, "creating the temporary file", errno);

    StepFailure failure = FillTemporary(steps_, fd, contents, mode);
    if (!failure.step && steps_.rename(temporary.c_str(), target.c_str()) != 0)
        failure = {"renaming", errno};
    if (failure.step) {
        unlink(temporary.c_str());
        return Failure(name, failure.step, failure.error);
    }
    RemoveLeftoverTemporaries(target);

    // Make the rename itself durable.
    const FileDescriptor folder(open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return Failure(name, "opening the folder", errno);
    return steps_.sync(folder.get()) == 0 ? std::string() : Failure(name, "syncing the folder", errno);
}

}
