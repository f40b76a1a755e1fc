// bench_floor.dll: the empty calls that logger_dll_bench measures the logger's cheapest ones
// against (bench_floor.h).
#include "bench_floor.h"

namespace bench
{

HRESULT FloorLog::Format(const wchar_t*, ...)
{
    return S_OK;
}

int FloorLog::Level()
{
    return level;
}

}  // namespace bench

namespace
{

bench::FloorLog floorLog;

}  // namespace

extern "C" __declspec(dllexport) bench::FloorLog* __cdecl GetFloorLog()
{
    return &floorLog;
}
