// hub_abi_test.exe: the event hub's conformance host. It loads pagebridge.dll and calls the hub
// by slot through the slot tables of hub_abi_support.h, and loads abi_provider.dll, whose
// providers carry an EventSource of their own that journals what the hub calls on it. Checked:
// the exports and the hub's count, every slot of the hub with its arguments, what each slot calls
// on a provider's EventSource and what real windows receive, the counts every holder keeps on
// listeners and providers, adoption of waiting subscriptions by the provider module, the failure
// results, and a run of eight threads at once.
//
// Each case runs in a process of its own (see RunInChild), so each meets a fresh hub; within a
// case the hub lives on, so every table row uses ids of its own.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "abi_check.h"
#include "abi_host.h"
#include "cases.h"
#include "harness.h"

using namespace hubabi;
using abihost::BesideHost;
using abihost::FindExport;

namespace
{

constexpr abitest::Case cases[] = {
    {"ExportsHandOutOneLiveCountedHub", ExportsHandOutOneLiveCountedHub},
    {"WaitingSubscriptionsMoveToTheProviderModuleInOrder",
     WaitingSubscriptionsMoveToTheProviderModuleInOrder},
    {"RegistrySlotsAnswerWithTheProvidersOwnInterface", RegistrySlotsAnswerWithTheProvidersOwnInterface},
    {"FailuresGiveTheirResultsAndWriteNothing", FailuresGiveTheirResultsAndWriteNothing},
    {"SubscriptionSlotsReachTheProvidersEventSource", SubscriptionSlotsReachTheProvidersEventSource},
    {"DeliverySlotsCallTheirEventSourceOperationsAndReachTheWindows",
     DeliverySlotsCallTheirEventSourceOperationsAndReachTheWindows},
    {"SourceResultsArePassedOnOrIgnored", SourceResultsArePassedOnOrIgnored},
    {"RefusedAdoptionStillMovesTheWaitingSubscriptions", RefusedAdoptionStillMovesTheWaitingSubscriptions},
    {"WaitingSubscriptionsAreDroppedWithoutAnEventSource",
     WaitingSubscriptionsAreDroppedWithoutAnEventSource},
    {"EightThreadsOnTheExportsLeaveEveryCountBalanced", EightThreadsOnTheExportsLeaveEveryCountBalanced},
    {"UnloadingFreesTheHub", UnloadingFreesTheHub},
};

// ---- Each case runs in a process of its own: the host started again with the case's name. A
// crash or a hang inside the DLL then costs that case instead of the run, and every case meets
// a hub of its own. The parent relays the child's lines and adds the child's tally to its own.

constexpr char kCaseSwitch[] = "--case";
constexpr DWORD kCaseLimit = 30000;

// Ends the children with the host, also when the watchdog ends it.
HANDLE children = nullptr;

// Reads "P passed, F failed", the line a tally ends with.
bool ParseTally(const std::string& line, long& passed, long& failed)
{
    const char* const text = line.c_str();
    char* end = nullptr;
    passed = std::strtol(text, &end, 10);
    const std::string middle = " passed, ";
    if (end == text || std::string(end).compare(0, middle.size(), middle) != 0)
    {
        return false;
    }
    const char* const second = end + middle.size();
    failed = std::strtol(second, &end, 10);
    return end != second && std::string(end).compare(0, 7, " failed") == 0;
}

struct Relay
{
    HANDLE pipe;
    long passed;
    long failed;
    bool summarised;
};

DWORD WINAPI RelayOutput(void* parameter)
{
    Relay& relay = *static_cast<Relay*>(parameter);
    std::string pending;
    char buffer[512];
    DWORD read = 0;
    for (;;)
    {
        const bool more = ReadFile(relay.pipe, buffer, sizeof buffer, &read, nullptr) && read > 0;
        if (more)
        {
            pending.append(buffer, read);
        }
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos || (!more && !pending.empty()))
        {
            const size_t length = end == std::string::npos ? pending.size() : end + 1;
            const std::string line = pending.substr(0, length);
            pending.erase(0, length);
            long passed = 0;
            long failed = 0;
            if (ParseTally(line, passed, failed))
            {
                relay.passed = passed;
                relay.failed = failed;
                relay.summarised = true;
            }
            else
            {
                std::fputs(line.c_str(), stdout);
                std::fflush(stdout);
            }
        }
        if (!more)
        {
            return 0;
        }
    }
}

