// The commands of pagebridge-log: each one's name, options, help text and what runs it. The table
// is the one place that says what the program offers; main only looks a command up in it.
#pragma once

#include <vector>

#include "command_line.h"
#include "exit_code.h"

namespace pagebridge::logtool
{

struct Command
{
    const wchar_t* name;
    const char* synopsis;  // the overview's line: the command and its arguments,
    const char* summary;   // and what it does
    const char* help;      // the whole of `pagebridge-log NAME --help`
    std::vector<const wchar_t*> options;
    ExitCode (*run)(const CommandLine&);
};

const std::vector<Command>& Commands();
// Null for a name the table does not hold.
const Command* FindCommand(const std::wstring& name);
// The overview: every command's synopsis, the options they share, the exit codes.
void PrintOverview();

}  // namespace pagebridge::logtool
