// Feeds arbitrary bytes as a click file to the loader the sound service uses on
// every beat. Besides crashes, leaks and undefined behaviour, it checks that a
// loaded click is whole stereo frames and no longer than the loader allows.
#include "ClickFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string clickFile;

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string folder = (std::filesystem::temp_directory_path() / "click-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
        std::abort();
    clickFile = folder + "/metro0.wav";
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(clickFile).parent_path()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::ofstream(clickFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const auto click = platform::LoadClick(clickFile);
    // Resampling may add a few frames at the end.
    constexpr std::size_t longest =
        (platform::kMaxClickSeconds + 1) * platform::kDeviceRate * platform::kDeviceChannels;
    if (click && (click->size() % platform::kDeviceChannels != 0 || click->size() > longest))
        std::abort();
    return 0;
}
