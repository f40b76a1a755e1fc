// The watchdog every GoogleTest program gets (test_watchdog_main.cpp), seen from outside: run with
// PAGEBRIDGE_WATCHDOG_PROBE set, the one test here hangs, and ctest's watchdog_ends_a_hung_test
// expects the watchdog to name it and end the program. In the ordinary run the test is skipped.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

TEST(WatchdogProbe, HangsUntilTheWatchdogEndsIt)
{
    if (std::getenv("PAGEBRIDGE_WATCHDOG_PROBE") == nullptr)
    {
        GTEST_SKIP() << "hangs only when PAGEBRIDGE_WATCHDOG_PROBE is set";
    }
    // An event nobody sets: a hang, bounded all the same, should the watchdog be missing.
    const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, 30000);
    CloseHandle(never);
    FAIL() << "the watchdog let the test run for 30 s";
}

}  // namespace
