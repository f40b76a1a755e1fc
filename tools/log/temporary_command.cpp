// temporary on|off: the writes the log's own temporary logging makes, through the same functions.
#include "commands.h"
#include "console.h"
#include "log/log_settings_store.h"
#include "pagebridge/log.h"
#include "settings_key.h"

namespace pagebridge::logtool
{
namespace
{

// True when folder's last level, with or without its closing backslash, is name.
bool EndsWithFolder(const std::wstring& folder, const std::wstring& name)
{
    std::wstring path = folder;
    if (!path.empty() && path.back() == L'\\')
    {
        path.pop_back();
    }
    return path.size() > name.size() && path[path.size() - name.size() - 1] == L'\\' &&
           _wcsicmp(path.c_str() + path.size() - name.size(), name.c_str()) == 0;
}

}  // namespace

ExitCode RunTemporary(const CommandLine& line)
{
    SettingsKey key;
    if (const ExitCode code = SettingsKey::FromLine(line, key); code != ExitCode::kOk)
    {
        return code;
    }
    const std::vector<std::wstring>& words = line.Words();
    const bool on = words.size() == 1 && words[0] == L"on";
    const bool off = words.size() == 1 && words[0] == L"off";
    if (!on && !off)
    {
        return Refuse(ExitCode::kUsage, "temporary takes on or off (pagebridge-log temporary --help)");
    }
    const std::wstring* folder = line.Value(L"--folder");
    if (off && (folder != nullptr || line.Has(L"--create")))
    {
        return Refuse(ExitCode::kUsage, "temporary off takes no %s",
                      folder != nullptr ? "--folder" : "--create");
    }
    if (folder != nullptr && (folder->empty() || folder->find_first_of(L"\\/:") != std::wstring::npos))
    {
        return Refuse(ExitCode::kOutOfRange, "--folder %s: the name of one folder below the shared documents",
                      Narrow(*folder).c_str());
    }
    if (const ExitCode code = key.Require(KEY_QUERY_VALUE | KEY_SET_VALUE, on && line.Has(L"--create"));
        code != ExitCode::kOk)
    {
        return code;
    }
    LogSettingsStore store(key.Root(), key.Path(), true);
    if (off)
    {
        store.EndTemporary();
        std::printf("%s: temporary logging ended: Level = 0, %ls and %ls removed\n", key.Name().c_str(),
                    kTemporaryValue, kStartValue);
        return ExitCode::kOk;
    }
    // A start left from an earlier day would end the new one at its first line: the day starts
    // afresh when the log next reads the settings.
    UniqueHkey settings;
    if (key.Open(KEY_SET_VALUE, settings) == ERROR_SUCCESS)
    {
        RegDeleteValueW(settings.get(), kStartValue);
    }
    // The flag goes first: a watching host stores the day's start only from a load that changes
    // its level, so the load that sees the new level must see the flag too. The other way round, a
    // load between the two writes would start the day without storing it, and the next process
    // would start it again.
    store.StoreDword(kTemporaryValue, 1);
    if (folder != nullptr)
    {
        store.StartTemporary(folder->c_str());
    }
    else
    {
        // The log's own request always names a folder, an empty name meaning the shared
        // documents themselves; without --folder the file stays where the settings put it.
        store.StoreDword(kLevelValue, LogLevel::kMessages);
    }
    std::wstring stored;
    const bool hasFolder = folder != nullptr && store.ReadFolder(stored);
    std::printf("%s: temporary logging asked for: Level = 3, %ls = 1%s%ls\n", key.Name().c_str(),
                kTemporaryValue, hasFolder ? ", Folder = " : "", hasFolder ? stored.c_str() : L"");
    // As EnableTemporaryLogging does, a folder that cannot be made is left out and the rest
    // stored; a Folder of an earlier request may still be there, so the name itself is looked for.
    if (folder != nullptr && !EndsWithFolder(stored, *folder))
    {
        std::printf("The folder %ls could not be made below the shared documents: the log keeps %ls.\n",
                    folder->c_str(), hasFolder ? L"its Folder" : L"the host's folder");
    }
    std::printf(
        "The host starts the day when it next reads its settings (at once when it watches them) and\n"
        "switches logging off 24 hours later.\n");
    return ExitCode::kOk;
}

}  // namespace pagebridge::logtool
