#include "BeatPlayer.h"

#include "SoundService.h"

#include <limits>
#include <optional>
#include <string_view>

namespace {

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// A pattern counts characters, not bytes: a full-width character is one beat.
std::size_t CharacterCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (char byte : utf8)
        count += !IsContinuationByte(byte);
    return count;
}

// The character at a 1-based position, or nothing when the position is outside the text.
std::optional<std::string_view> CharacterAt(std::string_view utf8, std::size_t position)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (IsContinuationByte(utf8[i]) || ++seen != position)
            continue;
        std::size_t end = i + 1;
        while (end < utf8.size() && IsContinuationByte(utf8[end]))
            ++end;
        return utf8.substr(i, end - i);
    }
    return std::nullopt;
}

}

void PlayNextBeat(Module1& module, platform::SoundService& sound, std::int64_t beat)
{
    const std::string_view pattern = module.Settings.Pattern;
    const int position = module.BeatIndex;

    // An empty pattern, or a position the pattern no longer reaches, sounds nothing.
    if (position >= 1) {
        if (auto character = CharacterAt(pattern, static_cast<std::size_t>(position)))
            sound.PlaySoundAsync(*character == "0" ? kLowClickFile : kHighClickFile, beat);
    }

    // BeatIndex cannot count past its type's maximum, so a longer pattern wraps
    // there instead of overflowing.
    const std::size_t last = std::min<std::size_t>(CharacterCount(pattern), std::numeric_limits<std::int16_t>::max());
    if (position < 1 || static_cast<std::size_t>(position) >= last)
        module.BeatIndex = 1;
    else
        ++module.BeatIndex;
}
