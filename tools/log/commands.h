// What each command of pagebridge-log does; command_table.cpp says how each is called.
#pragma once

#include "command_line.h"
#include "exit_code.h"

namespace pagebridge::logtool
{

ExitCode RunShow(const CommandLine& line);
ExitCode RunSet(const CommandLine& line);
ExitCode RunReset(const CommandLine& line);
ExitCode RunTemporary(const CommandLine& line);
ExitCode RunPath(const CommandLine& line);
ExitCode RunTail(const CommandLine& line);

}  // namespace pagebridge::logtool
