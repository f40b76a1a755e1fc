// The start-up work shared by the DLL and executable entry points of the Microsoft-ABI build.
//
// That build links no C++ runtime of a compiler: the system msvcrt.dll supplies the C library
// and the exception machinery, and this folder supplies the rest (initialisers, a module-local
// exit list, operator new, the library's exception classes, 64-bit arithmetic helpers, stack
// probes and the stack cookie). Each entry point runs these steps on the loader's or the main
// thread, before any other code of the module.
#pragma once

#include <windows.h>

// The functions that run before the stack cookie is seeded, or seed it, must not check it.
#define PAGEBRIDGE_NO_STACK_COOKIE __attribute__((no_stack_protector))

namespace pagebridge::runtime
{

// Seeds the stack cookie; must run before any function that checks it returns.
PAGEBRIDGE_NO_STACK_COOKIE void InitializeStackCookie();

// Runs the module's static initialisers (.CRT$XC*), in link order.
void RunInitializers();

// Runs what atexit registered for this module, last registered first; safe to call once.
void RunExitList();

// What msvcrt's __getmainargs and __wgetmainargs take.
struct MainArgsStartupInfo
{
    int newMode;
};

// The first step of an executable's entry point: the stack cookie and the application type.
PAGEBRIDGE_NO_STACK_COOKIE void StartExecutable();

// The last step: the module's exit list, then msvcrt's exit, which flushes the C streams.
[[noreturn]] void FinishExecutable(int result);

// The whole of a console program's entry: start-up, the arguments from msvcrt's
// __getmainargs or __wgetmainargs, the initialisers, the program, the exit.
template <class Char>
using MainArgsFunction = int(__cdecl*)(int* argc, Char*** argv, Char*** environment, int expandWildcards,
                                       MainArgsStartupInfo* startup);

template <class Char, class Program>
[[noreturn]] PAGEBRIDGE_NO_STACK_COOKIE void RunConsoleProgram(MainArgsFunction<Char> getArguments,
                                                               Program program)
{
    StartExecutable();
    int argc = 0;
    Char** argv = nullptr;
    Char** environment = nullptr;
    MainArgsStartupInfo startup = {0};
    if (getArguments(&argc, &argv, &environment, 0, &startup) < 0)
    {
        ExitProcess(255);
    }
    RunInitializers();
    FinishExecutable(program(argc, argv));
}

}  // namespace pagebridge::runtime
