#pragma once

#include "DeviceFormat.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The click heard when a sound file cannot be played.
std::vector<float> MakeDefaultClick();

// Larger or longer click files are not played: a changed file is read and
// converted on the UI thread, as its beat is scheduled.
inline constexpr std::size_t kMaxClickFileBytes = std::size_t{4} << 20;
inline constexpr int kMaxClickSeconds = 10;
// The highest rate audio hardware uses; SDL 2.26 cannot resample from rates
// some ten times higher.
inline constexpr int kMaxClickRate = 384000;

// Reads a WAV file and converts it to the device format, at most its
// first 'maxFrames' frames (the next beat cuts a click off anyway); nothing
// when the file is missing, unreadable, not a regular file, too large or too
// long, above the highest rate, or in a form SDL cannot decode.
std::optional<std::vector<float>> LoadClick(const std::string& fileName,
                                            std::size_t maxFrames = std::numeric_limits<std::size_t>::max());

}
