// The runtime's DLL side, loaded by runtime_abi_test: static objects and exit functions that
// report to the host when they run, the DLL's stack cookie and a thread-local counter. Built
// twice: runtime_probe.dll, and runtime_refusing_probe.dll (RUNTIME_PROBE_REFUSES_ATTACH), whose
// DllMain refuses the attach.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

extern "C" uintptr_t __security_cookie;

namespace
{

// The host's RuntimeProbeRecord, looked up on every report: the static objects report before
// anything else of this module could have stored it.
void Record(int event)
{
    using RecordFunction = void(__cdecl*)(int);
    const auto record = reinterpret_cast<RecordFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "RuntimeProbeRecord")));
    if (record != nullptr)
    {
        record(event);
    }
}

// Reports its construction with its number and its destruction with 1000 more.
struct Reporter
{
    explicit Reporter(int number) : number(number) { Record(number); }
    ~Reporter() { Record(1000 + number); }
    int number;
};

#ifdef RUNTIME_PROBE_REFUSES_ATTACH
Reporter refused(100);
#else
// Constructed in this order, so destroyed in the reverse one.
Reporter first(1);
Reporter second(2);
Reporter third(3);
#endif

thread_local int tlsCounter = 7;

}  // namespace

extern "C" __declspec(dllexport) uintptr_t __cdecl ProbeCookie()
{
    return __security_cookie;
}

// Registers three exit functions after the load; at unload they run before the statics'
// destructors, which registered theirs during the load.
extern "C" __declspec(dllexport) void __cdecl ProbeRegisterExitFunctions()
{
    std::atexit([] { Record(1011); });
    std::atexit([] { Record(1012); });
    std::atexit([] { Record(1013); });
}

// The calling thread's counter after one more step, and where it lives.
extern "C" __declspec(dllexport) int __cdecl ProbeStepCounter(int** address)
{
    *address = &tlsCounter;
    return ++tlsCounter;
}

#ifdef RUNTIME_PROBE_REFUSES_ATTACH
// Reports each call with 2000 more than its reason, so the host sees where the exit list ran.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    Record(2000 + static_cast<int>(reason));
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}
#endif
