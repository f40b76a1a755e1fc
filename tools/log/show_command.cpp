// show: what the key holds, what the log makes of it, and where its file is. It reads through the
// log's own store with write-back off, so it changes nothing, not even the values the log adds.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "commands.h"
#include "console.h"
#include "log/log_setting_table.h"
#include "log/log_settings.h"
#include "log/log_settings_store.h"
#include "log_location.h"
#include "pagebridge/log.h"
#include "setting_argument.h"
#include "settings_key.h"

namespace pagebridge::logtool
{
namespace
{

// A _time64 value as the log's lines give the time: local, DD.MM.YYYY hh:mm:ss.
std::string LocalTime(int64_t seconds)
{
    // FILETIME counts steps of 100 ns from 1601, _time64 seconds from 1970: the sum moves the
    // origin, the factor turns seconds into steps. Second 0 becomes 116444736000000000, which is
    // then split into its low and high 32 bits.
    const uint64_t ticks = (static_cast<uint64_t>(seconds) + 11644473600ull) * 10000000ull;
    FILETIME utc = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FILETIME local = {};
    SYSTEMTIME time = {};
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time))
    {
        return "?";
    }
    char text[32];
    _snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", time.wDay, time.wMonth, time.wYear,
              time.wHour, time.wMinute, time.wSecond);
    // _snprintf leaves out the terminator when the text fills the buffer, so the last byte is set
    // whatever was written.
    text[sizeof text - 1] = '\0';
    return text;
}

