// The main of every GoogleTest program, with a watchdog: a test (or a suite's set-up or
// tear-down) that runs longer than its limit is reported by name and the program ends at once,
// so a hang costs seconds instead of the runner's whole time-out.
//
// The limit is PAGEBRIDGE_TEST_TIMEOUT seconds per test (60 when unset or not a positive number).
// The watchdog runs on a thread of its own, which waits for the next step of the run with that
// time-out; every start and end of a test or suite restarts the clock.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{

constexpr DWORD kDefaultLimitSeconds = 60;

DWORD LimitSeconds()
{
    const char* const text = std::getenv("PAGEBRIDGE_TEST_TIMEOUT");
    if (text != nullptr)
    {
        char* end = nullptr;
        const unsigned long seconds = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && seconds > 0 && seconds < 86400)
        {
            return static_cast<DWORD>(seconds);
        }
    }
    return kDefaultLimitSeconds;
}

// What the watch thread reads. It outlives the listener, which GoogleTest deletes while the
// process ends and the thread still runs: it is made once and never freed.
struct WatchState
{
    DWORD limitSeconds;
    SRWLOCK lock;
    char running[256];  // guarded by lock
    HANDLE step;
};

DWORD WINAPI Watch(void* parameter)
{
    auto* const state = static_cast<WatchState*>(parameter);
    DWORD waited;
    while ((waited = WaitForSingleObject(state->step, state->limitSeconds * 1000)) == WAIT_OBJECT_0)
    {
    }
    if (waited != WAIT_TIMEOUT)
    {
        return 0;
    }
    AcquireSRWLockShared(&state->lock);
    char line[512];
    const int length = std::snprintf(line, sizeof line,
                                     "\n[ WATCHDOG ] %s did not end within %lu s "
                                     "(PAGEBRIDGE_TEST_TIMEOUT): the program is ended\n",
                                     state->running, static_cast<unsigned long>(state->limitSeconds));
    // Past the C streams, whose lock the hung thread may hold; for the same reason no exit
    // handler may run.
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line,
              static_cast<DWORD>(length < 0 ? 0 : std::min<int>(length, sizeof line - 1)), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 3);
    return 0;
}

class Watchdog : public ::testing::EmptyTestEventListener
{
public:
    explicit Watchdog(DWORD limitSeconds)
        : state(new WatchState{limitSeconds, SRWLOCK_INIT, "the start", nullptr})
    {
        state->step = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        const HANDLE thread = CreateThread(nullptr, 0, Watch, state, 0, nullptr);
        if (thread != nullptr)
        {
            CloseHandle(thread);
        }
    }

    void OnTestProgramStart(const ::testing::UnitTest&) override { Enter("the program's start", "", ""); }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override
    {
        Enter("the set-up of ", suite.name(), "");
    }
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        Enter("", test.test_suite_name(), test.name());
    }
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        Enter("the end of ", test.test_suite_name(), test.name());
    }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override
    {
        Enter("the tear-down of ", suite.name(), "");
    }
    // What runs after this (the exit handlers, the DLLs' detach) stays watched too.
    void OnTestProgramEnd(const ::testing::UnitTest&) override { Enter("the program's end", "", ""); }

private:
    // Names the step now running: what, then the suite and the test, when there are.
    void Enter(const char* what, const char* suite, const char* test)
    {
        AcquireSRWLockExclusive(&state->lock);
        std::snprintf(state->running, sizeof state->running, "%s%s%s%s", what, suite,
                      suite[0] != '\0' && test[0] != '\0' ? "." : "", test);
        ReleaseSRWLockExclusive(&state->lock);
        SetEvent(state->step);
    }

    WatchState* const state;
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest owns the listener from here, and the watchdog lives until the process ends.
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(LimitSeconds()));
    return RUN_ALL_TESTS();
}
