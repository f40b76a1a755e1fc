// Unloading the library with the log's watch running, each way in a child process of its own,
// whose hang or crash ends that process only.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>

#include "abi_check.h"
#include "abi_host.h"
#include "cases.h"
#include "harness.h"
#include "log_place.h"
#include "owned_handle.h"
#include "pagebridge/pagebridge.h"
#include "session.h"

using namespace pagebridge;

namespace logabi
{

namespace
{

// Unloading with the watch running, each way in a child process. The child takes the logger,
// starts its watch with Init and makes the library log through LogMessage (a release of the hub
// past zero is refused and said so), which gives LogMessage a count of its own; then it unloads
// the library or ends the process the scenario's way. It sets its parent's event just before its
// last step, the end of the process, and exits with kChildPassed when every check passed.

enum class Unloading
{
    ReleaseThenFreeLibrary,  // the host did everything right: the library goes
    ReleaseThenInitAgain,    // a host that comes back after its release gets its watch back
    FreeLibraryOnly,         // the host forgot ReleaseLogger: the watch keeps the library loaded
    ReturnFromMain,          // the process ends with the watch running
    ExitProcess,
};

struct UnloadScenario
{
    const char* name;
    Unloading way;
};

const UnloadScenario kUnloadScenarios[] = {
    {"ReleaseLogger, then FreeLibrary", Unloading::ReleaseThenFreeLibrary},
    {"ReleaseLogger, GetLogger and Init again, a change of the settings, then FreeLibrary",
     Unloading::ReleaseThenInitAgain},
    {"FreeLibrary without ReleaseLogger, then a change of the settings", Unloading::FreeLibraryOnly},
    {"return from main with the watch running", Unloading::ReturnFromMain},
    {"ExitProcess with the watch running", Unloading::ExitProcess},
};

constexpr DWORD kChildLimit = 10000;  // a child that takes longer has hung
constexpr ULONGLONG kPromptFree = 1000;
constexpr ULONGLONG kPromptExit = 2000;  // from the child's last step to the end of its process

// Waits, bounded, for what only the library's own thread can bring about.
template <class Condition>
bool Eventually(Condition condition)
{
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (!condition())
    {
        if (GetTickCount64() >= deadline)
        {
            return false;
        }
        Sleep(50);
    }
    return true;
}

constexpr wchar_t kDllName[] = L"pagebridge.dll";

// The watch applies a new level by reopening the file with an archive. Rewriting the same value
// would not count as a change, so the level alternates until the archive is there.
bool TheWatchAppliesALevelChange()
{
    const std::wstring archive = session.place.logFolder + L"\\abi.bak";
    DWORD level = LogLevel::kMessages;
    return Eventually([&] {
        level =
            level == LogLevel::kFlushEveryLine ? LogLevel::kFlushEveryLine + 1 : LogLevel::kFlushEveryLine;
        session.place.SetDword(kLevelValue, level);
        return GetFileAttributesW(archive.c_str()) != INVALID_FILE_ATTRIBUTES;
    });
}

// Every count given back: FreeLibrary unloads at once, and the logger went with the library and
// closed its file.
void FreeLibraryUnloads()
{
    const ULONGLONG before = GetTickCount64();
    ABI_CHECK(FreeLibrary(library));
    ABI_CHECK(GetTickCount64() - before < kPromptFree);
    ABI_CHECK(GetModuleHandleW(kDllName) == nullptr);
    ABI_CHECK(session.place.Remove());
}

void RunUnloadScenario(const UnloadScenario& scenario)
{
    library = LoadLibraryW(kDllName);
    getLogger = abihost::FindExport<GetLoggerFunction>(library, kGetLoggerName);
    releaseLogger = abihost::FindExport<ReleaseLoggerFunction>(library, kReleaseLoggerName);
    const auto acquireHub = abihost::FindExport<AcquireEventHubFunction>(library, kAcquireEventHubName);
    const auto releaseHub = abihost::FindExport<ReleaseEventHubFunction>(library, kReleaseEventHubName);
    if (!ABI_CHECK(library != nullptr && getLogger != nullptr && releaseLogger != nullptr &&
                   acquireHub != nullptr && releaseHub != nullptr) ||
        !ABI_CHECK_EQ(getLogger(&session.logger), S_OK))
    {
        return;
    }
    ABI_CHECK(session.place.SetDword(kLevelValue, LogLevel::kMessages));
    ABI_CHECK(session.place.SetDword(kModeValue, LogMode::kFile));
    ABI_CHECK(session.place.SetDword(kRotationValue, 1));
    ABI_CHECK(session.place.SetString(kFolderValue, session.place.logFolder));
    if (!ABI_CHECK_EQ(session.logger->Init(kLogName, HKEY_CURRENT_USER, session.place.keyPath.c_str(), TRUE,
                                           library, FALSE),
                      S_OK))
    {
        return;
    }
    pagebridge::EventHub* hub = nullptr;
    ABI_CHECK_EQ(acquireHub(&hub), S_OK);
    ABI_CHECK_EQ(releaseHub(hub), S_OK);
    ABI_CHECK_EQ(releaseHub(hub), E_FAIL);
    ABI_CHECK(ReadBytes(session.place.LogPath()).find("a release of the hub was refused") !=
              std::string::npos);

    const ULONGLONG before = GetTickCount64();
    switch (scenario.way)
    {
        case Unloading::ReleaseThenFreeLibrary:
            ABI_CHECK_EQ(releaseLogger(session.logger), S_OK);
            FreeLibraryUnloads();
            break;
        case Unloading::ReleaseThenInitAgain: {
            ABI_CHECK_EQ(releaseLogger(session.logger), S_OK);
            session.logger = nullptr;
            // LogMessage's count kept the logger, initialised, but its watch stopped with the
            // release: the new Init starts it again.
            if (ABI_CHECK_EQ(getLogger(&session.logger), S_OK) &&
                ABI_CHECK_EQ(session.logger->Init(kLogName, HKEY_CURRENT_USER, session.place.keyPath.c_str(),
                                                  TRUE, library, FALSE),
                             S_OK))
            {
                ABI_CHECK(TheWatchAppliesALevelChange());
                ABI_CHECK_EQ(releaseLogger(session.logger), S_OK);
            }
            FreeLibraryUnloads();
            break;
        }
        case Unloading::FreeLibraryOnly: {
            ABI_CHECK(FreeLibrary(library));
            ABI_CHECK(GetTickCount64() - before < kPromptFree);
            ABI_CHECK(GetModuleHandleW(kDllName) != nullptr);
            // Library code that still runs after FreeLibrary.
            ABI_CHECK(TheWatchAppliesALevelChange());
            break;
        }
        case Unloading::ReturnFromMain:
        case Unloading::ExitProcess:
            break;
    }
    session.logger = nullptr;
    library = nullptr;
}

// Copies what a child writes to this host's output.
DWORD WINAPI RelayChild(void* pipe)
{
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
    {
        std::fwrite(buffer, 1, read, stdout);
        std::fflush(stdout);
    }
    return 0;
}

void RunUnloadInChild(size_t index)
{
    const std::wstring token = UniqueName();
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    const OwnedHandle lastStep(CreateEventW(&inherited, TRUE, FALSE, nullptr));
    OwnedHandle readEnd;
    OwnedHandle writeEnd;
    if (!ABI_CHECK(lastStep.Get() != nullptr) ||
        !ABI_CHECK(CreatePipe(readEnd.Put(), writeEnd.Put(), &inherited, 0)))
    {
        return;
    }
    SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t arguments[160];
    _snwprintf(arguments, 160, L" %ls %u %lu %ls", Widened(kUnloadSwitch).c_str(),
               static_cast<unsigned>(index),
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(lastStep.Get())), token.c_str());
    arguments[159] = L'\0';
    std::wstring command = L"\"" + std::wstring(self) + L"\"" + arguments;
    // The child's errors go nowhere: a desktop process that Wine starts for the child takes the
    // child's standard error along and keeps it open, and on the relay's pipe it would hold the
    // relay's end of file back long after the child ended.
    const HANDLE opened = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                      OPEN_EXISTING, 0, nullptr);
    const OwnedHandle nowhere(opened != INVALID_HANDLE_VALUE ? opened : nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd.Get();
    startup.hStdError = nowhere.Get() != nullptr ? nowhere.Get() : writeEnd.Get();
    PROCESS_INFORMATION started = {};
    const BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                        nullptr, nullptr, &startup, &started);
    // Only the child writes now, so the relay sees the end of the pipe when the child is gone.
    writeEnd.Reset();
    if (ABI_CHECK(created))
    {
        const OwnedHandle process(started.hProcess);
        const OwnedHandle thread(started.hThread);
        if (children != nullptr)
        {
            AssignProcessToJobObject(children, process.Get());
        }
        ResumeThread(thread.Get());
        const OwnedHandle relay(CreateThread(nullptr, 0, RelayChild, readEnd.Get(), 0, nullptr));
        const bool stepped = WaitForSingleObject(lastStep.Get(), kChildLimit) == WAIT_OBJECT_0;
        const ULONGLONG lastStepAt = GetTickCount64();
        const bool ended = WaitForSingleObject(process.Get(), stepped ? kChildLimit : 0) == WAIT_OBJECT_0;
        const ULONGLONG endedAt = GetTickCount64();
        if (!ended)
        {
            TerminateProcess(process.Get(), 3);
            WaitForSingleObject(process.Get(), kChildLimit);
        }
        if (relay.Get() != nullptr)
        {
            WaitForSingleObject(relay.Get(), kChildLimit);
        }
        DWORD code = 0;
        GetExitCodeProcess(process.Get(), &code);
        ABI_CHECK(stepped);
        ABI_CHECK(ended);
        ABI_CHECK_EQ(code, static_cast<DWORD>(kChildPassed));
        if (stepped && ended)
        {
            ABI_CHECK(endedAt - lastStepAt < kPromptExit);
        }
    }
    ABI_CHECK(LogPlace::Named(token).Remove());
}

}  // namespace

