// Holds the Wine session's desktop open while a test run lasts; the session script starts it in
// the background and the end of the session ends it.
//
// Wine closes the desktop, and ends the explorer.exe that owns it, a second after the last thread
// attached to it has gone. The next program that needs a window then starts a new desktop
// process, which takes that program's standard error with it and keeps it open: a test runner
// (or a conformance host relaying a child's output) that reads the program's output until its
// end then waits until its own time-out, though the program ended long before. While this
// program's thread stays attached, the desktop stays, and its process holds no test's output.
#include <windows.h>

int wmain()
{
    // The first call of user32 attaches this thread to the desktop, or starts one.
    if (GetDesktopWindow() == nullptr)
    {
        return 1;
    }
    Sleep(INFINITE);
    return 0;
}
