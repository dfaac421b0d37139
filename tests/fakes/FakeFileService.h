#pragma once

#include "FileService.h"

#include <string>
#include <string_view>

// Remembers what it was asked to write and answers with a preset error.
class FakeFileService final : public platform::FileService {
public:
    std::string error; // returned by every call; empty means success
    std::string name;
    std::string contents;

    std::string ReplaceFileContents(const std::string& fileName, std::string_view newContents) override
    {
        name = fileName;
        contents = newContents;
        return error;
    }
};
