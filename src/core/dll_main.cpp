// The DLL entry. It runs under the loader's lock, so it only stores the module handle; the
// runtime's start-up code calls it after its own initialisation.
#include <windows.h>

#include "core/module_instance.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reason;
    (void)reserved;
    pagebridge::moduleInstance.store(instance, std::memory_order_relaxed);
    return TRUE;
}
