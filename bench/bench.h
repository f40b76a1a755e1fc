// A small timing harness for the benchmarks: the cost of one call, measured in the same run as
// its baseline, and the ratio between them. Timings are wall-clock through the performance
// counter, best of several rounds to keep the noise of a shared machine out.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>

namespace bench
{

// Nanoseconds per call of body, which runs count calls per round; the best of rounds rounds.
inline double NanosecondsPerCall(const std::function<void(long count)>& body, long count, int rounds = 5)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double best = 1e300;
    for (int round = 0; round < rounds; ++round)
    {
        LARGE_INTEGER start;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&start);
        body(count);
        QueryPerformanceCounter(&end);
        const double nanoseconds = static_cast<double>(end.QuadPart - start.QuadPart) * 1e9 /
                                   static_cast<double>(frequency.QuadPart);
        if (nanoseconds / count < best)
        {
            best = nanoseconds / count;
        }
    }
    return best;
}

// One line: what was measured, both costs and the ratio against the target.
inline void Report(const char* what, double measured, const char* baselineName, double baseline,
                   double target)
{
    const double ratio = measured / baseline;
    std::printf("%-48s %10.1f ns  vs %-28s %10.1f ns  ratio %6.2f  (target %.2f: %s)\n", what, measured,
                baselineName, baseline, ratio, target, ratio <= target ? "met" : "missed");
    std::fflush(stdout);
}

}  // namespace bench
