/*
 * Makes a randomly named folder under the system temporary directory when built and deletes its
 * whole tree when destroyed; copying is disabled.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// A new, empty folder for one test, removed with all it holds afterwards.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::random_device random;
        // create_directory returns false for a name that already exists, so a clash draws a new
        // number rather than sharing a folder.
        do {
            path_ = std::filesystem::temp_directory_path() / ("metronome-test-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(path_));
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
