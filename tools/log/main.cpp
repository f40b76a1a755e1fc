// pagebridge-log: turns a host's log on, up and off, and follows it, without a registry editor.
// It reads and writes the settings through the log's own settings store, so what it shows and
// stores is exactly what pagebridge.dll reads.
#include <cstdio>

#include "command_table.h"
#include "console.h"

using namespace pagebridge::logtool;

int wmain(int argc, wchar_t** argv)
{
    const CommandLine line(argc, argv);
    if (line.Command().empty() || line.Command() == L"help")
    {
        const std::vector<std::wstring>& words = line.Words();
        const Command* asked = words.empty() ? nullptr : FindCommand(words.front());
        if (asked != nullptr)
        {
            std::fputs(asked->help, stdout);
            return static_cast<int>(ExitCode::kOk);
        }
        PrintOverview();
        // Asked for, the overview is an answer; given nothing, it says what was missing.
        const bool asking = line.WantsHelp() || line.Command() == L"help";
        return static_cast<int>(asking && words.empty() ? ExitCode::kOk : ExitCode::kUsage);
    }
    const Command* command = FindCommand(line.Command());
    if (command == nullptr)
    {
        return static_cast<int>(Refuse(ExitCode::kUsage,
                                       "unknown command %s (pagebridge-log --help lists them)",
                                       Narrow(line.Command()).c_str()));
    }
    if (line.WantsHelp())
    {
        std::fputs(command->help, stdout);
        return static_cast<int>(ExitCode::kOk);
    }
    const std::string problem = line.Problem(command->options);
    if (!problem.empty())
    {
        return static_cast<int>(Refuse(ExitCode::kUsage, "%s (pagebridge-log %s --help)", problem.c_str(),
                                       Narrow(line.Command()).c_str()));
    }
    const int result = static_cast<int>(command->run(line));
    std::fflush(stdout);
    return result;
}
