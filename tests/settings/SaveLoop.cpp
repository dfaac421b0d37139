// save_loop [COUNT]: saves the two records of SaveLoopRecords.h in turn to
// "setting.dat" in the working folder, COUNT times or until killed. Writes one
// line to standard output once it has started saving.
#include "FileService.h"
#include "SaveLoopRecords.h"
#include "SettingsFile.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    const long count = argc > 1 ? std::atol(argv[1]) : 0;
    platform::SystemFileService files;
    for (long i = 0; count == 0 || i < count; ++i) {
        const WriteResult result = WriteSettingsFile(SaveLoopRecord(i), files);
        if (!result.error.empty()) {
            std::fprintf(stderr, "save_loop: %s\n", result.error.c_str());
            return 1;
        }
        if (i == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
    return 0;
}
