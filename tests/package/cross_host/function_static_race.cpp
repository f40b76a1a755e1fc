// Function-local statics in a program built from the package alone: eight threads released
// together race the first use of one static whose initialiser takes a while, of the program and
// of a DLL it loads, and each must find it made exactly once and whole; an initialiser that
// throws is run again by the next use.
// Prints "N passed, N failed".
#include <windows.h>

#include <cstdio>

#include "checks.h"
#include "slow_static.h"

namespace
{

using slow_static::kThreads;
using slow_static::kWhole;
using slow_static::RaceCounts;

// Bounds both the racers' wait for the start and the wait for their end; it is well above the 2000
// ms limit on the slow constructor's first loop.
constexpr DWORD kWaitMilliseconds = 10000;

using checks::Check;

int __cdecl ProgramStaticValue(RaceCounts* counts)
{
    // Only the call that constructs the object passes its counts on; later calls ignore the
    // argument, so each such function can be raced once per load.
    static slow_static::Slow slow(counts);
    return slow.value;
}

struct Race
{
    slow_static::StaticValueFunction staticValue;
    RaceCounts counts;
    HANDLE startEvent;
    int seen[kThreads];
};

struct Racer
{
    Race* race;
    int index;
};

DWORD WINAPI RunRacer(void* parameter)
{
    const Racer* const racer = static_cast<Racer*>(parameter);
    Race* const race = racer->race;
    if (WaitForSingleObject(race->startEvent, kWaitMilliseconds) != WAIT_OBJECT_0)
    {
        return 1;
    }
    // Arrival is counted before the static is touched. The constructor waits for eight arrivals,
    // and a thread held back by the static's guard could no longer report its own.
    InterlockedIncrement(&race->counts.arrived);
    race->seen[racer->index] = race->staticValue(&race->counts);
    return 0;
}

void CheckRace(const char* where, slow_static::StaticValueFunction staticValue)
{
    std::printf("%s:\n", where);
    // The event is manual-reset, so one SetEvent releases all the waiting threads. The zeroed seen
    // slots differ from kWhole, so a racer that never stored a value is not counted as whole.
    Race race = {staticValue, {0, 0}, CreateEventW(nullptr, TRUE, FALSE, nullptr), {}};
    Racer racers[kThreads] = {};
    HANDLE threads[kThreads] = {};
    int started = 0;
    for (int i = 0; i < kThreads; ++i)
    {
        racers[i] = {&race, i};
        // Handles are packed by started, not by i: if the third creation fails, the fourth handle
        // goes into slot 2, and the wait gets no null handle.
        threads[started] = CreateThread(nullptr, 0, RunRacer, &racers[i], 0, nullptr);
        started += threads[started] != nullptr ? 1 : 0;
    }
    Check(started == kThreads, "eight threads started");
    SetEvent(race.startEvent);
    // WaitForMultipleObjects does not accept a count of zero, hence the test of started first.
    Check(started > 0 && WaitForMultipleObjects(static_cast<DWORD>(started), threads, TRUE,
                                                kWaitMilliseconds) == WAIT_OBJECT_0,
          "the threads finished within 10 seconds");
    for (int i = 0; i < started; ++i)
    {
        CloseHandle(threads[i]);
    }
    CloseHandle(race.startEvent);
    Check(race.counts.constructions == 1, "the static was made exactly once");
    int whole = 0;
    for (int value : race.seen)
    {
        whole += value == kWhole ? 1 : 0;
    }
    Check(whole == kThreads, "every thread found the static whole");
    if (race.counts.constructions != 1 || whole != kThreads)
    {
        std::printf("made %ld times, found whole by %d of %d threads\n", race.counts.constructions, whole,
                    kThreads);
    }
}

void CheckRaceInModule()
{
    const HMODULE module = LoadLibraryW(L"static_race_module.dll");
    Check(module != nullptr, "LoadLibrary(static_race_module.dll)");
    if (module == nullptr)
    {
        return;
    }
    const auto staticValue = reinterpret_cast<slow_static::StaticValueFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "ModuleStaticValue")));
    Check(staticValue != nullptr, "the module exports ModuleStaticValue");
    if (staticValue != nullptr)
    {
        CheckRace("a static of a DLL loaded with LoadLibrary", staticValue);
    }
    // The function pointer leads into this module, so the race has to come before the unload.
    FreeLibrary(module);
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
    // A constructor that throws leaves the static uninitialised, so the next call tries again.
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
    // This call constructs the object and takes attempts to 2; the one after it finds the object
    // made and leaves the number alone.
    Retried();
    Retried();
    Check(attempts == 2, "the next use ran the initialiser again, and only that one");
}

}  // namespace

int main()
{
    CheckRace("a static of the program", ProgramStaticValue);
    CheckRaceInModule();
    CheckThrowingInitialiser();
    return checks::Summary();
}
