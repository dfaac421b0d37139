#pragma once

// What saving does the same way on every system.

#include "FileService.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

constexpr std::size_t kTemporaryRandomChars = 6; // mkstemp's XXXXXX

struct StepFailure {
    const char* step = nullptr; // none failed
    std::error_code error;
};

// Names the file, the step that failed and why, as one line.
std::string Failure(const std::string& name, const char* step, std::error_code error);

std::error_code WriteAll(const SaveSteps& steps, OpenFile file, std::string_view bytes);

// A save killed between creating its temporary file and renaming it leaves the
// file behind; the next successful save clears such leftovers.
void RemoveLeftoverTemporaries(const std::string& target);

}
