// The demo's browser: registered as the system's browser in the demo's private prefix, it writes
// the command line and arguments it was started with to the file PAGEBRIDGE_DEMO_BROWSER_LOG names
// (a program started through the shell has no console of the host's to print to), then tells the
// reference host it is done.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

int wmain()
{
    wchar_t logPath[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"PAGEBRIDGE_DEMO_BROWSER_LOG", logPath, MAX_PATH) == 0)
    {
        return 2;
    }
    if (FILE* log = _wfopen(logPath, L"w"))
    {
        int count = 0;
        wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
        std::fprintf(log, "  demo browser: started as %ls\n", GetCommandLineW());
        for (int i = 1; i < count; ++i)
        {
            std::fprintf(log, "  demo browser: argument %d: %ls\n", i, arguments[i]);
        }
        LocalFree(arguments);
        std::fclose(log);
    }
    if (const HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"pagebridge-demo-browser-done"))
    {
        SetEvent(done);
        CloseHandle(done);
    }
    return 0;
}
