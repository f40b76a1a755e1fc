// LogTestAccess: what the tests reach inside a logger and its parts, and nothing else does: the
// clock, the file's writer and the seams that hold threads at chosen points, and a look at the
// state the SDK's slots do not show. Not part of the logger's face.
#pragma once

#include <windows.h>

#include "log/group_commit.h"
#include "log/log_clock.h"
#include "log/log_file.h"
#include "log/log_seams.h"
#include "log/log_settings.h"
#include "log/logger.h"
#include "log/settings_watch.h"

namespace pagebridge
{

class LogTestAccess
{
public:
    // A clock of a test's takes every level test to the exact one, in its seconds.
    static void SetClock(Logger& logger, LogClock clock) { logger.store.SetClock(clock); }
    // The uptime (SystemUptime) before which the level is not looked at again.
    static ULONGLONG LevelCheckDue(const Logger& logger) { return logger.store.LevelCheckDue(); }
    // Stands in for the system's WriteFile, to see what a short or failed write does.
    static void SetFileWriter(Logger& logger, LogFileWriter writer) { logger.file.fileWriter = writer; }
    // Holds threads of the group commit and of a reopening at the points LogSeams names.
    static void SetSeams(Logger& logger, LogSeams* seams)
    {
        logger.file.seams.store(seams, std::memory_order_release);
        SetSeams(logger.file.commit, seams);
    }
    static void SetSeams(GroupCommit& commit, LogSeams* seams)
    {
        commit.seams.store(seams, std::memory_order_release);
    }
    static const LogSettings& Settings(const Logger& logger) { return logger.settings; }
    static bool IsInitialised(const Logger& logger)
    {
        return logger.initialised.load(std::memory_order_acquire);
    }
    // The write-back of the last load, as an apply that opened the file makes it.
    static void SaveSettings(Logger& logger) { logger.store.WriteBack(logger.settings); }
    static SettingsWatch& Watch(Logger& logger) { return logger.watch; }
};

}  // namespace pagebridge
