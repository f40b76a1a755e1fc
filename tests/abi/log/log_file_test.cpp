// The log file: reopened with an archive when the level changes, and, for a second instance
// of the host with the same key and file name, a file and archives of that instance's own.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "abi_check.h"
#include "abi_host.h"
#include "cases.h"
#include "harness.h"
#include "log_slots.h"
#include "pagebridge/pagebridge.h"
#include "session.h"

using namespace pagebridge;

namespace logabi
{

namespace
{

// A second instance of the host: this program started again with --second, with the same key and
// file name while this process keeps the log open. It writes a file of its own, keeps it through
// a reload that changes nothing, and archives that file, not the first instance's.
constexpr DWORD kSecondLimit = 30000;

std::wstring PathOf(LogInterface* log)
{
    wchar_t path[MAX_PATH] = {};
    return log->GetLogPath(path, MAX_PATH) == S_OK ? std::wstring(path) : std::wstring();
}

}  // namespace

void ApplySettingsReopensTheFileWhenTheLevelChanges()
{
    if (!ABI_CHECK(session.initialised) || !ABI_CHECK(!session.header.empty()))
    {
        return;
    }
    LogSlots* const log = SlotsOf(session.logger);
    ABI_CHECK_EQ(log->LogFormat(L"before the level changes"), S_OK);

    // Nothing changed: the file stays as it is.
    ABI_CHECK(log->ApplySettings() != 0);
    ABI_CHECK(session.place.Archives().empty());
    const std::string before = ReadBytes(session.place.LogPath());

    // A new level reopens: the old file is archived with the closing text, the new one starts
    // with the same header.
    ABI_CHECK(session.place.SetDword(L"Level", 5));
    ABI_CHECK(log->ApplySettings() != 0);
    ABI_CHECK_EQ(log->GetLevel(), 5);
    const auto archives = session.place.Archives();
    if (!ABI_CHECK_EQ(archives.size(), 1u))
    {
        return;
    }
    const std::string archived = ReadBytes(archives[0].second);
    ABI_CHECK(StartsWith(archived, before));
    session.closing = archived.size() > before.size() ? archived.substr(before.size()) : std::string();
    ABI_CHECK(!session.closing.empty() && EndsWith(session.closing, "\r\n"));
    ABI_CHECK(ReadBytes(session.place.LogPath()) == session.header);
}

int RunSecondInstance(const char* key, const char* folder)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    session.place.keyPath = Widened(key);
    session.place.logFolder = Widened(folder);
    library = LoadLibraryW(L"pagebridge.dll");
    getLogger = abihost::FindExport<GetLoggerFunction>(library, kGetLoggerName);
    releaseLogger = abihost::FindExport<ReleaseLoggerFunction>(library, kReleaseLoggerName);
    LogInterface* log = nullptr;
    if (ABI_CHECK(getLogger != nullptr && releaseLogger != nullptr) && ABI_CHECK_EQ(getLogger(&log), S_OK) &&
        ABI_CHECK_EQ(
            log->Init(kLogName, HKEY_CURRENT_USER, session.place.keyPath.c_str(), FALSE, library, FALSE),
            S_OK))
    {
        wchar_t own[64];
        _snwprintf(own, 64, L"\\abi-%lu", GetCurrentProcessId());
        own[63] = L'\0';
        const std::wstring ownPath = session.place.logFolder + own + L".log";
        const std::wstring ownArchive = session.place.logFolder + own + L"-1.bak";
        ABI_CHECK(PathOf(log) == ownPath);
        ABI_CHECK(SlotsOf(log)->ApplySettings() != 0);
        ABI_CHECK(PathOf(log) == ownPath);
        // A megabyte and a little more: the limit archives this instance's own file.
        const std::wstring padding(100, L's');
        for (int i = 0; i < 11000 && GetFileAttributesW(ownArchive.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        {
            SlotsOf(log)->LogFormat(L"second %d %ls", i, padding.c_str());
        }
        ABI_CHECK(GetFileAttributesW(ownArchive.c_str()) != INVALID_FILE_ATTRIBUTES);
        ABI_CHECK(PathOf(log) == ownPath);
        ABI_CHECK_EQ(releaseLogger(log), S_OK);
        DeleteFileW(ownArchive.c_str());
        DeleteFileW(ownPath.c_str());
    }
    std::printf("  second instance: %ld passed, %ld failed\n", abitest::tally.passed, abitest::tally.failed);
    std::fflush(stdout);
    return abitest::tally.failed == 0 && abitest::tally.passed > 0 ? kChildPassed : 1;
}

void ASecondInstanceWritesAndArchivesAFileOfItsOwn()
{
    if (!ABI_CHECK(session.initialised))
    {
        return;
    }
    const std::string before = ReadBytes(session.place.LogPath());
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + Widened(kSecondSwitch) + L" \"" +
                           session.place.keyPath + L"\" \"" + session.place.logFolder + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!ABI_CHECK(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                  nullptr, &startup, &started)))
    {
        return;
    }
    if (children != nullptr)
    {
        AssignProcessToJobObject(children, started.hProcess);
    }
    ResumeThread(started.hThread);
    const bool ended = WaitForSingleObject(started.hProcess, kSecondLimit) == WAIT_OBJECT_0;
    if (!ended)
    {
        TerminateProcess(started.hProcess, 3);
        WaitForSingleObject(started.hProcess, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    ABI_CHECK(ended);
    ABI_CHECK_EQ(code, static_cast<DWORD>(kChildPassed));
    // Nothing of the second instance reached this instance's file, and nothing of it is left.
    const std::string after = ReadBytes(session.place.LogPath());
    ABI_CHECK(StartsWith(after, before) && after.find("second ") == std::string::npos);
    wchar_t own[64];
    _snwprintf(own, 64, L"\\abi-%lu*", started.dwProcessId);
    own[63] = L'\0';
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((session.place.logFolder + own).c_str(), &found);
    ABI_CHECK(find == INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE)
    {
        FindClose(find);
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

}  // namespace logabi
