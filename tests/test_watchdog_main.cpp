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
#include <string>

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

class Watchdog : public ::testing::EmptyTestEventListener
{
public:
    explicit Watchdog(DWORD limitSeconds) : limitSeconds(limitSeconds)
    {
        InitializeSRWLock(&lock);
        step = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
    }

    void OnTestProgramStart(const ::testing::UnitTest&) override { Enter("the program's start"); }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override
    {
        Enter(std::string("the set-up of ") + suite.name());
    }
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        Enter(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        Enter(std::string("the end of ") + test.test_suite_name() + "." + test.name());
    }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override
    {
        Enter(std::string("the tear-down of ") + suite.name());
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { Enter("the program's end"); }

private:
    void Enter(std::string what)
    {
        AcquireSRWLockExclusive(&lock);
        running = std::move(what);
        ReleaseSRWLockExclusive(&lock);
        SetEvent(step);
    }

    static DWORD WINAPI Watch(void* parameter)
    {
        auto* const self = static_cast<Watchdog*>(parameter);
        while (WaitForSingleObject(self->step, self->limitSeconds * 1000) == WAIT_OBJECT_0)
        {}
        AcquireSRWLockShared(&self->lock);
        char line[512];
        const int length =
            std::snprintf(line, sizeof line,
                          "\n[ WATCHDOG ] %s did not end within %lu s "
                          "(PAGEBRIDGE_TEST_TIMEOUT): the program is ended\n",
                          self->running.c_str(), static_cast<unsigned long>(self->limitSeconds));
        // Past the C streams, whose lock the hung thread may hold; for the same reason no exit
        // handler may run.
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line,
                  static_cast<DWORD>(length < 0 ? 0 : std::min<int>(length, sizeof line - 1)), &written,
                  nullptr);
        TerminateProcess(GetCurrentProcess(), 3);
        return 0;
    }

    const DWORD limitSeconds;
    SRWLOCK lock;
    std::string running;  // guarded by lock
    HANDLE step = nullptr;
    HANDLE thread = nullptr;
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest owns the listener from here, and the watchdog lives until the process ends.
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(LimitSeconds()));
    return RUN_ALL_TESTS();
}
