// A DLL loaded with LoadLibrary whose function static the race of function_static_race.cpp
// reaches: the guard's per-thread epoch is thread-local data of this module.
#include "slow_static.h"

extern "C" __declspec(dllexport) int __cdecl ModuleStaticValue(slow_static::RaceCounts* counts)
{
    static slow_static::Slow slow(counts);
    return slow.value;
}
