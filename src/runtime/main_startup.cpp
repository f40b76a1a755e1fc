// The entry point of console executables whose program is main. Each entry point has an
// object of its own, so an executable pulls in only the one it names.
#include <windows.h>

#include "runtime/startup.h"

extern "C"
{
    int __cdecl main(int argc, char** argv);
    int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expandWildcards,
                              pagebridge::runtime::MainArgsStartupInfo* startup);
}

extern "C" PAGEBRIDGE_NO_STACK_COOKIE void mainCRTStartup()
{
    pagebridge::runtime::RunConsoleProgram<char>(__getmainargs,
                                                 [](int argc, char** argv) { return main(argc, argv); });
}
