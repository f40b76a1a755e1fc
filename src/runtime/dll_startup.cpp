// The entry point of a DLL of the Microsoft-ABI build: the runtime's start-up work around the
// module's own DllMain.
#include <windows.h>

#include "runtime/startup.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" PAGEBRIDGE_NO_STACK_COOKIE BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason,
                                                                     LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        pagebridge::runtime::InitializeStackCookie();
        pagebridge::runtime::RunInitializers();
    }
    const BOOL result = DllMain(instance, reason, reserved);
    // Destructors of statics run when the DLL goes, whether by FreeLibrary or at process exit,
    // and also when the attach itself is refused.
    if (reason == DLL_PROCESS_DETACH || (reason == DLL_PROCESS_ATTACH && !result))
    {
        pagebridge::runtime::RunExitList();
    }
    return result;
}
