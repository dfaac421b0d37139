/*
 * Implements the Windows file service: reading a regular file up to a size limit, identifying a
 * file by volume, index, size and last-write time, and replacing a file's contents. Replacement
 * writes a uniquely named temporary file beside the target, flushes and closes it, then renames it
 * over the target with write-through, deleting the temporary on any failure. The create, write,
 * sync and rename steps come through a SaveSteps value, so RealSaveSteps supplies the Win32
 * functions and other steps can be injected. Errors become std::error_code values in a "Windows"
 * category whose messages are the system's own texts, converted to UTF-8.
 */
#include "FileService.h"
#include "SaveParts.h"
#include "Win32Text.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <random>

namespace platform {
namespace {

class Win32Errors final : public std::error_category {
public:
    const char* name() const noexcept override { return "Windows"; }
    // The system allocates the text buffer, which is freed with LocalFree; an unknown code falls
    // back to "error N".
    std::string message(int code) const override
    {
        wchar_t* text = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        if (length == 0)
            return "error " + std::to_string(code);
        std::wstring message(text, length);
        LocalFree(text);
        // The system's texts end with a line break.
        while (!message.empty() && std::iswspace(message.back()))
            message.pop_back();
        return Utf8FromWide(message);
    }
};

// GetLastError reflects only the most recent failing call, so this must run right after it, before
// any other system call.
std::error_code LastError() { return {static_cast<int>(GetLastError()), SystemErrors()}; }

// Owns one handle and closes it on destruction unless it is INVALID_HANDLE_VALUE; copying is
// deleted so the handle is closed only once.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Writes the whole temporary file and flushes it to disk. Returns the first
// step that failed, if any; closes the file either way.
StepFailure FillTemporary(const SaveSteps& steps, HANDLE file, std::string_view contents)
{
    StepFailure failure;
    if (const std::error_code error = WriteAll(steps, file, contents))
        failure = {"writing", error};
    else if (const std::error_code error = steps.sync(file))
        failure = {"syncing", error};
    // The file is closed whatever happened, but a close failure is reported only when writing and
    // syncing succeeded, so the first failure wins.
    if (!CloseHandle(file) && !failure.step)
        failure = {"closing", LastError()};
    return failure;
}

// Overwrites the last kTemporaryRandomChars characters of pattern in place on each attempt, so on
// success pattern holds the created file's name. CREATE_NEW never opens an existing file, and
// share mode 0 keeps others out while it is written.
std::error_code CreateTemporary(std::string& pattern, HANDLE& file)
{
    static constexpr std::string_view kCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, kCharacters.size() - 1);
    // Another file may have the name; mkstemp tries as often.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::generate(pattern.end() - kTemporaryRandomChars, pattern.end(), [&] { return kCharacters[pick(random)]; });
        file = CreateFileW(WideFromUtf8(pattern).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        // Only a name clash retries; any other error, or a hundredth clash, ends the loop and is
        // returned.
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return file == INVALID_HANDLE_VALUE ? LastError() : std::error_code();
}

std::error_code Write(HANDLE file, std::string_view bytes, std::size_t& written)
{
    DWORD count = 0;
    // Each call is capped at 2^30 bytes so the size fits a DWORD, and it may write fewer than
    // asked; for 3 GiB of contents the first call writes at most 1 GiB and reports the count in
    // 'written'.
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), DWORD{1} << 30));
    if (!WriteFile(file, bytes.data(), size, &count, nullptr))
        return LastError();
    written = count;
    return {};
}

std::error_code Sync(HANDLE file) { return FlushFileBuffers(file) ? std::error_code() : LastError(); }

// Written through to disk before it returns, so no folder needs syncing after it.
std::error_code Rename(const std::string& from, const std::string& to)
{
    return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? std::error_code()
               : LastError();
}

}

const std::error_category& SystemErrors()
{
    static const Win32Errors errors;
    return errors;
}

// Returns at most maxBytes bytes, silently stopping there if the file is longer, or nullopt on any
// open or read failure.
std::optional<std::string> ReadRegularFile(const std::string& name, std::size_t maxBytes)
{
    const FileHandle file(CreateFileW(WideFromUtf8(name).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    // A device (NUL, CON) or a pipe would never end or would block. A folder does not open.
    if (file.get() == INVALID_HANDLE_VALUE || GetFileType(file.get()) != FILE_TYPE_DISK)
        return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    while (bytes.size() < maxBytes) {
        DWORD got = 0;
        // Each read asks for the smaller of 64 KiB and what remains; with maxBytes 100000 it reads
        // 65536 bytes, then 34464, then stops.
        if (!ReadFile(file.get(), buffer, static_cast<DWORD>(std::min(sizeof buffer, maxBytes - bytes.size())), &got,
                      nullptr)) {
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

// FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too, so folders also get an identity.
std::optional<FileIdentity> IdentifyFile(const std::string& name)
{
    // No access asked: only the file's attributes are read, whoever has it open.
    const FileHandle file(CreateFileW(WideFromUtf8(name).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (file.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.get(), &info))
        return std::nullopt;
    // Builds a 64-bit value from two halves: high 1 and low 5 give 2^32 + 5.
    const auto join = [](DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; };
    // FILETIME counts 100 ns.
    return FileIdentity{.device = info.dwVolumeSerialNumber,
                        .file = join(info.nFileIndexHigh, info.nFileIndexLow),
                        .size = join(info.nFileSizeHigh, info.nFileSizeLow),
                        .modifiedNs = static_cast<std::int64_t>(
                            join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime) * 100)};
}

SaveSteps RealSaveSteps()
{
    return {.createTemporary = CreateTemporary, .write = Write, .sync = Sync, .rename = Rename};
}

// Returns an empty string on success, otherwise the text Failure builds from the name, the failed
// step and its error.
std::string SystemFileService::ReplaceFileContents(const std::string& name, std::string_view contents)
{
    // Renaming over a folder would fail anyway; this says why.
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Failure(name, "checking the old file", std::make_error_code(std::errc::is_a_directory));
    }

    // The temporary sits in the target's folder, since its name extends the target's, and its 'X's
    // are replaced by CreateTemporary.
    std::string temporary = name + std::string(kTemporarySuffix) + std::string(kTemporaryRandomChars, 'X');
    HANDLE file = INVALID_HANDLE_VALUE;
    if (const std::error_code error = steps_.createTemporary(temporary, file)) {
        return Failure(name, "creating the temporary file", error);
    }

    StepFailure failure = FillTemporary(steps_, file, contents);
    if (!failure.step) {
        if (const std::error_code error = steps_.rename(temporary, name))
            failure = {"renaming", error};
    }
    // The temporary is deleted on any failure after it was created, leaving the old file as it
    // was; the deletion's own result is ignored.
    if (failure.step) {
        DeleteFileW(WideFromUtf8(temporary).c_str());
        return Failure(name, failure.step, failure.error);
    }
    // Leftover temporaries are removed only once the rename has succeeded.
    RemoveLeftoverTemporaries(name);
    return {};
}

}
