// Thread-safe initialisation of function-local statics, the protocol the compiler emits for this
// ABI. Each static has a guard word: 0 before its initialisation, -1 while a thread runs it, and
// afterwards the epoch at which it completed. Each thread keeps in _Init_thread_epoch the latest
// epoch it has seen under the lock; the compiler's inline check skips every static whose guard is
// not above that, without a lock, since the thread has already seen that initialisation finish.
// Everything else comes here and goes through one lock and one condition variable of the module.
//
// The library's own code is built without the guard; the functions are here for what others
// build with this runtime (hosts and modules against the package), as MSVC's runtime has them.
#include <windows.h>

#include <climits>

namespace
{

constexpr int kUninitialized = 0;
constexpr int kBeingInitialized = -1;

SRWLOCK guardLock = SRWLOCK_INIT;  // guards every guard word's changes and globalEpoch
CONDITION_VARIABLE guardChanged = CONDITION_VARIABLE_INIT;  // a guard left kBeingInitialized
int globalEpoch = INT_MIN;  // the epoch of the latest completed initialisation; under guardLock

}  // namespace

extern "C"
{
    // Read by the compiler's inline check as thread-local data of the module.
    thread_local int _Init_thread_epoch = INT_MIN;

    // The caller initialises the static when it finds the guard at kBeingInitialized afterwards;
    // otherwise the static is ready.
    void __cdecl _Init_thread_header(int* guard)
    {
        AcquireSRWLockExclusive(&guardLock);
        // A thread that runs the initialiser does not hold the lock meanwhile, so this wait is
        // only as long as the initialiser itself.
        while (*guard == kBeingInitialized)
        {
            SleepConditionVariableSRW(&guardChanged, &guardLock, INFINITE, 0);
        }
        if (*guard == kUninitialized)
        {
            *guard = kBeingInitialized;
        }
        else
        {
            _Init_thread_epoch = globalEpoch;
        }
        ReleaseSRWLockExclusive(&guardLock);
    }

    // The initialiser completed: the static is ready for every thread.
    void __cdecl _Init_thread_footer(int* guard)
    {
        AcquireSRWLockExclusive(&guardLock);
        ++globalEpoch;
        *guard = globalEpoch;
        _Init_thread_epoch = globalEpoch;
        ReleaseSRWLockExclusive(&guardLock);
        WakeAllConditionVariable(&guardChanged);
    }

    // The initialiser threw: the next use tries again, one waiting thread first.
    void __cdecl _Init_thread_abort(int* guard)
    {
        AcquireSRWLockExclusive(&guardLock);
        *guard = kUninitialized;
        ReleaseSRWLockExclusive(&guardLock);
        WakeAllConditionVariable(&guardChanged);
    }
}
