// The floors of the logger's cheapest calls: an object in a module of its own, bench_floor.dll,
// whose operations do nothing, called by slot as a host calls LogInterface. The logger's disabled
// LogFormat and its GetLevel are measured against these, so that what is counted is the logger's
// work beyond crossing into a DLL through an interface table.
#pragma once

#include <windows.h>

namespace bench
{

class FloorLog
{
public:
    // Takes a format and arguments like LogFormat, and looks at none of them.
    virtual HRESULT Format(const wchar_t* format, ...);
    // Returns the level it holds, like GetLevel between two re-reads.
    virtual int Level();

    int level = 0;
};

}  // namespace bench

using GetFloorLogFunction = bench::FloorLog*(__cdecl*)();
inline constexpr char kGetFloorLogName[] = "GetFloorLog";
