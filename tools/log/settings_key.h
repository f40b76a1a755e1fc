// SettingsKey: the registry key a host passes to Init, as the command line names it
// ("HKCU\Software\Vendor\Host"), and the settings key below it where the log's values live.
//
// Value type. Open reports the system's answer unchanged; Require turns it into the tool's exit
// code and message, so every command refuses a missing key or a denied access the same way.
#pragma once

#include <windows.h>

#include <string>

#include "base/unique_handle.h"
#include "command_line.h"
#include "exit_code.h"

namespace pagebridge::logtool
{

class SettingsKey
{
public:
    // Accepts HKCU, HKEY_CURRENT_USER, HKLM and HKEY_LOCAL_MACHINE in any case, then a backslash
    // and the path. False, with why in problem, for anything else.
    static bool Parse(const std::wstring& text, SettingsKey& key, std::string& problem);
    // The key of --key, which every command needs: kUsage, with the message printed, when it is
    // missing or malformed.
    static ExitCode FromLine(const CommandLine& line, SettingsKey& key);

    HKEY Root() const { return root; }
    // The key path as Init takes it, and the settings key below it.
    const std::wstring& HostPath() const { return hostPath; }
    const std::wstring& Path() const { return path; }
    // The settings key's full name, for messages and output.
    std::string Name() const;

    LONG Open(REGSAM access, UniqueHkey& key) const;
    // ExitCode::kOk when the settings key opens with access; otherwise prints why and returns the
    // code of that refusal. create makes a missing key (with its parents) first.
    ExitCode Require(REGSAM access, bool create = false) const;

private:
    HKEY root = nullptr;
    std::wstring rootName;
    std::wstring hostPath;
    std::wstring path;
};

}  // namespace pagebridge::logtool
