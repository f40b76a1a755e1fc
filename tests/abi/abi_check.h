// The conformance suite's harness: checks that count and report, a table of cases, a watchdog.
//
// Each conformance host is a program of the platform's ABI that loads the shipped DLL. It lists
// its cases in a table and calls RunCases from main, which runs them in order, prints one line
// per failed check and closes with "N passed, N failed". Checks may run on any thread. A run that
// outlasts its time limit is reported as failed and ended, so a hang costs seconds, not the
// test runner's whole time-out.
#pragma once

#include <windows.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace abitest
{

struct Case
{
    const char* name;
    void (*run)();
};

struct Tally
{
    volatile LONG passed;
    volatile LONG failed;
};

inline Tally tally = {0, 0};

inline bool Check(bool ok, const char* expression, const char* file, int line)
{
    if (ok)
    {
        InterlockedIncrement(&tally.passed);
    }
    else
    {
        InterlockedIncrement(&tally.failed);
        std::printf("  FAILED %s:%d: %s\n", file, line, expression);
        std::fflush(stdout);
    }
    return ok;
}

template <class A, class B>
bool CheckEqual(const A& actual, const B& expected, const char* actualText, const char* expectedText,
                const char* file, int line)
{
    const bool ok = actual == expected;
    if (!Check(ok, actualText, file, line))
    {
        std::printf("         expected %s: 0x%" PRIx64 ", got 0x%" PRIx64 "\n", expectedText,
                    static_cast<uint64_t>(expected), static_cast<uint64_t>(actual));
        std::fflush(stdout);
    }
    return ok;
}

// The case RunCases is running, for the watchdog's report.
inline const char* volatile runningCase = "the start";

inline DWORD WINAPI Watchdog(void* limit)
{
    Sleep(static_cast<DWORD>(reinterpret_cast<uintptr_t>(limit)));
    std::printf("  FAILED: the run did not end within %lu ms, in %s\n%ld passed, %ld failed\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(limit)), runningCase, tally.passed,
                tally.failed + 1);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return 0;
}

// Runs every case; the result is the process's exit code: 0 when every check passed.
template <size_t N>
int RunCases(const Case (&cases)[N], DWORD limitMilliseconds = 120000)
{
    const HANDLE watchdog = CreateThread(
        nullptr, 0, Watchdog, reinterpret_cast<void*>(static_cast<uintptr_t>(limitMilliseconds)), 0, nullptr);
    for (const Case& entry : cases)
    {
        const LONG failedBefore = tally.failed;
        runningCase = entry.name;
        std::printf("[ RUN  ] %s\n", entry.name);
        std::fflush(stdout);
        entry.run();
        std::printf("[ %s ] %s\n", tally.failed == failedBefore ? " OK " : "FAIL", entry.name);
        std::fflush(stdout);
    }
    runningCase = "the end";
    std::printf("%ld passed, %ld failed\n", tally.passed, tally.failed);
    std::fflush(stdout);
    if (watchdog != nullptr)
    {
        CloseHandle(watchdog);
    }
    return tally.failed == 0 && tally.passed > 0 ? 0 : 1;
}

}  // namespace abitest

#define ABI_CHECK(condition) ::abitest::Check(static_cast<bool>(condition), #condition, __FILE__, __LINE__)
#define ABI_CHECK_EQ(actual, expected) \
    ::abitest::CheckEqual((actual), (expected), #actual, #expected, __FILE__, __LINE__)
