// path and tail: the file the log writes now, and following it.
#include <cstdio>

#include "commands.h"
#include "console.h"
#include "log/log_settings_store.h"
#include "log_location.h"
#include "settings_key.h"
#include "tail_follower.h"

namespace pagebridge::logtool
{
namespace
{

// The log's location for the settings of --key and the host of --host and --file.
ExitCode LocationFromLine(const CommandLine& line, LogLocation& location)
{
    SettingsKey key;
    if (const ExitCode code = SettingsKey::FromLine(line, key); code != ExitCode::kOk)
    {
        return code;
    }
    // Neither path nor tail takes a bare word. The message takes the command's name from the line,
    // since both commands come through here.
    if (!line.Words().empty())
    {
        return Refuse(ExitCode::kUsage, "%s takes no %s (pagebridge-log %s --help)",
                      Narrow(line.Command()).c_str(), Narrow(line.Words().front()).c_str(),
                      Narrow(line.Command()).c_str());
    }
    const std::wstring* host = line.Value(L"--host");
    const std::wstring* file = line.Value(L"--file");
    // One of the two is enough: --host C:\App\host.exe alone gives the name host.log, and --file
    // wins over that name when both are given.
    if (host == nullptr && file == nullptr)
    {
        return Refuse(ExitCode::kUsage, "the file's name is the host's: give --file NAME or --host EXE");
    }
    // Checked after the command line itself, so a malformed line is answered with kUsage before
    // the key's state matters.
    if (const ExitCode code = key.Require(KEY_QUERY_VALUE); code != ExitCode::kOk)
    {
        return code;
    }
    std::wstring folder;
    // A folder left empty counts as no Folder setting: LogLocation then takes the host's folder,
    // or the current directory without --host.
    LogSettingsStore(key.Root(), key.Path(), false).ReadFolder(folder);
    location = LogLocation(folder, host != nullptr ? *host : std::wstring(),
                           file != nullptr ? *file : std::wstring());
    return ExitCode::kOk;
}

// Set by Ctrl+C or Ctrl+Break, on the thread the system starts for it.
UniqueHandle stopFollowing;

// Runs beside the thread that is in Follow, so it does no more than signal the event. TRUE marks
// the control as handled; otherwise the system's default handler would end the process.
BOOL WINAPI StopOnControl(DWORD)
{
    SetEvent(stopFollowing.get());
    return TRUE;
}

}  // namespace

ExitCode RunPath(const CommandLine& line)
{
    // A placeholder with no name, as LogLocation has no default constructor; LocationFromLine
    // replaces it before it returns kOk.
    LogLocation location(L"", L"", L"");
    if (const ExitCode code = LocationFromLine(line, location); code != ExitCode::kOk)
    {
        return code;
    }
    // Prints a path even when no log file exists yet, since Active falls back to the configured
    // one.
    std::printf("%ls\n", location.Active().c_str());
    return ExitCode::kOk;
}

ExitCode RunTail(const CommandLine& line)
{
    size_t lines = 10;
    if (const std::wstring* count = line.Value(L"-n"))
    {
        lines = 0;
        // Nine digits at most, so the largest count, 999999999, fits a 32-bit size_t and the loop
        // below cannot overflow.
        const bool digits = !count->empty() && count->size() <= 9 &&
                            count->find_first_not_of(L"0123456789") == std::wstring::npos;
        if (!digits)
        {
            return Refuse(ExitCode::kUsage, "-n %s: a number of lines, 0 and up", Narrow(*count).c_str());
        }
        for (const wchar_t digit : *count)
        {
            lines = lines * 10 + static_cast<size_t>(digit - L'0');
        }
    }
    LogLocation location(L"", L"", L"");
    if (const ExitCode code = LocationFromLine(line, location); code != ExitCode::kOk)
    {
        return code;
    }
    const std::wstring path = location.Active();
    // The follower gets the raw output handle, which bypasses stdio's buffer; text still held
    // there would come out after the log's lines.
    std::fflush(stdout);
    TailFollower follower(path, GetStdHandle(STD_OUTPUT_HANDLE));
    const DWORD opened = follower.PrintLast(lines);
    const bool follow = line.Has(L"-f");
    // With -f a file that is not there yet is no failure; any other error ends the command either
    // way.
    if (opened != ERROR_SUCCESS &&
        !(follow && (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND)))
    {
        const ExitCode code = opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND
                                  ? ExitCode::kMissingKey
                              : opened == ERROR_ACCESS_DENIED ? ExitCode::kNoAccess
                                                              : ExitCode::kFailed;
        if (code == ExitCode::kMissingKey)
        {
            return Refuse(code, "no file %ls (pagebridge-log show lists the log's files)", path.c_str());
        }
        return Refuse(code, "cannot read %ls: error %lu", path.c_str(), static_cast<unsigned long>(opened));
    }
    if (!follow)
    {
        return ExitCode::kOk;
    }
    if (opened != ERROR_SUCCESS)
    {
        // On stderr, so that a redirected stdout holds none of it.
        std::fprintf(stderr, "pagebridge-log: %ls is not there yet; waiting for it\n", path.c_str());
        std::fflush(stderr);
    }
    // Created before the handler is registered, because StopOnControl signals it. Manual reset
    // keeps it signalled, so a Ctrl+C that comes before Follow starts waiting is not lost.
    stopFollowing.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SetConsoleCtrlHandler(StopOnControl, TRUE);
    follower.Follow(stopFollowing.get());
    return ExitCode::kOk;
}

}  // namespace pagebridge::logtool
