#pragma once

#include <optional>
#include <string_view>

// The beat timer's range in milliseconds.
inline constexpr int kMinimumIntervalMilliseconds = 1;
inline constexpr int kMaximumIntervalMilliseconds = 65535;

// The interval text as the user typed it, as whole milliseconds: spaces around
// the number are allowed, digits may be full-width, and a fraction rounds to the
// nearest whole number (an exact half to the even one). Nothing when the text is
// not a number or lies outside the timer's range.
std::optional<int> TimerIntervalFromText(std::string_view utf8);
