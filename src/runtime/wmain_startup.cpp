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
    pagebridge::runtime::RunConsoleProgram<wchar_t>(
        __wgetmainargs, [](int argc, wchar_t** argv) { return wmain(argc, argv); });
}
