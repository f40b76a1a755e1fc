#include "log/line_prefix.h"

#include <windows.h>

#include <cwchar>

#include "base/text.h"
#include "log/system_uptime.h"

namespace pagebridge
{
namespace
{

// Each thread keeps its last prefix: the date and time down to the second change once a second,
// and the whole prefix stays right until the system's uptime moves, which is when its clock moves
// too. Reading the time of day costs more than the rest of the prefix.
struct PrefixCache
{
    ULONGLONG tick = ~0ull;
    ULONGLONG second = ~0ull;
    wchar_t seconds[32] = {};  // "dd.mm.yyyy hh:mm:ss."
    size_t secondsLength = 0;
    wchar_t text[48] = {};  // the whole prefix
    size_t length = 0;
};

}  // namespace

size_t ComposeLinePrefix(wchar_t* line)
{
    // "dd.mm.yyyy hh:mm:ss.mmm [thread] ", in local time.
    static thread_local PrefixCache cache;
    const ULONGLONG tick = SystemUptime();
    if (tick != cache.tick)
    {
        FILETIME utc;
        GetSystemTimeAsFileTime(&utc);
        const ULONGLONG ticks = (static_cast<ULONGLONG>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
        const ULONGLONG second = ticks / 10000000;
        if (second != cache.second)
        {
            FILETIME local;
            SYSTEMTIME now;
            if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &now))
            {
                GetLocalTime(&now);
            }
            wchar_t* out = cache.seconds;
            out = PutDecimal(out, now.wDay, 2, L'0');
            *out++ = L'.';
            out = PutDecimal(out, now.wMonth, 2, L'0');
            *out++ = L'.';
            out = PutDecimal(out, now.wYear, 4, L'0');
            *out++ = L' ';
            out = PutDecimal(out, now.wHour, 2, L'0');
            *out++ = L':';
            out = PutDecimal(out, now.wMinute, 2, L'0');
            *out++ = L':';
            out = PutDecimal(out, now.wSecond, 2, L'0');
            *out++ = L'.';
            cache.secondsLength = static_cast<size_t>(out - cache.seconds);
            cache.second = second;
        }
        std::wmemcpy(cache.text, cache.seconds, cache.secondsLength);
        wchar_t* out = cache.text + cache.secondsLength;
        out = PutDecimal(out, static_cast<unsigned long>(ticks / 10000 % 1000), 3, L'0');
        *out++ = L' ';
        *out++ = L'[';
        out = PutDecimal(out, GetCurrentThreadId(), 5, L' ');
        *out++ = L']';
        *out++ = L' ';
        cache.length = static_cast<size_t>(out - cache.text);
        cache.tick = tick;
    }
    std::wmemcpy(line, cache.text, cache.length);
    line[cache.length] = L'\0';
    return cache.length;
}

}  // namespace pagebridge
