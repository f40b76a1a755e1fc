// The reference host as a long-running host whose log is watched: it initialises the log with
// watching on and writes a line every 100 milliseconds, each naming the level the log runs at, for
// a bounded time. Tools that change the settings see their effect in the next line.
#pragma once

#include <windows.h>

#include <string>

namespace refhost
{

struct ServeOptions
{
    long seconds = -1;  // -1: not serving
    std::wstring key = L"Software\\pagebridge\\ReferenceHost";
    std::wstring file = L"reference_host.log";
};

// Returns the process's exit code.
int ServeLog(HMODULE library, const ServeOptions& options);

}  // namespace refhost
