#include "runtime/startup.h"

#include <windows.h>

#include <cstdint>

using InitializerFunction = void(__cdecl*)();
using ExitFunction = void(__cdecl*)();

// The stack cookie until start-up seeds it: the Microsoft runtime's default. A seed that comes out
// equal to it (or zero) is moved off it, since a known cookie protects nothing and the default
// is what marks a module whose cookie was never seeded.
constexpr uintptr_t kDefaultStackCookie = 0xBB40E64E;

// The compiler puts a pointer to each dynamic initialiser into .CRT$XCU; the linker sorts the
// .CRT$XC* sections by name, so everything between these two markers is the module's list.
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
extern "C"
{
    __declspec(allocate(".CRT$XCA")) const InitializerFunction pagebridgeInitializersBegin = nullptr;
    __declspec(allocate(".CRT$XCZ")) const InitializerFunction pagebridgeInitializersEnd = nullptr;

    // Referenced by every object that uses floating point.
    int _fltused = 0x9875;

    // The stack cookie the compiler's stack protector compares against; seeded at start-up.
    uintptr_t __security_cookie = kDefaultStackCookie;
    uintptr_t __security_cookie_complement = ~kDefaultStackCookie;
}

namespace
{

struct ExitEntry
{
    ExitFunction function;
    ExitEntry* next;
};

// The exit list is this module's own: msvcrt's would run after a DLL is unloaded.
SRWLOCK exitLock = SRWLOCK_INIT;  // guards exitList
ExitEntry* exitList = nullptr;

}  // namespace

extern "C" int __cdecl atexit(ExitFunction function)
{
    if (function == nullptr)
    {
        return -1;
    }
    auto* const entry = static_cast<ExitEntry*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ExitEntry)));
    if (entry == nullptr)
    {
        return -1;
    }
    entry->function = function;
    AcquireSRWLockExclusive(&exitLock);
    entry->next = exitList;
    exitList = entry;
    ReleaseSRWLockExclusive(&exitLock);
    return 0;
}

// A stack cookie that no longer matches means the stack was overwritten: end the process at
// once, as the Microsoft runtime does, rather than return through a corrupted frame.
extern "C" void __fastcall __security_check_cookie(uintptr_t cookie)
{
    if (cookie != __security_cookie)
    {
        TerminateProcess(GetCurrentProcess(), 0xC0000409);  // STATUS_STACK_BUFFER_OVERRUN
    }
}

namespace pagebridge::runtime
{

PAGEBRIDGE_NO_STACK_COOKIE void InitializeStackCookie()
{
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uintptr_t cookie = time.dwLowDateTime ^ time.dwHighDateTime;
    cookie ^= GetCurrentProcessId() ^ (GetCurrentThreadId() << 8) ^ GetTickCount();
    cookie ^= counter.LowPart ^ counter.HighPart;
    cookie ^= reinterpret_cast<uintptr_t>(&cookie);
    if (cookie == kDefaultStackCookie || cookie == 0)
    {
        cookie = kDefaultStackCookie + 1;
    }
    __security_cookie = cookie;
    __security_cookie_complement = ~cookie;
}

void RunInitializers()
{
    for (const InitializerFunction* entry = &pagebridgeInitializersBegin + 1;
         entry < &pagebridgeInitializersEnd; ++entry)
    {
        // The linker may pad between the sections' contributions.
        if (*entry != nullptr)
        {
            (*entry)();
        }
    }
}

void RunExitList()
{
    for (;;)
    {
        AcquireSRWLockExclusive(&exitLock);
        ExitEntry* const entry = exitList;
        if (entry != nullptr)
        {
            exitList = entry->next;
        }
        ReleaseSRWLockExclusive(&exitLock);
        if (entry == nullptr)
        {
            return;
        }
        entry->function();
        HeapFree(GetProcessHeap(), 0, entry);
    }
}

}  // namespace pagebridge::runtime
