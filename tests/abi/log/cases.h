// The log host's cases, each defined in the file for what it tests, and the steps of the child
// processes some of them start; log_abi_test.cpp lists the cases in the order they run, on one
// logger.
#pragma once

namespace logabi
{

// exports_test.cpp: the first and the last case.
void TheExportsHandOutOneSharedLogger();
void TheLastReleaseEndsTheLogger();

// settings_test.cpp
void InitRefusesEmptyArguments();
void InitAppliesTheSettingsWrittenBeforeIt();
void EnableTemporaryLoggingWritesTheSettingsKey();

// line_format_test.cpp
void TheFixedSlotsWriteWhatTheySay();

// log_file_test.cpp, with the second instance the host starts as a child process.
void ApplySettingsReopensTheFileWhenTheLevelChanges();
void ASecondInstanceWritesAndArchivesAFileOfItsOwn();
inline constexpr char kSecondSwitch[] = "--second";
int RunSecondInstance(const char* key, const char* folder);

// concurrency_test.cpp
void EightWritersLoseAndTearNothingAcrossRotations();

// unloading_test.cpp, with the child process each way of unloading runs in.
void UnloadingWithTheWatchRunningNeitherHangsNorCrashes();
inline constexpr char kUnloadSwitch[] = "--unload";
int RunUnloadChild(const char* index, const char* event, const char* token);

}  // namespace logabi
