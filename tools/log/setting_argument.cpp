#include "setting_argument.h"

#include "command_line.h"
#include "console.h"
#include "log/log_setting_table.h"
#include "pagebridge/log.h"

namespace pagebridge::logtool
{
namespace
{

struct NamedNumber
{
    const wchar_t* name;
    DWORD number;
};
const NamedNumber kLevelNames[] = {{L"off", LogLevel::kOff},
                                   {L"messages", LogLevel::kMessages},
                                   {L"flush", LogLevel::kFlushEveryLine},
                                   {L"most", LogLevel::kMost}};
const NamedNumber kModeNames[] = {{L"none", LogMode::kNone},
                                  {L"debugger", LogMode::kDebugger},
                                  {L"file", LogMode::kFile},
                                  {L"both", LogMode::kBoth}};

// The log's limit is a 32-bit count of bytes: every size from this one up means the largest.
constexpr DWORD kLargestSizeMegabytes = 4096;

// The command line's names of the settings, beside the value names the registry uses.
struct SettingName
{
    const wchar_t* word;
    const wchar_t* valueName;
};
const SettingName kSettingNames[] = {{L"level", kLevelValue},
                                     {L"mode", kModeValue},
                                     {L"size", kSizeValue},
                                     {L"rotate", kRotationValue},
                                     {L"folder", kFolderValue}};

// Decimal digits only, within 32 bits: "5MB", "-1", "" and "0x10" are not numbers.
bool ParseNumber(const std::wstring& text, DWORD& number)
{
    if (text.empty() || text.size() > 10)
    {
        return false;
    }
    unsigned long long value = 0;
    for (const wchar_t c : text)
    {
        if (c < L'0' || c > L'9')
        {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    if (value > 0xFFFFFFFFull)
    {
        return false;
    }
    number = static_cast<DWORD>(value);
    return true;
}

template <size_t N>
bool FindName(const NamedNumber (&names)[N], const std::wstring& text, DWORD& number)
{
    for (const NamedNumber& entry : names)
    {
        if (_wcsicmp(entry.name, text.c_str()) == 0)
        {
            number = entry.number;
            return true;
        }
    }
    return false;
}

template <size_t N>
const char* NameOf(const NamedNumber (&names)[N], DWORD number)
{
    static char narrow[N][16];
    for (size_t i = 0; i < N; ++i)
    {
        if (names[i].number == number)
        {
            const std::string text = Narrow(names[i].name);
            text.copy(narrow[i], sizeof narrow[i] - 1);
            narrow[i][text.size() < sizeof narrow[i] ? text.size() : sizeof narrow[i] - 1] = '\0';
            return narrow[i];
        }
    }
    return nullptr;
}

}  // namespace

const char* LevelName(DWORD level)
{
    return NameOf(kLevelNames, level);
}

const char* ModeName(DWORD mode)
{
    return NameOf(kModeNames, mode);
}

ExitCode SettingArgument::Parse(const std::wstring& setting, const std::wstring& value,
                                SettingArgument& argument, std::string& problem)
{
    const wchar_t* valueName = nullptr;
    for (const SettingName& name : kSettingNames)
    {
        if (_wcsicmp(setting.c_str(), name.word) == 0 || _wcsicmp(setting.c_str(), name.valueName) == 0)
        {
            valueName = name.valueName;
        }
    }
    if (valueName == nullptr)
    {
        problem = "unknown setting " + Narrow(setting) + " (level, mode, size, rotate, folder)";
        return ExitCode::kUsage;
    }
    const std::string given = Narrow(setting) + " " + Narrow(value);
    argument.valueName = valueName;
    if (valueName == kFolderValue)
    {
        // The log makes the folder level by level from its first backslash on, below a drive:
        // anything else (a relative path, which the host would take from its own current
        // directory, or none at all) would make it refuse the whole settings, and log nothing.
        if (!IsFullFolderPath(value) || value.size() >= MAX_PATH)
        {
            problem = given + ": the folder is a full path, such as C:\\Logs";
            return ExitCode::kOutOfRange;
        }
        argument.isText = true;
        argument.text = value;
        return ExitCode::kOk;
    }
    DWORD number = 0;
    const bool named = (valueName == kLevelValue && FindName(kLevelNames, value, number)) ||
                       (valueName == kModeValue && FindName(kModeNames, value, number));
    const LogSettingRow* row = FindLogSetting(valueName);
    if (!named && !ParseNumber(value, number))
    {
        problem = given + ": not a number";
        if (valueName == kLevelValue)
        {
            problem += " nor a level's name (off, messages, flush, most)";
        }
        else if (valueName == kModeValue)
        {
            problem += " nor a mode's name (none, debugger, file, both)";
        }
        return ExitCode::kOutOfRange;
    }
    // The table's range, narrowed where the log reads a value other than as written: sizes of
    // 4096 megabytes and more all mean the largest limit, and a count above the largest int
    // reads as negative, which keeps one archive.
    DWORD maximum = row != nullptr ? row->maximum : 0xFFFFFFFFu;
    if (valueName == kSizeValue)
    {
        maximum = kLargestSizeMegabytes;
    }
    else if (valueName == kRotationValue)
    {
        maximum = 0x7FFFFFFF;
    }
    const DWORD minimum = row != nullptr ? row->minimum : 0;
    if (number < minimum || number > maximum)
    {
        problem = given + ": out of range, " + Decimal(minimum) + " to " + Decimal(maximum);
        return ExitCode::kOutOfRange;
    }
    argument.number = number;
    return ExitCode::kOk;
}

std::string SettingArgument::Describe() const
{
    return Narrow(valueName) + " = " + (isText ? Narrow(text) : Decimal(number));
}

bool IsFullFolderPath(const std::wstring& folder)
{
    return folder.size() >= 3 &&
           ((folder[0] >= L'A' && folder[0] <= L'Z') || (folder[0] >= L'a' && folder[0] <= L'z')) &&
           folder[1] == L':' && folder[2] == L'\\';
}

}  // namespace pagebridge::logtool
