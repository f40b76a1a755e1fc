// Function-local statics in a program built from the package alone: eight threads released
// together race the first use of one static whose initialiser takes a while, and each must find
// it made exactly once and whole; an initialiser that throws is run again by the next use.
// Prints "N passed, N failed".
#include <windows.h>

#include <cstdio>

namespace
{

constexpr int kThreads = 8;
constexpr DWORD kWaitMilliseconds = 10000;
constexpr int kWhole = 0x600D;

int passed = 0;
int failed = 0;

void Check(bool condition, const char* what)
{
    if (condition)
    {
        ++passed;
    }
    else
    {
        ++failed;
        std::printf("FAILED: %s\n", what);
    }
}

volatile LONG constructions = 0;
volatile LONG arrived = 0;

struct Slow
{
    Slow()
    {
        InterlockedIncrement(&constructions);
        // Stay in the initialiser until every thread has come to the static (bounded), and a
        // little longer, so that the others meet it half-made unless they are held back.
        const ULONGLONG deadline = GetTickCount64() + 2000;
        while (InterlockedCompareExchange(&arrived, 0, 0) < kThreads && GetTickCount64() < deadline)
        {
            SwitchToThread();
        }
        for (int i = 0; i < 200; ++i)
        {
            SwitchToThread();
        }
        value = kWhole;
    }
    int value = 0;
};

Slow& SharedSlow()
{
    static Slow slow;
    return slow;
}

HANDLE startEvent = nullptr;
int seen[kThreads] = {};

DWORD WINAPI Racer(void* parameter)
{
    const auto index = static_cast<int>(reinterpret_cast<INT_PTR>(parameter));
    if (WaitForSingleObject(startEvent, kWaitMilliseconds) != WAIT_OBJECT_0)
    {
        return 1;
    }
    InterlockedIncrement(&arrived);
    seen[index] = SharedSlow().value;
    return 0;
}

void CheckRace()
{
    startEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[kThreads] = {};
    int started = 0;
    for (int i = 0; i < kThreads; ++i)
    {
        threads[i] =
            CreateThread(nullptr, 0, Racer, reinterpret_cast<void*>(static_cast<INT_PTR>(i)), 0, nullptr);
        started += threads[i] != nullptr ? 1 : 0;
    }
    Check(started == kThreads, "eight threads started");
    SetEvent(startEvent);
    Check(WaitForMultipleObjects(started, threads, TRUE, kWaitMilliseconds) == WAIT_OBJECT_0,
          "the threads finished within 10 seconds");
    for (HANDLE thread : threads)
    {
        if (thread != nullptr)
        {
            CloseHandle(thread);
        }
    }
    CloseHandle(startEvent);
    Check(constructions == 1, "the static was made exactly once");
    int whole = 0;
    for (int value : seen)
    {
        whole += value == kWhole ? 1 : 0;
    }
    Check(whole == kThreads, "every thread found the static whole");
    if (constructions != 1 || whole != kThreads)
    {
        std::printf("made %ld times, found whole by %d of %d threads\n", constructions, whole, kThreads);
    }
}

int attempts = 0;

struct ThrowsFirst
{
    ThrowsFirst()
    {
        if (++attempts == 1)
        {
            throw 1;
        }
    }
};

ThrowsFirst& Retried()
{
    static ThrowsFirst object;
    return object;
}

void CheckThrowingInitialiser()
{
    bool threw = false;
    try
    {
        Retried();
    }
    catch (int)
    {
        threw = true;
    }
    Check(threw, "the first initialisation threw");
    Retried();
    Retried();
    Check(attempts == 2, "the next use ran the initialiser again, and only that one");
}

}  // namespace

int main()
{
    CheckRace();
    CheckThrowingInitialiser();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
