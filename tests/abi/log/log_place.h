// The registry key and the folder one run of the logger is configured with and writes into: a
// key below HKEY_CURRENT_USER, with the settings in a sub-key, and a temporary folder with the
// log folder below it, named so that no other run, here or in another process, shares them.
// A plain value: a child process rebuilds its parent's place from the token or the paths it is
// given. Single-threaded.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace logabi
{

inline constexpr wchar_t kTestsKey[] = L"Software\\pagebridge-abi-tests";
inline constexpr wchar_t kSettingsSubkey[] = L"Logging";
inline constexpr wchar_t kLogName[] = L"abi.log";
inline constexpr wchar_t kArchivePattern[] = L"abi-*.bak";

class LogPlace
{
public:
    // A key and a folder of names no run has used; the log folder, two levels below the
    // folder, does not exist yet. True when both were made.
    bool Create();
    // The key and the folder of an unloading scenario, named by the token its parent gave it.
    // Nothing is made: the key comes with the first setting written.
    static LogPlace Named(const std::wstring& token);

    std::wstring SettingsPath() const;
    bool SetDword(const wchar_t* name, DWORD value) const;
    bool SetString(const wchar_t* name, const std::wstring& value) const;
    bool GetDword(const wchar_t* name, DWORD* value) const;
    bool GetString(const wchar_t* name, std::wstring* value) const;

    std::wstring LogPath() const;
    // The archives beside the log, by their number.
    std::vector<std::pair<unsigned long, std::wstring>> Archives() const;

    // Removes the key and the folder; true when nothing is left. Safe to repeat.
    bool Remove() const;

    std::wstring keyPath;     // below HKEY_CURRENT_USER, without the settings sub-key
    std::wstring tempFolder;  // everything the logger writes lies below it
    std::wstring logFolder;   // the folder value
};

}  // namespace logabi
