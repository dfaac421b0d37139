#pragma once

#include "Module1.h"

#include <string>

// The two records save_loop writes in turn; the second is large, so that a kill
// often lands while it is being written.
inline Settings SaveLoopRecord(long index)
{
    if (index % 2 == 0)
        return Settings{"500", 1200, 900, 0, "001"};
    return Settings{" 300", -15, 30, 1, std::string(64 * 1024, '1')};
}
