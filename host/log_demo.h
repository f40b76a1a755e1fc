// The reference host's use of the plug-in's log: settings written first as the command line
// asks, lines from several threads, then the log file and its archives printed.
#pragma once

#include <windows.h>

#include "pagebridge/log.h"

namespace refhost
{

// Values to write to the log settings before the log starts; -1 leaves a value as it is. The
// defaults make the demo's lines cross a one-megabyte limit once, into a numbered archive.
struct LogOptions
{
    long level = pagebridge::LogLevel::kMessages;
    long mode = pagebridge::LogMode::kFile;
    long sizeMb = 1;
    long rotate = 2;
};

void RunLogDemo(HMODULE library, const LogOptions& options);

}  // namespace refhost
