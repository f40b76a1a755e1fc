// SettingArgument: one "SETTING VALUE" pair of `set`, read and checked against the log's table of
// settings before anything is written. The setting is named as the command line names it (level,
// mode, size, rotate, folder) or by its registry value name, in any case; levels and modes also
// by their names (off, messages, flush, most; none, debugger, file, both).
//
// Value type.
#pragma once

#include <windows.h>

#include <string>

#include "exit_code.h"

namespace pagebridge::logtool
{

class SettingArgument
{
public:
    // ExitCode::kOk with the argument filled; kUsage for a setting it does not know, kOutOfRange
    // for a value the log would not read as given. problem says which.
    static ExitCode Parse(const std::wstring& setting, const std::wstring& value, SettingArgument& argument,
                          std::string& problem);

    const wchar_t* ValueName() const { return valueName; }
    bool IsText() const { return isText; }
    DWORD Number() const { return number; }
    const std::wstring& Text() const { return text; }
    // What is stored, for the confirmation line: "Level = 4".
    std::string Describe() const;

private:
    const wchar_t* valueName = nullptr;
    bool isText = false;
    DWORD number = 0;
    std::wstring text;
};

// True for a folder below a drive, C:\\Logs: the only kind the log makes wherever the host runs.
bool IsFullFolderPath(const std::wstring& folder);

// The names of levels and modes, for output: "messages" for 3; null for a number without one.
const char* LevelName(DWORD level);
const char* ModeName(DWORD mode);

}  // namespace pagebridge::logtool
