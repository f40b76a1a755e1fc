// The steps around an executable's main, kept apart from the DLL's start-up so a DLL imports
// nothing of msvcrt's process start and exit.
#include <cstdlib>

#include "runtime/startup.h"

extern "C" void __cdecl __set_app_type(int type);

namespace pagebridge::runtime
{

PAGEBRIDGE_NO_STACK_COOKIE void StartExecutable()
{
    constexpr int kConsoleApplication = 1;
    InitializeStackCookie();
    __set_app_type(kConsoleApplication);
}

void FinishExecutable(int result)
{
    RunExitList();
    std::exit(result);
}

}  // namespace pagebridge::runtime
