#include "log/log_clock.h"

#include <windows.h>

#include <ctime>

namespace pagebridge
{
namespace
{

int64_t ReadWallClock()
{
    return _time64(nullptr);
}

// One wall-clock read when the module loads, then the tick count: the exact level test and the
// day of temporary logging ask it often.
struct ClockBase
{
    int64_t time;
    ULONGLONG tick;
};
const ClockBase clockBase = {ReadWallClock(), GetTickCount64()};

}  // namespace

int64_t DefaultLogClock()
{
    return clockBase.time + static_cast<int64_t>((GetTickCount64() - clockBase.tick) / 1000);
}

}  // namespace pagebridge
