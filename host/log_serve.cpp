/*
 * Takes the logger from the library, initialises it with the given file and key, and keeps writing
 * numbered lines until a deadline. The level is asked anew for each line, so a change shows in the
 * next one. A failed Init does not stop the loop; it only turns the exit code to 1 at the end.
 */
#include "log_serve.h"

#include <cstdio>

#include "pagebridge/pagebridge.h"

using namespace pagebridge;

namespace refhost
{

int ServeLog(HMODULE library, const ServeOptions& options)
{
    const auto getLogger = FindExport<GetLoggerFunction>(library, kGetLoggerName);
    const auto releaseLogger = FindExport<ReleaseLoggerFunction>(library, kReleaseLoggerName);
    LogInterface* log = nullptr;
    if (getLogger == nullptr || releaseLogger == nullptr || getLogger(&log) != S_OK)
    {
        std::printf("pagebridge.dll gives no logger\n");
        return 1;
    }
    const HRESULT initialised =
        log->Init(options.file.c_str(), HKEY_CURRENT_USER, options.key.c_str(), TRUE, library, FALSE);
    wchar_t path[MAX_PATH] = {};
    log->GetLogPath(path, MAX_PATH);
    std::printf("serving the log for %ld s: Init(\"%ls\", HKCU, \"%ls\", watch) 0x%08lx, file %ls\n",
                options.seconds, options.file.c_str(), options.key.c_str(),
                static_cast<unsigned long>(initialised), path);
    std::fflush(stdout);
    // Paced by the clock rather than counted, so a slow machine ends on time all the same.
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(options.seconds) * 1000;
    // Zero seconds writes no line; two seconds give about twenty.
    for (int line = 1; GetTickCount64() < end; ++line)
    {
        log->LogFormat(L"serve line %d, level %d", line, log->GetLevel());
        Sleep(100);
    }
    releaseLogger(log);
    std::printf("served\n");
    return initialised == S_OK ? 0 : 1;
}

}  // namespace refhost
