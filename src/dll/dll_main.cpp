// The DLL entry. It runs under the loader's lock, so it only stores the module handle and, when
// the process is ending, makes the module's exit list a quiet one; the runtime's start-up code
// calls it after its own initialisation and before that exit list.
#include <windows.h>

#include "core/module_instance.h"
#include "hub/event_hub.h"
#include "log/logger.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    pagebridge::moduleInstance.store(instance, std::memory_order_relaxed);
    // A detach with a non-null reserved argument is the end of the process: every other thread
    // is gone, possibly in the middle of a lock of ours, so nothing on the way out may take one
    // or wait. (A FreeLibrary detach passes null.)
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
    {
        pagebridge::AbandonProcessLog();
        pagebridge::hub::AbandonProcessHub();
    }
    return TRUE;
}
