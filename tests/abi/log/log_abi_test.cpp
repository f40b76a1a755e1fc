// The log's conformance host: loads pagebridge.dll, takes the process logger from its exports,
// configures it through a registry key and a folder of its own and reads the files it writes.
//
// The logger is called through LogSlots, a mirror of LogInterface that knows only the slots every
// caller relies on. There is one logger per process and Init works once, so the cases run in
// order on one logger: the exports, Init, the fixed slots, a reopening, eight writers across
// rotations, and at the end the last release, after which the key and the folder are removed.
// Unloading the library, with its watch running, is tried last, each way in a process of its own
// (this program started again with --unload), whose hang or crash ends that process only.
//
// The cases live in the files for what they test; the table below gives the order they run in.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "abi_check.h"
#include "abi_host.h"
#include "cases.h"
#include "harness.h"
#include "session.h"

using namespace pagebridge;
using namespace logabi;

namespace
{

const abitest::Case kCases[] = {
    {"TheExportsHandOutOneSharedLogger", abihost::Guarded<TheExportsHandOutOneSharedLogger>},
    {"InitRefusesEmptyArguments", abihost::Guarded<InitRefusesEmptyArguments>},
    {"InitAppliesTheSettingsWrittenBeforeIt", abihost::Guarded<InitAppliesTheSettingsWrittenBeforeIt>},
    {"TheFixedSlotsWriteWhatTheySay", abihost::Guarded<TheFixedSlotsWriteWhatTheySay>},
    {"ApplySettingsReopensTheFileWhenTheLevelChanges",
     abihost::Guarded<ApplySettingsReopensTheFileWhenTheLevelChanges>},
    {"ASecondInstanceWritesAndArchivesAFileOfItsOwn",
     abihost::Guarded<ASecondInstanceWritesAndArchivesAFileOfItsOwn>},
    {"EightWritersLoseAndTearNothingAcrossRotations",
     abihost::Guarded<EightWritersLoseAndTearNothingAcrossRotations>},
    {"EnableTemporaryLoggingWritesTheSettingsKey",
     abihost::Guarded<EnableTemporaryLoggingWritesTheSettingsKey>},
    {"TheLastReleaseEndsTheLogger", abihost::Guarded<TheLastReleaseEndsTheLogger>},
    {"UnloadingWithTheWatchRunningNeitherHangsNorCrashes",
     abihost::Guarded<UnloadingWithTheWatchRunningNeitherHangsNorCrashes>},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], kUnloadSwitch) == 0)
    {
        return RunUnloadChild(argv[2], argv[3], argv[4]);
    }
    if (argc == 4 && std::strcmp(argv[1], kSecondSwitch) == 0)
    {
        return RunSecondInstance(argv[2], argv[3]);
    }
    children = CreateJobObjectW(nullptr, nullptr);
    if (children != nullptr)
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(children, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    library = LoadLibraryW(L"pagebridge.dll");
    getLogger = abihost::FindExport<GetLoggerFunction>(library, kGetLoggerName);
    releaseLogger = abihost::FindExport<ReleaseLoggerFunction>(library, kReleaseLoggerName);
    if (!ABI_CHECK(library != nullptr) || !ABI_CHECK(getLogger != nullptr) ||
        !ABI_CHECK(releaseLogger != nullptr))
    {
        std::printf("%ld passed, %ld failed\n", abitest::tally.passed, abitest::tally.failed);
        return 1;
    }
    const int result = abitest::RunCases(kCases, 100000);
    // After a failed case the last one may not have run: nothing of the run stays behind.
    session.End();
    return result;
}
