// The entry point of console executables whose program is wmain. Each entry point has an
// object of its own, so an executable pulls in only the one it names.
#include <windows.h>

#include "runtime/startup.h"

extern "C"
{
    int __cdecl wmain(int argc, wchar_t** argv);
    int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                               pagebridge::runtime::MainArgsStartupInfo* startup);
}

extern "C" PAGEBRIDGE_NO_STACK_COOKIE void wmainCRTStartup()
{
    pagebridge::runtime::StartExecutable();
    int argc = 0;
    wchar_t** argv = nullptr;
    wchar_t** environment = nullptr;
    pagebridge::runtime::MainArgsStartupInfo startup = {0};
    if (__wgetmainargs(&argc, &argv, &environment, 0, &startup) < 0)
    {
        ExitProcess(255);
    }
    pagebridge::runtime::RunInitializers();
    pagebridge::runtime::FinishExecutable(wmain(argc, argv));
}