void RunInChild(const char* name)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --case ";
    for (const char* c = name; *c != '\0'; ++c)
    {
        command += static_cast<wchar_t>(*c);
    }
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!ABI_CHECK(CreatePipe(&readEnd, &writeEnd, &inherited, 0)))
    {
        return;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // The child's errors go nowhere: a desktop process that Wine starts for the child's first
    // window takes the child's standard error along and keeps it open, and on the relay's pipe it
    // would hold the relay's end of file back long after the child ended.
    const HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                       OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = nowhere != INVALID_HANDLE_VALUE ? nowhere : writeEnd;
    PROCESS_INFORMATION child = {};
    const BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                        nullptr, nullptr, &startup, &child);
    CloseHandle(writeEnd);
    if (nowhere != INVALID_HANDLE_VALUE)
    {
        CloseHandle(nowhere);
    }
    if (!ABI_CHECK(created))
    {
        CloseHandle(readEnd);
        return;
    }
    if (children != nullptr)
    {
        AssignProcessToJobObject(children, child.hProcess);
    }
    ResumeThread(child.hThread);
    Relay relay = {readEnd, 0, 0, false};
    const HANDLE reader = CreateThread(nullptr, 0, RelayOutput, &relay, 0, nullptr);
    const DWORD ended = WaitForSingleObject(child.hProcess, kCaseLimit);
    if (ended != WAIT_OBJECT_0)
    {
        TerminateProcess(child.hProcess, 3);
        WaitForSingleObject(child.hProcess, kTimeout);
    }
    if (reader != nullptr)
    {
        WaitForSingleObject(reader, kTimeout);
        CloseHandle(reader);
    }
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseHandle(readEnd);

    InterlockedExchangeAdd(&abitest::tally.passed, relay.passed);
    InterlockedExchangeAdd(&abitest::tally.failed, relay.failed);
    if (!ABI_CHECK(ended == WAIT_OBJECT_0))
    {
        std::printf("         the case did not end within %lu ms: a hang\n",
                    static_cast<unsigned long>(kCaseLimit));
    }
    else if (!ABI_CHECK(relay.summarised))
    {
        std::printf("         the case did not run to its end: its process ended with 0x%08lX\n",
                    static_cast<unsigned long>(code));
    }
    std::fflush(stdout);
}

template <size_t N>
struct CaseTable
{
    abitest::Case entries[N];
};

template <size_t I>
void InChild()
{
    RunInChild(cases[I].name);
}

template <size_t... I>
constexpr CaseTable<sizeof...(I)> InChildren(std::index_sequence<I...>)
{
    return {{{cases[I].name, &InChild<I>}...}};
}

constexpr auto isolated = InChildren(std::make_index_sequence<sizeof cases / sizeof cases[0]>());

// Says where a child crashed before its process ends with the exception's code.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<const wchar_t*>(record.ExceptionAddress), &module);
    wchar_t path[MAX_PATH] = L"an unknown module";
    if (module != nullptr)
    {
        GetModuleFileNameW(module, path, MAX_PATH);
    }
    const wchar_t* file = path;
    for (const wchar_t* c = path; *c != L'\0'; ++c)
    {
        file = *c == L'\\' || *c == L'/' ? c + 1 : file;
    }
    std::printf("  the case crashed: exception 0x%08lX at %ls+0x%lX%s%s%s\n",
                static_cast<unsigned long>(record.ExceptionCode), file,
                static_cast<unsigned long>(static_cast<const char*>(record.ExceptionAddress) -
                                           reinterpret_cast<const char*>(module)),
                currentRow != nullptr ? ", in row \"" : "", currentRow != nullptr ? currentRow : "",
                currentRow != nullptr ? "\"" : "");
    std::fflush(stdout);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The child: runs one case and closes with its own tally, which the parent takes over.
int RunOneCase(const char* name)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    for (const abitest::Case& entry : cases)
    {
        if (std::string(entry.name) == name)
        {
            entry.run();
            std::printf("%ld passed, %ld failed\n", abitest::tally.passed, abitest::tally.failed);
            std::fflush(stdout);
            return abitest::tally.failed == 0 ? 0 : 1;
        }
    }
    std::printf("  FAILED: no case %s\n", name);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    library = LoadLibraryW(BesideHost(L"pagebridge.dll").c_str());
    acquireHub = FindExport<pagebridge::AcquireEventHubFunction>(library, pagebridge::kAcquireEventHubName);
    releaseHub = FindExport<pagebridge::ReleaseEventHubFunction>(library, pagebridge::kReleaseEventHubName);
    if (library == nullptr || acquireHub == nullptr || releaseHub == nullptr)
    {
        std::printf("  FAILED: pagebridge.dll did not load with %s and %s (error %lu)\n0 passed, 1 failed\n",
                    pagebridge::kAcquireEventHubName, pagebridge::kReleaseEventHubName, GetLastError());
        return 1;
    }
    if (argc == 3 && std::string(argv[1]) == kCaseSwitch)
    {
        return RunOneCase(argv[2]);
    }
    children = CreateJobObjectW(nullptr, nullptr);
    if (children != nullptr)
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(children, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return abitest::RunCases(isolated.entries, 110000);
}