// The reverse of the sum in LocalTime: joins the two halves, drops the fraction of a second and
// moves the origin back to 1970, so that file times and stored starts are formatted by the same
// code.
std::string FileTimeText(const FILETIME& written)
{
    const uint64_t ticks = (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
    return LocalTime(static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll);
}

// What the log applies for one setting, with why when that is not the stored value.
std::string Applied(const LogSettingRow& row, Stored stored, DWORD value, const LogSettings& settings)
{
    // Held as a wstring so that the comparisons below look at the characters and not at the
    // addresses of two literals.
    const std::wstring name = row.valueName;
    std::string text;
    // Adds the name in brackets, or nothing for a number that has none, since LevelName and
    // ModeName return null for those.
    auto named = [](const char* name) {
        return name != nullptr ? std::string(" (") + name + ")" : std::string();
    };
    if (name == kLevelValue)
    {
        text = Decimal(static_cast<DWORD>(settings.level)) +
               named(LevelName(static_cast<DWORD>(settings.level)));
    }
    else if (name == kModeValue)
    {
        text = Decimal(settings.mode) + named(ModeName(settings.mode));
    }
    else if (name == kRotationValue)
    {
        text = Decimal(static_cast<DWORD>(settings.rotationCount));
        text += settings.rotationCount == 0   ? " (no archive)"
                : settings.rotationCount == 1 ? " (one archive)"
                                              : " (numbered archives)";
    }
    else if (name == kSizeValue)
    {
        // The two special limits are tested before the shift, which would show them as 0 MB and
        // 4095 MB. Other limits are cut to whole megabytes: 10485760 >> 20 gives 10.
        text = settings.sizeLimit == 0             ? "0 (no limit)"
               : settings.sizeLimit == 0xFFFFFFFFu ? "the largest limit, 4 GB less a byte"
                                                   : Decimal(settings.sizeLimit >> 20) + " MB";
    }
    else if (name == kTemporaryValue)
    {
        text = Decimal(settings.temporary) + (settings.temporary != 0 ? " (on)" : " (off)");
    }
    else if (name == kStartValue)
    {
        // A day asked for without a start begins at the host's next load, not at this one.
        text = settings.startTime == 0                  ? "0 (none)"
               : stored == Stored::kDword && value != 0 ? Decimal(static_cast<uint64_t>(settings.startTime)) +
                                                              " (" + LocalTime(settings.startTime) + ")"
                                                        : "the time of the host's next load";
    }
    // The text so far is what applies; this adds why it differs from what is stored. value counts
    // only in the last branch, once a missing value and one of another type are ruled out.
    if (stored == Stored::kAbsent)
    {
        text += ", the default";
    }
    else if (stored == Stored::kOtherType)
    {
        text += ", the default: the value is not a REG_DWORD and is read as missing";
    }
    else if (ApplyRange(row, value) != value)
    {
        text += ": above " + Decimal(row.maximum) + " reads as " + Decimal(ApplyRange(row, value));
    }
    return text;
}

// Prints the current files first, then the archives of each. The "written last" label goes to the
// first entry, so it relies on Current() giving the newest first.
void PrintFiles(const LogLocation& location)
{
    const std::vector<LogFileEntry> current = location.Current();
    if (current.empty())
    {
        std::printf("File: %ls (not there yet)\n", location.Configured().c_str());
    }
    for (size_t i = 0; i < current.size(); ++i)
    {
        const LogFileEntry& entry = current[i];
        const char* role = entry.path == location.Configured() ? "" : " (another instance's or a fallback's)";
        std::printf("%s %ls%s, %s bytes, last written %s\n",
                    i == 0 ? "File (written last):" : "Also:", entry.path.c_str(), role,
                    Decimal(entry.size).c_str(), FileTimeText(entry.written).c_str());
    }
    // The configured path is a source even when no file is there now, because its archives can
    // outlast it. It goes in once, up front, and the loop adds only the other paths.
    std::vector<std::wstring> sources;
    sources.push_back(location.Configured());
    for (const LogFileEntry& entry : current)
    {
        if (entry.path != location.Configured())
        {
            sources.push_back(entry.path);
        }
    }
    // A name-PID file's archive also has the form of a numbered archive of the configured file:
    // each is listed once.
    std::vector<std::wstring> listed;
    bool any = false;
    for (const std::wstring& source : sources)
    {
        for (const LogFileEntry& archive : location.Archives(source))
        {
            if (std::find(listed.begin(), listed.end(), archive.path) != listed.end())
            {
                continue;
            }
            listed.push_back(archive.path);
            std::printf("Archive: %ls, %s bytes, last written %s\n", archive.path.c_str(),
                        Decimal(archive.size).c_str(), FileTimeText(archive.written).c_str());
            any = true;
        }
    }
    if (!any)
    {
        std::printf("Archives: none\n");
    }
}

}  // namespace

