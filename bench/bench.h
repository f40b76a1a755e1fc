// A small timing harness for the benchmarks: the cost of one call, measured in the same run as
// its baseline, and the ratio between them. Timings are wall-clock through the performance
// counter. Header-only and free of any compiled C++ library, so that the hosts of the Microsoft
// ABI, which have none, use it as the GNU benchmarks do.
#pragma once

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace bench
{

inline double NanosecondsPerTick()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1e9 / static_cast<double>(frequency.QuadPart);
}

// At namespace scope: the Microsoft-ABI build has no thread-safe function statics.
inline const double kNanosecondsPerTick = NanosecondsPerTick();

inline double NowNanoseconds()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * kNanosecondsPerTick;
}

// Nanoseconds per call of one run of body(count).
template <class Body>
double TimePerCall(Body&& body, long count)
{
    const double start = NowNanoseconds();
    body(count);
    return (NowNanoseconds() - start) / static_cast<double>(count);
}

// The count that makes one run of body(count) last about milliseconds. The growing runs that
// find it are the warm-up: caches, the heap and the file system have seen the calls by then.
template <class Body>
long CountFor(Body&& body, double milliseconds, long start = 16)
{
    long count = start;
    for (;;)
    {
        const double elapsed = TimePerCall(body, count) * static_cast<double>(count);
        if (elapsed >= 20e6 || count >= (1L << 28))
        {
            const double wanted = milliseconds * 1e6 / elapsed * static_cast<double>(count);
            return std::max(1L, static_cast<long>(std::min(wanted, 1e9)));
        }
        count *= 4;
    }
}

// Runs each round function once per round, in turn (first, second, ..., first, second, ...), and
// keeps what each returned (its nanoseconds per call). Whatever drifts while the run goes on -- a
// system call that slows down after some thousand calls, another process taking the machine --
// then touches every side alike, where measuring one side first would hand the drift to the other.
template <class... Rounds>
std::array<std::vector<double>, sizeof...(Rounds)> ByTurns(int rounds, Rounds&&... round)
{
    std::array<std::vector<double>, sizeof...(Rounds)> times;
    for (int i = 0; i < rounds; ++i)
    {
        size_t side = 0;
        ((times[side++].push_back(round())), ...);
    }
    return times;
}

inline double Quantile(std::vector<double> values, double fraction)
{
    if (values.empty())
    {
        return 0;
    }
    // By insertion, for a few hundred rounds at most: libc++ keeps std::sort of doubles in its
    // compiled library, which the Microsoft-ABI build does not have.
    for (size_t i = 1; i < values.size(); ++i)
    {
        for (size_t j = i; j > 0 && values[j] < values[j - 1]; --j)
        {
            std::swap(values[j], values[j - 1]);
        }
    }
    const double position = fraction * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(position);
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
}

inline double Median(const std::vector<double>& values)
{
    return Quantile(values, 0.5);
}

// Two sides measured by turns: their costs, their ratio, and the middle half of the ratios of
// rounds that ran next to each other (the first and third quartiles), which says how steady the
// run was.
struct Comparison
{
    double measured = 0;
    double baseline = 0;
    double ratio = 0;
    double firstQuartile = 0;
    double thirdQuartile = 0;
};

inline std::vector<double> Ratios(const std::vector<double>& measured, const std::vector<double>& baseline)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < measured.size() && i < baseline.size(); ++i)
    {
        ratios.push_back(measured[i] / baseline[i]);
    }
    return ratios;
}

// For long rounds: the medians of each side, and the median of the rounds' ratios, so that a
// round another process disturbed does not count.
inline Comparison Compare(const std::vector<double>& measured, const std::vector<double>& baseline)
{
    const std::vector<double> ratios = Ratios(measured, baseline);
    return {Median(measured), Median(baseline), Median(ratios), Quantile(ratios, 0.25),
            Quantile(ratios, 0.75)};
}

// For many short rounds of equal counts: the mean of each side and the ratio of the sums, which
// weighs every stretch of the run by its length, as one long run would.
inline Comparison CompareSums(const std::vector<double>& measured, const std::vector<double>& baseline)
{
    double measuredSum = 0;
    double baselineSum = 0;
    for (const double time : measured)
    {
        measuredSum += time;
    }
    for (const double time : baseline)
    {
        baselineSum += time;
    }
    const std::vector<double> ratios = Ratios(measured, baseline);
    return {measuredSum / static_cast<double>(measured.size()),
            baselineSum / static_cast<double>(baseline.size()), measuredSum / baselineSum,
            Quantile(ratios, 0.25), Quantile(ratios, 0.75)};
}

// One line for a comparison by turns: what was measured, both costs, the ratio against the
// target and the spread of the rounds' ratios; a target of 0 marks a figure that has none. A
// spread of more than 30% of the ratio means the rounds disagreed, as they do when other
// processes take the machine, and the line says so.
inline void Report(const char* what, const Comparison& result, const char* baselineName, double target)
{
    std::printf("%-48s %10.1f ns  vs %-28s %10.1f ns  ratio %6.2f  [%.2f-%.2f]", what, result.measured,
                baselineName, result.baseline, result.ratio, result.firstQuartile, result.thirdQuartile);
    if (target > 0)
    {
        std::printf("  (target %.2f: %s)", target, result.ratio <= target ? "met" : "missed");
    }
    else
    {
        std::printf("  (figure)");
    }
    std::printf("%s\n",
                result.thirdQuartile - result.firstQuartile > 0.3 * result.ratio ? "  noisy: run again" : "");
    std::fflush(stdout);
}

// A cost on its own, with what it stands for.
inline void Figure(const char* what, double nanoseconds, const char* note)
{
    std::printf("%-48s %10.1f ns  %s\n", what, nanoseconds, note);
    std::fflush(stdout);
}

// What the threads of one round share.
template <class Body>
struct Crew
{
    Body* body;
    long perThread;
    volatile LONG waiting;
    HANDLE ready;
    HANDLE go;
};

template <class Body>
DWORD WINAPI RunCrewMember(void* context)
{
    Crew<Body>& crew = *static_cast<Crew<Body>*>(context);
    if (InterlockedDecrement(&crew.waiting) == 0)
    {
        SetEvent(crew.ready);
    }
    WaitForSingleObject(crew.go, INFINITE);
    (*crew.body)(crew.perThread);
    return 0;
}

// Runs body(perThread) on threads threads released together; nanoseconds per call over all of
// them, from the release to the end of the last. Starting the threads is not timed.
template <class Body>
double PerCallOnThreads(int threads, long perThread, Body& body)
{
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Crew<Body> crew{&body, perThread, threads, ready, go};
    std::vector<HANDLE> running;
    for (int t = 0; t < threads; ++t)
    {
        const HANDLE thread = CreateThread(nullptr, 0, RunCrewMember<Body>, &crew, 0, nullptr);
        if (thread == nullptr)
        {
            // The others would wait for it forever, and fewer threads measure something else.
            std::printf("CreateThread failed (error %lu)\n", GetLastError());
            std::abort();
        }
        running.push_back(thread);
    }
    WaitForSingleObject(ready, INFINITE);
    const double start = NowNanoseconds();
    SetEvent(go);
    WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, INFINITE);
    const double elapsed = NowNanoseconds() - start;
    for (HANDLE thread : running)
    {
        CloseHandle(thread);
    }
    CloseHandle(go);
    CloseHandle(ready);
    return elapsed / (static_cast<double>(perThread) * threads);
}

}  // namespace bench
