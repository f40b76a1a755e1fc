/*
 * Describes the tool's commands in one constant table, where a row joins a name to its help texts,
 * its accepted options and the function that runs it. FindCommand turns a typed name into a row,
 * Commands hands out the whole table and PrintOverview lists it, so a new row reaches all three.
 * Passages shared between help texts are macros, because adjacent string literals merge into one
 * at compile time. The table is filled during static initialization, so another file's static
 * initializers must not rely on it.
 */
#include "command_table.h"

#include <cstdio>

#include "commands.h"

namespace pagebridge::logtool
{
namespace
{

// Part of every row's usage text and also of a printf format in PrintOverview, where a percent
// sign would be read as a conversion. The text before it supplies the blank line. A doubled
// backslash prints as one.
#define PB_KEY_HELP                                                                                    \
    "  --key ROOT\\PATH  the key the host passes to Init: HKCU\\Software\\Vendor\\Host (HKCU, HKLM,\n" \
    "                   HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, then the path); the log's values\n"   \
    "                   live in its Logging sub-key\n"
// Follows PB_KEY_HELP directly in show, path and tail, so the columns must agree: "--key
// ROOT\PATH" takes 2+15+2 = 19 characters up to its description, "--host EXE" 2+10+7 = 19.
#define PB_FILE_HELP                                                                             \
    "  --host EXE       the host executable, C:\\Apps\\myhost.exe or relative to the current\n"  \
    "                   directory. Without a Folder setting the file lies in its folder;\n"      \
    "                   without --host that folder is taken to be the current directory\n"       \
    "  --file NAME      the file name the host passes to Init; without it, the name of --host\n" \
    "                   with .log in place of its extension\n"
// Starts with its own newline, which gives a blank line only if the text before it ends with one.
// It is also part of PrintOverview's printf format. The codes are plain text, so changing what a
// command returns means changing them here too.
#define PB_EXIT_HELP                                                                             \
    "\n"                                                                                         \
    "Exit codes: 0 done, 1 a wrong command line, 2 no settings key (tail: no file), 3 a value\n" \
    "out of range, 4 no access, 5 another failure. A refused command writes nothing.\n"

// A row holds, in this order, the typed name, the synopsis and summary for the overview, the full
// usage text, the accepted options and the function to run. Rows are printed in table order. A new
// option must also go into kValueOptions or kFlagOptions in command_line.cpp, otherwise
// CommandLine reports it as unknown before any list of accepted options is checked. --help and -h
// are not listed because CommandLine::Problem lets them through for any list. Limits and defaults
// quoted in the usage texts are kept in step by hand.
const std::vector<Command> kCommands = {
    {L"show",
     "show --key K [--host EXE] [--file NAME]",
     "the stored and the effective settings, the file",
     "usage: pagebridge-log show --key ROOT\\PATH [--host EXE] [--file NAME]\n"
     "\n"
     "Prints each setting as stored (missing, or stored as another type than the log reads) and as the\n"
     "log applies it (defaults, out-of-range values and what they read as), whether temporary\n"
     "logging runs and when it ends, and, when the file's name is known, the file the log writes, the\n"
     "files of second instances (name-PID) and of the per-user folder fallback, and their archives.\n"
     "Nothing is written.\n"
     "\n" PB_KEY_HELP PB_FILE_HELP PB_EXIT_HELP,
     {L"--key", L"--host", L"--file"},
     RunShow},
    {L"set",
     "set --key K SETTING VALUE...",
     "change settings (level, mode, size, rotate, folder)",
     "usage: pagebridge-log set --key ROOT\\PATH [--create] SETTING VALUE [SETTING VALUE]...\n"
     "\n"
     "  level N|NAME   0 to 5: 0 writes nothing, 1 and up every line the host logs (a host may log\n"
     "                 more at higher levels); by name off (0), messages (3, the least at which\n"
     "                 the library's own lines are written), flush (4, the file is flushed after\n"
     "                 every line), most (5)\n"
     "  mode N|NAME    none (0), debugger (1), file (2), both (3)\n"
     "  size MB        megabytes at which a new file starts, 0 to 4096; 0: no limit\n"
     "  rotate N       archives: 0 none (the file is reopened in place), 1 one (name.bak), more:\n"
     "                 numbered (name-1.bak, name-2.bak, ...); up to 2147483647\n"
     "  folder PATH    the folder of the file, a full path below a drive (C:\\Logs); made when\n"
     "                 missing. A running host moves there when it next opens its file: at a\n"
     "                 change of level or mode, or at its next archive\n"
     "\n"
     "Every value is checked before the first is written: a refused command writes nothing. A host\n"
     "that watches its settings applies the change at once.\n"
     "\n" PB_KEY_HELP
     "  --create         make the settings key when it is missing (otherwise that is refused)\n" PB_EXIT_HELP,
     {L"--key", L"--create"},
     RunSet},
    {L"reset",
     "reset --key K",
     "every setting back to its default",
     "usage: pagebridge-log reset --key ROOT\\PATH\n"
     "\n"
     "Removes every value of the settings key (Level, Mode, RotationCount, SizeMB, Temporary,\n"
     "TemporaryStart, Folder), so the log reads its defaults: level 0 (off), mode 3, one archive, no\n"
     "size limit, no temporary logging, the file in the host's folder. A running host that watches\n"
     "its settings applies them at once and stores the ones it adds back.\n"
     "\n" PB_KEY_HELP PB_EXIT_HELP,
     {L"--key"},
     RunReset},
    {L"temporary",
     "temporary --key K on [--folder NAME] | off",
     "full logging for a day, or end it",
     "usage: pagebridge-log temporary --key ROOT\\PATH [--create] on [--folder NAME]\n"
     "       pagebridge-log temporary --key ROOT\\PATH off\n"
     "\n"
     "on: stores Level 3 and Temporary 1, as EnableTemporaryLogging does; with --folder, also the\n"
     "folder NAME below the shared documents folder as Folder. The host starts the day when it\n"
     "next reads its settings and switches logging off by itself 24 hours later.\n"
     "off: what the end of the day does: TemporaryStart and Temporary removed, Level 0.\n"
     "\n" PB_KEY_HELP "  --folder NAME    (on) the name of a folder below the shared documents folder\n"
     "  --create         (on) make the settings key when it is missing\n" PB_EXIT_HELP,
     {L"--key", L"--folder", L"--create"},
     RunTemporary},
    {L"path",
     "path --key K [--host EXE] [--file NAME]",
     "the file the log writes now",
     "usage: pagebridge-log path --key ROOT\\PATH [--host EXE] [--file NAME]\n"
     "\n"
     "Prints the full path of the file the log writes: of the candidates (the configured file, a\n"
     "second instance's name-PID file, the per-user folder fallback), the one written last; the\n"
     "configured one when none exists yet.\n"
     "\n" PB_KEY_HELP PB_FILE_HELP PB_EXIT_HELP,
     {L"--key", L"--host", L"--file"},
     RunPath},
    {L"tail",
     "tail --key K [--host EXE] [--file NAME] [-f] [-n N]",
     "the file's last lines, and follow it",
     "usage: pagebridge-log tail --key ROOT\\PATH [--host EXE] [--file NAME] [-f] [-n N]\n"
     "\n"
     "Prints the last N lines (10 unless -n says) of the file `path` names. With -f it then prints\n"
     "every line the log adds, across rotation (the file moved to its archive and a new one\n"
     "started) and reopening, until ended with Ctrl+C; the file is held so that the log can still\n"
     "move it.\n"
     "\n" PB_KEY_HELP PB_FILE_HELP "  -f               follow the file\n"
     "  -n N             lines to print first, 0 and up (anything else is a wrong command "
     "line)\n" PB_EXIT_HELP,
     {L"--key", L"--host", L"--file", L"-f", L"-n"},
     RunTail},
};

}  // namespace

// Returns the table itself, not a copy, so addresses of rows stay valid while the program runs.
const std::vector<Command>& Commands()
{
    return kCommands;
}

// The whole name must match, case included: "tail" finds its row, "Tail" gives null, and so does
// the empty command CommandLine leaves when an option comes first. The row belongs to the table;
// callers must not free it.
const Command* FindCommand(const std::wstring& name)
{
    for (const Command& command : kCommands)
    {
        if (name == command.name)
        {
            return &command;
        }
    }
    return nullptr;
}

void PrintOverview()
{
    std::printf(
        "usage: pagebridge-log COMMAND [OPTIONS]   (pagebridge-log COMMAND --help for each)\n"
        "\n"
        "Reads and changes the settings of pagebridge.dll's log in the registry, as the DLL reads\n"
        "them, and follows its file.\n"
        "\n");
    for (const Command& command : kCommands)
    {
        // The synopsis is padded to 52 characters; the longest, that of tail, has 51, so the
        // summaries line up. A longer one would not be cut but would push its summary to the
        // right.
        std::printf("  %-52s %s\n", command.synopsis, command.summary);
    }
    // Every command accepts --key, so its help belongs here; options of single commands are left
    // to their own usage texts.
    std::printf("\n" PB_KEY_HELP PB_EXIT_HELP);
}

}  // namespace pagebridge::logtool