// Checks the command line before it touches the registry, and the key before it prints a table.
// After that nothing changes the result: a log file that is absent or cannot be named is reported
// in the output and still ends in kOk.
ExitCode RunShow(const CommandLine& line)
{
    SettingsKey key;
    if (const ExitCode code = SettingsKey::FromLine(line, key); code != ExitCode::kOk)
    {
        return code;
    }
    if (!line.Words().empty())
    {
        return Refuse(ExitCode::kUsage, "show takes no %s (pagebridge-log show --help)",
                      Narrow(line.Words().front()).c_str());
    }
    // Asks for query access only and leaves create at its default of false, so a missing key is
    // refused here and not made.
    if (const ExitCode code = key.Require(KEY_QUERY_VALUE); code != ExitCode::kOk)
    {
        return code;
    }
    LogSettingsStore store(key.Root(), key.Path(), false);
    // Taken once: the load and the remaining minutes of temporary logging are reckoned from the
    // same moment.
    const int64_t now = _time64(nullptr);
    const LogSettings settings = store.Load(now);
    std::printf("Settings key %s\n\n", key.Name().c_str());
    std::printf("%-16s %-12s %s\n", "Value", "Stored", "The log applies");
    DWORD temporary = 0;
    DWORD start = 0;
    // Each value is read again in its raw form beside the loaded settings, because the row shows
    // both what is stored and what applies.
    for (const LogSettingRow& row : kLogSettingTable)
    {
        DWORD value = 0;
        const Stored stored = store.Read(row.valueName, value);
        const std::string storedText = stored == Stored::kDword    ? Decimal(value)
                                       : stored == Stored::kAbsent ? "missing"
                                                                   : "not a DWORD";
        std::printf("%-16ls %-12s %s\n", row.valueName, storedText.c_str(),
                    Applied(row, stored, value, settings).c_str());
        // These two keep the stored numbers, not the loaded ones, for the summary of temporary
        // logging below. A value of another type counts as 0.
        if (std::wstring(row.valueName) == kTemporaryValue && stored == Stored::kDword)
        {
            temporary = value;
        }
        if (std::wstring(row.valueName) == kStartValue)
        {
            start = stored == Stored::kDword ? value : 0;
        }
    }
    std::wstring folder;
    const bool hasFolder = store.ReadFolder(folder);
    // The closing backslash is added only where it lacks, so C:\Logs prints as C:\Logs\. The
    // joined string is a temporary that lives until printf returns, which keeps its c_str valid
    // for the call.
    std::printf("%-16ls %-12s %ls\n", kFolderValue, hasFolder ? "set" : "missing",
                hasFolder ? (folder + (folder.empty() || folder.back() != L'\\' ? L"\\" : L"")).c_str()
                          : L"the host executable's folder, the default");
    // "Logs" has no backslash and is reported as refused; "Logs\Host" passes this test but is no
    // full path and gets the second note; C:\Logs gets neither.
    if (hasFolder && (folder.empty() || folder.find(L'\\') == std::wstring::npos))
    {
        std::printf("  The log refuses this folder: it writes no file while it is set.\n");
    }
    else if (hasFolder && !IsFullFolderPath(folder))
    {
        std::printf(
            "  No full path: the host takes it from its own current directory, and writes no file\n"
            "  where it cannot make it there.\n");
    }

    std::printf("\n");
    // The start is looked at before the flag: once one is stored, the day's end can be worked out,
    // whatever the flag says.
    if (start != 0)
    {
        // Widened before the addition, since a start near the top of the DWORD range would wrap in
        // 32 bits.
        const int64_t ends = int64_t{start} + kTemporaryLifetime;
        if (now <= ends)
        {
            // Minutes are rounded up: 61 seconds left give (61 + 59) / 60 = 2, one second gives 1,
            // and 0 appears only at the very moment of the end.
            std::printf("Temporary logging: runs since %s, ends %s (in %lld min)\n", LocalTime(start).c_str(),
                        LocalTime(ends).c_str(), static_cast<long long>((ends - now + 59) / 60));
        }
        else
        {
            std::printf(
                "Temporary logging: its day ended %s; the host switches logging off at its next line "
                "to the file\n",
                LocalTime(ends).c_str());
        }
    }
    else if (temporary != 0)
    {
        // A watching host starts the day at once, but stores its start only when its level or mode
        // next changes: until then the registry cannot say whether the day runs.
        std::printf(
            "Temporary logging: asked for; its day starts when the host next reads its settings (a host\n"
            "that watches them, at once) and is stored as TemporaryStart when its level or mode next "
            "changes\n");
    }
    else
    {
        std::printf("Temporary logging: off\n");
    }

    const std::wstring* host = line.Value(L"--host");
    const std::wstring* file = line.Value(L"--file");
    // Options not given become empty strings, and so does an absent folder; a Folder stored as
    // empty therefore looks the same to LogLocation as none.
    const LogLocation location(hasFolder ? folder : std::wstring(), host != nullptr ? *host : std::wstring(),
                               file != nullptr ? *file : std::wstring());
    std::printf("\n");
    if (!location.Known())
    {
        std::printf("File: its name is the host's; give --file NAME or --host EXE to see it\n");
    }
    else
    {
        PrintFiles(location);
    }
    return ExitCode::kOk;
}

}  // namespace pagebridge::logtool
