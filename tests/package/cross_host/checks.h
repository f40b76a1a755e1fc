// The checks of the programs built from the package: each failed one is printed, and the program
// ends with the "N passed, N failed" line the package test reads.
#pragma once

#include <cstdio>

namespace checks
{

inline int passed = 0;
inline int failed = 0;

inline void Check(bool condition, const char* what)
{
    if (condition)
    {
        ++passed;
    }
    else
    {
        ++failed;
        std::printf("FAILED: %s\n", what);
    }
}

// The summary line and the program's exit code.
inline int Summary()
{
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace checks
