#pragma once

namespace platform {

// The one format every click is brought to before it reaches the device:
// interleaved 32-bit float frames.
inline constexpr int kDeviceRate = 48000;
inline constexpr int kDeviceChannels = 2;

}
