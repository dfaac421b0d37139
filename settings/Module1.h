#pragma once

#include <cstdint>
#include <string>

// The five values that persist between runs, in the order of the settings file.
struct Settings {
    std::string IntervalText; // milliseconds, exactly as typed; UTF-8
    std::int32_t SavedLeft = 0; // twips
    std::int32_t SavedTop = 0; // twips
    std::int16_t OnTop = 0; // 0 or 1 from the dialog; other values come only from the file
    std::string Pattern; // one character per beat; UTF-8

    bool operator==(const Settings&) const = default;
};

// Program-wide state, shared by both windows and the beat player. One object
// lives for the whole process; it is created in main() and passed by reference.
struct Module1 {
    ::Settings Settings;
    // 1-based position in Settings.Pattern of the character the next tick sounds.
    std::int16_t BeatIndex = 0;
};
