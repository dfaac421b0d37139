#include "FileService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace platform {
namespace {

std::string Failure(const std::string& name, int error)
{
    return name + ": " + std::generic_category().message(error);
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes the whole temporary file, gives it its final mode and flushes it to disk.
// Returns 0, or the errno of the first step that failed; closes fd either way.
int FillTemporary(int fd, std::string_view contents, mode_t mode)
{
    int error = 0;
    if (!WriteAll(fd, contents) || fchmod(fd, mode) != 0 || fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

mode_t NewFileMode()
{
    // The umask can only be read by setting it, so put it straight back.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}

std::string PosixFileService::ReplaceFileContents(const std::string& name, std::string_view contents)
{
    // Through a symbolic link, replace the file it names so that the link survives.
    std::string target = name;
    struct stat info;
    if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(name.c_str(), resolved) == nullptr) return Failure(name, errno);
        target = resolved;
    }
    const mode_t mode = stat(target.c_str(), &info) == 0 ? info.st_mode & 07777 : NewFileMode();

    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return Failure(name, errno);

    int error = FillTemporary(fd, contents, mode);
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return Failure(name, error);
    }

    // Make the rename itself durable.
    const int folder = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return Failure(name, errno);
    error = fsync(folder) == 0 ? 0 : errno;
    close(folder);
    return error == 0 ? std::string() : Failure(name, error);
}

}
