// The DWORD settings of the log as one table: what the store's load applies and what a tool
// prints and checks. The folder (kFolderValue) is the one string setting and has no row.
#pragma once

#include <windows.h>

#include <cwchar>

#include "pagebridge/log.h"

namespace pagebridge
{

// What the load makes of a stored value outside [minimum, maximum].
enum class OutOfRange
{
    kNone,     // the whole DWORD range is accepted
    kDefault,  // read as the default
    kMaximum,  // read as the maximum
};

struct LogSettingRow
{
    const wchar_t* valueName;
    DWORD defaultValue;  // also what write-back stores for a missing value
    DWORD minimum;
    DWORD maximum;
    OutOfRange outOfRange;
    const wchar_t* meaning;  // unit and effect, for help texts
};

inline constexpr LogSettingRow kLogSettingTable[] = {
    {kLevelValue, LogLevel::kOff, LogLevel::kOff, LogLevel::kMost, OutOfRange::kDefault,
     L"0 off to 5 most; 3 and more add the library's own lines, 4 flushes after each line"},
    {kModeValue, LogMode::kBoth, LogMode::kNone, LogMode::kBoth, OutOfRange::kMaximum,
     L"0 nowhere, 1 the debugger, 2 the file, 3 both"},
    {kRotationValue, 1, 0, 0xFFFFFFFFu, OutOfRange::kNone,
     L"archives of a full file: 0 none, 1 one (.bak), more numbered"},
    {kSizeValue, 0, 0, 0xFFFFFFFFu, OutOfRange::kNone,
     L"megabytes after which the file starts anew; 0 no limit, 4096 and more the largest"},
    {kTemporaryValue, 0, 0, 0xFFFFFFFFu, OutOfRange::kNone,
     L"nonzero: logging switches off a day after TemporaryStart"},
    {kStartValue, 0, 0, 0xFFFFFFFFu, OutOfRange::kNone,
     L"the start of temporary logging, _time64 seconds; 0 set by the next load"},
};

// The row of a value name, or null; names compare as the registry compares them, ignoring case.
inline const LogSettingRow* FindLogSetting(const wchar_t* valueName)
{
    for (const LogSettingRow& row : kLogSettingTable)
    {
        if (valueName != nullptr && _wcsicmp(row.valueName, valueName) == 0)
        {
            return &row;
        }
    }
    return nullptr;
}

// A stored value as the load applies it.
inline DWORD ApplyRange(const LogSettingRow& row, DWORD stored)
{
    if (stored >= row.minimum && stored <= row.maximum)
    {
        return stored;
    }
    return row.outOfRange == OutOfRange::kMaximum   ? row.maximum
           : row.outOfRange == OutOfRange::kDefault ? row.defaultValue
                                                    : stored;
}

}  // namespace pagebridge
