#pragma once

#include "FileService.h"

#include <map>
#include <string>
#include <string_view>

// Files in memory: remembers what it was asked to write, answers with a preset
// error, and reads back what was written without one.
class FakeFileService final : public platform::FileService {
public:
    std::string error; // returned by every write; empty means success
    std::string name; // of the last write
    std::string contents;
    std::map<std::string, std::string> files; // what reads find

    std::optional<std::string> ReadFileContents(const std::string& fileName, std::size_t maxBytes) override
    {
        const auto file = files.find(fileName);
        if (file == files.end())
            return std::nullopt;
        return file->second.substr(0, maxBytes);
    }

    std::string ReplaceFileContents(const std::string& fileName, std::string_view newContents) override
    {
        name = fileName;
        contents = newContents;
        if (error.empty())
            files[fileName] = contents;
        return error;
    }
};
