// LogLocation: where a host's log file lies, by the log's own path rules, for a tool in another
// process: the file the settings name (the Folder setting, or the host's folder, and the file
// name), the files a second instance (name-PID) and the per-user folder fallback would write, and
// the archives of each. The file's name is the host's choice (Init's argument), so it is told:
// --file, or --host's name with .log in place of its extension.
//
// Value type, built once per command; reads the file system when asked, never writes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pagebridge::logtool
{

struct LogFileEntry
{
    std::wstring path;
    uint64_t size = 0;
    FILETIME written = {};
};

class LogLocation
{
public:
    // folder: the Folder setting, empty when there is none; host: the host executable's path,
    // empty for the current directory; file: the file name, empty to take it from host.
    LogLocation(const std::wstring& folder, const std::wstring& host, const std::wstring& file);

    // False when neither a file name nor a host was given.
    bool Known() const { return !name.empty(); }
    const std::wstring& Name() const { return name; }
    // The file the settings name.
    const std::wstring& Configured() const { return configured; }
    // Every existing file of this log that the log writes: the configured one, its name-PID
    // variants, and the same names in the per-user folder; the most recently written first.
    std::vector<LogFileEntry> Current() const;
    // The existing archives of path (the log's archive names for it, numbered or not).
    std::vector<LogFileEntry> Archives(const std::wstring& path) const;
    // The file the log writes now: the most recently written of Current, else Configured.
    std::wstring Active() const;

private:
    std::wstring name;
    std::wstring configured;
    std::wstring dataFallback;  // the file in the per-user fallback folder, when the system has one
};

}  // namespace pagebridge::logtool
