/*
 * Turns the text of --key into a registry root and the paths below it, then opens the settings key
 * there or refuses with an exit code. Parse works on the text alone and touches no registry;
 * FromLine fetches the option, runs Parse and prints its problem. Open and Require use the root
 * and path that a successful Parse stored, so a key must be parsed before either is called.
 */
#include "settings_key.h"

#include "command_line.h"
#include "console.h"
#include "log/log_settings_store.h"
#include "pagebridge/log.h"

namespace pagebridge::logtool
{
namespace
{

// Either name is accepted as input, but longName is the one kept for messages: a key typed as
// HKCU\... is reported as HKEY_CURRENT_USER\...
struct RootName
{
    const wchar_t* shortName;
    const wchar_t* longName;
    HKEY root;
};
const RootName kRoots[] = {
    {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
};

}  // namespace

bool SettingsKey::Parse(const std::wstring& text, SettingsKey& key, std::string& problem)
{
    // Without a backslash find gives npos, and substr then takes the whole text: a bare "HKCU"
    // still matches its root and is refused further down for its missing path.
    const size_t separator = text.find(L'\\');
    const std::wstring rootText = text.substr(0, separator);
    const RootName* found = nullptr;
    for (const RootName& candidate : kRoots)
    {
        if (_wcsicmp(rootText.c_str(), candidate.shortName) == 0 ||
            _wcsicmp(rootText.c_str(), candidate.longName) == 0)
        {
            found = &candidate;
        }
    }
    if (found == nullptr)
    {
        problem = "--key " + Narrow(text) +
                  ": the key starts with HKCU or HKLM (or HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE)";
        return false;
    }
    // The npos test matters: npos + 1 wraps to 0, which would make the root's own name the path.
    std::wstring hostPath = separator == std::wstring::npos ? std::wstring() : text.substr(separator + 1);
    while (!hostPath.empty() && hostPath.back() == L'\\')
    {
        hostPath.pop_back();
    }
    // Empty covers "HKCU" and "HKCU\", whose backslashes are trimmed above; a leading backslash
    // means a doubled separator, as in "HKCU\\Software".
    if (hostPath.empty() || hostPath.front() == L'\\')
    {
        problem = "--key " + Narrow(text) + ": the path below the root is missing";
        return false;
    }
    // Written only after every check has passed, so a refused text leaves the caller's key as it
    // was.
    key.root = found->root;
    key.rootName = found->longName;
    key.hostPath = hostPath;
    key.path = SettingsKeyPath(hostPath.c_str());
    return true;
}

ExitCode SettingsKey::FromLine(const CommandLine& line, SettingsKey& key)
{
    const std::wstring* text = line.Value(L"--key");
    if (text == nullptr)
    {
        return Refuse(ExitCode::kUsage, "%s needs --key ROOT\\PATH, the key the host passes to Init",
                      Narrow(line.Command()).c_str());
    }
    std::string problem;
    if (!Parse(*text, key, problem))
    {
        return Refuse(ExitCode::kUsage, "%s", problem.c_str());
    }
    return ExitCode::kOk;
}

std::string SettingsKey::Name() const
{
    return Narrow(rootName + L"\\" + path);
}

LONG SettingsKey::Open(REGSAM access, UniqueHkey& key) const
{
    return RegOpenKeyExW(root, path.c_str(), 0, access, key.put());
}

ExitCode SettingsKey::Require(REGSAM access, bool create) const
{
    UniqueHkey key;
    LONG status = Open(access, key);
    // Only a missing key is created; denied access goes straight to the switch. The status of the
    // creation replaces that of the opening, so one set of messages serves both.
    if (status == ERROR_FILE_NOT_FOUND && create)
    {
        key.reset();
        status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, access, nullptr, key.put(), nullptr);
    }
    switch (status)
    {
        case ERROR_SUCCESS:
            return ExitCode::kOk;
        case ERROR_FILE_NOT_FOUND:
            return Refuse(ExitCode::kMissingKey,
                          "no settings key %s (give the key the host passes to Init, without \\%ls; "
                          "set and temporary on make it with --create)",
                          Name().c_str(), kSettingsSubkey);
        case ERROR_ACCESS_DENIED:
            return Refuse(ExitCode::kNoAccess, "no access to %s%s", Name().c_str(),
                          (access & KEY_SET_VALUE) != 0 ? " for writing" : "");
        default:
            return Refuse(ExitCode::kFailed, "cannot open %s: error %ld", Name().c_str(), status);
    }
}

}  // namespace pagebridge::logtool
