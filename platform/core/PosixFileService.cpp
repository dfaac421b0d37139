/*
 * Reads and identifies files and replaces a file's contents on a POSIX system. Replacing writes
 * the new contents into a fresh temporary file beside the target, gives it the target's mode,
 * syncs it, renames it over the target and syncs the folder, so a reader sees either the old file
 * whole or the new one. Creating, writing, syncing and renaming go through the SaveSteps held in
 * steps_, which RealSaveSteps fills with the system calls below.
 */
#include "FileService.h"
#include "SaveParts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

std::error_code LastError() { return {errno, SystemErrors()}; }

// The folder to sync after the rename: "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Closes its descriptor when destroyed unless it is negative, so a failed open can be held and
// tested the same way. Copying is barred so that the descriptor is closed only once.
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

// Writes the whole temporary file, gives it its final mode and flushes it to disk.
// Returns the first step that failed, if any; closes fd either way.
StepFailure FillTemporary(const SaveSteps& steps, int fd, std::string_view contents, mode_t mode)
{
    StepFailure failure;
    if (const std::error_code error = WriteAll(steps, fd, contents))
        failure = {"writing", error};
    else if (fchmod(fd, mode) != 0)
        failure = {"setting the mode", LastError()};
    else if (const std::error_code error = steps.sync(fd))
        failure = {"syncing", error};
    // fd is closed whatever failed before; a close error is reported only when no earlier step
    // failed.
    if (close(fd) != 0 && !failure.step)
        failure = {"closing", LastError()};
    return failure;
}

mode_t NewFileMode()
{
    // The umask can only be read by setting it, so put it straight back.
    const mode_t mask = umask(0);
    umask(mask);
    // With umask 022 this gives 0644.
    return 0666 & ~mask;
}

std::error_code CreateTemporary(std::string& pattern, int& fd)
{
    // mkstemp replaces the trailing X's in place, so afterwards pattern names the file created and
    // opened, which the caller later renames or unlinks.
    fd = mkstemp(pattern.data());
    return fd < 0 ? LastError() : std::error_code();
}

std::error_code Write(int fd, std::string_view bytes, std::size_t& written)
{
    ssize_t count;
    // Retries when a signal interrupts the call; a short write is no error, and its byte count is
    // returned through written.
    do {
        count = write(fd, bytes.data(), bytes.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        return LastError();
    written = static_cast<std::size_t>(count);
    return {};
}

std::error_code Sync(int fd) { return fsync(fd) == 0 ? std::error_code() : LastError(); }

std::error_code Rename(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastError();
}

}

const std::error_category& SystemErrors() { return std::generic_category(); }

std::optional<std::string> ReadRegularFile(const std::string& name, std::size_t maxBytes)
{
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    const FileDescriptor fd(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    // Reads at most maxBytes: a longer file yields only its first maxBytes bytes, and a zero limit
    // yields an empty string.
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

std::optional<FileIdentity> IdentifyFile(const std::string& name)
{
    struct stat info;
    if (stat(name.c_str(), &info) != 0)
        return std::nullopt;
    // 5 s and 7 ns since the epoch give 5000000007.
    return FileIdentity{.device = static_cast<std::uint64_t>(info.st_dev),
                        .file = static_cast<std::uint64_t>(info.st_ino),
                        .size = static_cast<std::uint64_t>(info.st_size),
                        .modifiedNs = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

SaveSteps RealSaveSteps()
{
    return {.createTemporary = CreateTemporary, .write = Write, .sync = Sync, .rename = Rename};
}

std::string SystemFileService::ReplaceFileContents(const std::string& name, std::string_view contents)
{
    // Through a symbolic link, replace the file it names so that the link survives.
    std::string target = name;
    struct stat info;
    if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(name.c_str(), resolved) == nullptr)
            return Failure(name, "following the link", LastError());
        target = resolved;
    }
    const bool exists = stat(target.c_str(), &info) == 0;
    // Renaming over a FIFO or a device, which a link may name (/dev/null), would
    // put a file in its place; a folder would not go.
    if (exists && S_ISDIR(info.st_mode))
        return Failure(name, "checking the old file", std::make_error_code(std::errc::is_a_directory));
    if (exists && !S_ISREG(info.st_mode))
        return name + ": checking the old file: Not a regular file";
    // 07777 keeps the old file's permission, setuid, setgid and sticky bits; a new file takes its
    // mode from the umask.
    const mode_t mode = exists ? info.st_mode & 07777 : NewFileMode();

    // The temporary lies in the target's folder, so the rename stays on one filesystem and
    // replaces the target in one step.
    std::string temporary = target + std::string(kTemporarySuffix) + std::string(kTemporaryRandomChars, 'X');
    int fd = -1;
    if (const std::error_code error = steps_.createTemporary(temporary, fd)) {
        return Failure(name, "creating the temporary file", error);
    }

    StepFailure failure = FillTemporary(steps_, fd, contents, mode);
    if (!failure.step) {
        if (const std::error_code error = steps_.rename(temporary, target))
            failure = {"renaming", error};
    }
    // Any failure up to and including the rename removes the temporary and leaves the target as it
    // was.
    if (failure.step) {
        unlink(temporary.c_str());
        return Failure(name, failure.step, failure.error);
    }
    RemoveLeftoverTemporaries(target);

    // Make the rename itself durable.
    const FileDescriptor folder(open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new contents are already in place; a failure from here on only reports that the rename
    // may not survive a crash.
    if (folder.get() < 0)
        return Failure(name, "opening the folder", LastError());
    const std::error_code error = steps_.sync(folder.get());
    return error ? Failure(name, "syncing the folder", error) : std::string();
}

}
