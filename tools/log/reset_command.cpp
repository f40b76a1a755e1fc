// reset: the log's values go, so the log reads its defaults as on a key it never saw; values of
// others in the key stay.
#include "commands.h"
#include "console.h"
#include "log/log_setting_table.h"
#include "pagebridge/log.h"
#include "settings_key.h"

namespace pagebridge::logtool
{

ExitCode RunReset(const CommandLine& line)
{
    SettingsKey key;
    if (const ExitCode code = SettingsKey::FromLine(line, key); code != ExitCode::kOk)
    {
        return code;
    }
    // Refused before the key is touched: "reset level" removes nothing, rather than resetting
    // everything.
    if (!line.Words().empty())
    {
        return Refuse(ExitCode::kUsage, "reset takes no %s (pagebridge-log reset --help)",
                      Narrow(line.Words().front()).c_str());
    }
    if (const ExitCode code = key.Require(KEY_QUERY_VALUE | KEY_SET_VALUE); code != ExitCode::kOk)
    {
        return code;
    }
    UniqueHkey settings;
    key.Open(KEY_QUERY_VALUE | KEY_SET_VALUE, settings);
    std::vector<const wchar_t*> names;
    // The names come from the settings table, so a row added there is reset too; the folder's
    // value is appended separately.
    for (const LogSettingRow& row : kLogSettingTable)
    {
        names.push_back(row.valueName);
    }
    names.push_back(kFolderValue);
    for (const wchar_t* name : names)
    {
        const LONG status = RegDeleteValueW(settings.get(), name);
        // A value that is already absent counts as removed, so a second reset in a row succeeds as
        // well.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        {
            // Stops at the first value that cannot be removed; those deleted before it stay
            // deleted, as nothing is rolled back.
            return Refuse(status == ERROR_ACCESS_DENIED ? ExitCode::kNoAccess : ExitCode::kFailed,
                          "%s could not be removed from %s, error %ld", Narrow(name).c_str(),
                          key.Name().c_str(), status);
        }
    }
    std::printf("%s: back to the defaults\n", key.Name().c_str());
    return ExitCode::kOk;
}

}  // namespace pagebridge::logtool
