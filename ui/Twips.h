#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Positions and sizes are kept in twips (1/1440 inch) and shown in pixels of the
// screen's real resolution, so the windows keep their proportions on any screen.
inline int TwipsToPixels(double twips, double twipsPerPixel)
{
    return static_cast<int>(std::lround(twips / twipsPerPixel));
}

// Whole twips, an exact half going to the even one; clamped to what the settings file holds.
inline std::int32_t PixelsToWholeTwips(int pixels, double twipsPerPixel)
{
    const double twips = std::nearbyint(pixels * twipsPerPixel);
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(twips < low ? low : twips > high ? high : twips);
}
