// A stand-in browser for the command tests: writes the program and each argument it was started
// with, one per line in UTF-16, to the file named by PAGEBRIDGE_BROWSER_LOG, then sets the event
// named by PAGEBRIDGE_BROWSER_EVENT.
#include <windows.h>

#include <shellapi.h>

#include <string>

int wmain()
{
    wchar_t logPath[MAX_PATH] = {};
    wchar_t eventName[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"PAGEBRIDGE_BROWSER_LOG", logPath, MAX_PATH) == 0 ||
        GetEnvironmentVariableW(L"PAGEBRIDGE_BROWSER_EVENT", eventName, MAX_PATH) == 0)
    {
        return 2;
    }
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring lines;
    for (int i = 0; i < count; ++i)
    {
        lines += arguments[i];
        lines += L'\n';
    }
    LocalFree(arguments);

    const HANDLE file =
        CreateFileW(logPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return 1;
    }
    DWORD written = 0;
    WriteFile(file, lines.data(), static_cast<DWORD>(lines.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);

    if (const HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName))
    {
        SetEvent(done);
        CloseHandle(done);
    }
    return 0;
}
