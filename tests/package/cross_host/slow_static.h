// A value whose initialiser stays until every racing thread has come to it, for the races of
// function_static_race.cpp and static_race_module.cpp.
#pragma once

#include <windows.h>

namespace slow_static
{

constexpr int kThreads = 8;
constexpr int kWhole = 0x600D;

// What one race counts: initialisations begun, and threads that have come to the static.
struct RaceCounts
{
    volatile LONG constructions;
    volatile LONG arrived;
};

struct Slow
{
    explicit Slow(RaceCounts* counts)
    {
        InterlockedIncrement(&counts->constructions);
        // Stay in the initialiser until every thread has come to the static (bounded), and a
        // little longer, so that the others meet it half-made unless they are held back.
        const ULONGLONG deadline = GetTickCount64() + 2000;
        while (InterlockedCompareExchange(&counts->arrived, 0, 0) < kThreads && GetTickCount64() < deadline)
        {
            SwitchToThread();
        }
        for (int i = 0; i < 200; ++i)
        {
            SwitchToThread();
        }
        value = kWhole;
    }
    int value = 0;
};

// The value of a function static made by its first caller; the first call's counts count.
using StaticValueFunction = int(__cdecl*)(RaceCounts* counts);

}  // namespace slow_static