// The child: runs its scenario, says so just before the end, then ends the scenario's way.
int RunUnloadChild(const char* index, const char* event, const char* token)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const size_t chosen = std::strtoul(index, nullptr, 10);
    const auto lastStep = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoul(event, nullptr, 10)));
    if (!ABI_CHECK(chosen < std::size(kUnloadScenarios)))
    {
        return 1;
    }
    const UnloadScenario& scenario = kUnloadScenarios[chosen];
    session.place = LogPlace::Named(Widened(token));
    // The key is created by the first setting written.
    if (ABI_CHECK(CreateDirectoryW(session.place.tempFolder.c_str(), nullptr)))
    {
        RunUnloadScenario(scenario);
    }
    std::printf("  child: %ld passed, %ld failed\n", abitest::tally.passed, abitest::tally.failed);
    std::fflush(stdout);
    const int code = abitest::tally.failed == 0 && abitest::tally.passed > 0 ? kChildPassed : 1;
    SetEvent(lastStep);
    if (scenario.way == Unloading::ExitProcess)
    {
        ExitProcess(static_cast<UINT>(code));
    }
    return code;
}

void UnloadingWithTheWatchRunningNeitherHangsNorCrashes()
{
    for (size_t i = 0; i < std::size(kUnloadScenarios); ++i)
    {
        std::printf("  case: %s\n", kUnloadScenarios[i].name);
        std::fflush(stdout);
        RunUnloadInChild(i);
    }
}

}  // namespace logabi
