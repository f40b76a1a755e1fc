// Names the table row a failed check belongs to, and tells a crash report which row it was in.
// Main thread only; scopes nest.
#pragma once

#include <windows.h>

#include <cstdio>

#include "abi_check.h"
#include "harness.h"

namespace hubabi
{

class RowScope
{
public:
    explicit RowScope(const char* row) : row(row), outer(currentRow), failedBefore(abitest::tally.failed)
    {
        currentRow = row;
    }
    RowScope(const RowScope&) = delete;
    RowScope& operator=(const RowScope&) = delete;
    ~RowScope()
    {
        currentRow = outer;
        if (abitest::tally.failed != failedBefore)
        {
            std::printf("         (in row \"%s\")\n", row);
            std::fflush(stdout);
        }
    }

private:
    const char* row;
    const char* outer;
    LONG failedBefore;
};

}  // namespace hubabi
