// set: every pair is read and checked first; the key is opened for writing next; only then is
// anything written, so a refused command leaves the key as it was.
#include <vector>

#include "commands.h"
#include "console.h"
#include "log/log_settings_store.h"
#include "registry/registry_access.h"
#include "setting_argument.h"
#include "settings_key.h"

namespace pagebridge::logtool
{

ExitCode RunSet(const CommandLine& line)
{
    SettingsKey key;
    if (const ExitCode code = SettingsKey::FromLine(line, key); code != ExitCode::kOk)
    {
        return code;
    }
    const std::vector<std::wstring>& words = line.Words();
    if (words.empty())
    {
        return Refuse(ExitCode::kUsage, "no setting given (pagebridge-log set --help)");
    }
    if (words.size() % 2 != 0)
    {
        return Refuse(ExitCode::kUsage, "%s needs a value", Narrow(words.back()).c_str());
    }
    // The shape of the whole line before any value: a misspelt setting is a wrong command line
    // wherever it stands.
    std::vector<SettingArgument> arguments(words.size() / 2);
    std::vector<ExitCode> verdicts(arguments.size());
    std::vector<std::string> problems(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        verdicts[i] = SettingArgument::Parse(words[2 * i], words[2 * i + 1], arguments[i], problems[i]);
        if (verdicts[i] == ExitCode::kUsage)
        {
            return Refuse(ExitCode::kUsage, "%s", problems[i].c_str());
        }
        for (size_t j = 0; j < i; ++j)
        {
            if (arguments[j].ValueName() == arguments[i].ValueName())
            {
                return Refuse(ExitCode::kUsage, "%s is given twice", Narrow(words[2 * i]).c_str());
            }
        }
    }
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (verdicts[i] != ExitCode::kOk)
        {
            return Refuse(verdicts[i], "%s; nothing was written", problems[i].c_str());
        }
    }
    if (const ExitCode code = key.Require(KEY_QUERY_VALUE | KEY_SET_VALUE, line.Has(L"--create"));
        code != ExitCode::kOk)
    {
        return code;
    }
    // Written by the store the log itself writes through, as a host with write-back does.
    LogSettingsStore store(key.Root(), key.Path(), true);
    RegistryAccess registry;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const SettingArgument& argument = arguments[i];
        const bool written = argument.IsText() ? registry.WriteString(key.Root(), key.Path().c_str(),
                                                                      argument.ValueName(), argument.Text())
                                               : store.StoreDword(argument.ValueName(), argument.Number());
        if (!written)
        {
            return Refuse(ExitCode::kFailed, "%s could not be written to %s%s", argument.Describe().c_str(),
                          key.Name().c_str(), i == 0 ? "" : "; the settings before it were");
        }
        std::printf("%s: %s\n", key.Name().c_str(), argument.Describe().c_str());
    }
    return ExitCode::kOk;
}

}  // namespace pagebridge::logtool
