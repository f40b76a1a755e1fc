// The time since the system started, in 100-ns units: the interrupt time of the page the system
// shares with every process (KUSER_SHARED_DATA, at the same address in every process of every
// version), which the system's own tick count is read from. Three loads, where GetTickCount64 is a
// call through two modules: the level test of every message and the prefix of every line look at
// it. The system writes High2Time, LowPart and then High1Time; both high parts agree on a whole
// value.
#pragma once

#include <windows.h>

namespace pagebridge
{

struct SharedSystemTime
{
    ULONG lowPart;
    ULONG high1Time;
    ULONG high2Time;
};

inline const volatile SharedSystemTime* SharedInterruptTime()
{
    return reinterpret_cast<const volatile SharedSystemTime*>(0x7FFE0008);
}

inline ULONGLONG SystemUptime()
{
    const volatile SharedSystemTime* const interruptTime = SharedInterruptTime();
    for (;;)
    {
        const ULONG high = interruptTime->high1Time;
        const ULONG low = interruptTime->lowPart;
        if (interruptTime->high2Time == high)
        {
            return (ULONGLONG{high} << 32) | low;
        }
    }
}

inline constexpr ULONGLONG kUptimeUnitsPerSecond = 10000000;

}  // namespace pagebridge
