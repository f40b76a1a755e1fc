/*
 * Claims, locates and clears the registry key and temporary folder that a logger is configured
 * with and writes into. Create makes fresh ones and Named only derives their paths from a token;
 * either way the result is the three path strings, and the other methods build what they need from
 * those on each call. The strings must therefore be filled before a setting is written or archives
 * are listed. Remove leaves them unchanged, which lets it run again.
 */
#include "log_place.h"

#include <algorithm>

#include "harness.h"

namespace logabi
{

namespace
{

// Removes the folder with everything in it; true when it is gone.
bool RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring name = found.cFileName;
            // Following these two entries would recurse into the same folder without end and climb
            // into its parent.
            if (name == L"." || name == L"..")
            {
                continue;
            }
            const std::wstring child = path + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            {
                RemoveTree(child);
            }
            else
            {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    // This succeeds only on an empty folder, so the check below also reports any child that could
    // not be deleted. A folder that never existed counts as gone.
    RemoveDirectoryW(path.c_str());
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool LogPlace::Create()
{
    for (int attempt = 0; attempt < 8 && keyPath.empty(); ++attempt)
    {
        const std::wstring candidate = std::wstring(kTestsKey) + L"\\" + UniqueName();
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, candidate.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition) == ERROR_SUCCESS)
        {
            RegCloseKey(key);
            // RegCreateKeyExW also succeeds by opening an existing key, so only a newly created
            // one is claimed; otherwise another name is tried.
            if (disposition == REG_CREATED_NEW_KEY)
            {
                keyPath = candidate;
            }
        }
    }
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    for (int attempt = 0; attempt < 8 && tempFolder.empty(); ++attempt)
    {
        const std::wstring candidate = std::wstring(temp) + L"pagebridge-abi-" + UniqueName();
        if (CreateDirectoryW(candidate.c_str(), nullptr))
        {
            tempFolder = candidate;
        }
    }
    logFolder = tempFolder + L"\\logs\\nested";
    return !keyPath.empty() && !tempFolder.empty();
}

// One token names both key and folder here, while Create draws a separate name for each.
LogPlace LogPlace::Named(const std::wstring& token)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    LogPlace place;
    place.keyPath = std::wstring(kTestsKey) + L"\\" + token;
    place.tempFolder = std::wstring(temp) + L"pagebridge-abi-" + token;
    place.logFolder = place.tempFolder + L"\\logs";
    return place;
}

std::wstring LogPlace::SettingsPath() const
{
    return keyPath + L"\\" + kSettingsSubkey;
}

bool LogPlace::SetDword(const wchar_t* name, DWORD value) const
{
    return RegSetKeyValueW(HKEY_CURRENT_USER, SettingsPath().c_str(), name, REG_DWORD, &value,
                           sizeof value) == ERROR_SUCCESS;
}

bool LogPlace::SetString(const wchar_t* name, const std::wstring& value) const
{
    // The size is in bytes and includes the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
    return RegSetKeyValueW(HKEY_CURRENT_USER, SettingsPath().c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool LogPlace::GetDword(const wchar_t* name, DWORD* value) const
{
    DWORD size = sizeof *value;
    return RegGetValueW(HKEY_CURRENT_USER, SettingsPath().c_str(), name, RRF_RT_REG_DWORD, nullptr, value,
                        &size) == ERROR_SUCCESS;
}

bool LogPlace::GetString(const wchar_t* name, std::wstring* value) const
{
    wchar_t text[1024] = {};
    // Room for 1022 characters and their terminator; a longer value fails the read and leaves
    // *value untouched.
    DWORD size = sizeof text - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, SettingsPath().c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
    {
        return false;
    }
    *value = text;
    return true;
}

std::wstring LogPlace::LogPath() const
{
    return logFolder + L"\\" + kLogName;
}

std::vector<std::pair<unsigned long, std::wstring>> LogPlace::Archives() const
{
    std::vector<std::pair<unsigned long, std::wstring>> archives;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((logFolder + L"\\" + kArchivePattern).c_str(), &found);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            // "abi-" and the number.
            unsigned long number = 0;
            // For abi-12.bak this gives 1, then 1 * 10 + 2 = 12, and stops at the dot.
            for (const wchar_t* digit = found.cFileName + 4; *digit >= L'0' && *digit <= L'9'; ++digit)
            {
                number = number * 10 + static_cast<unsigned long>(*digit - L'0');
            }
            archives.emplace_back(number, logFolder + L"\\" + found.cFileName);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    // Ordered by number, so 2 comes before 10, which an order by name would reverse.
    std::sort(archives.begin(), archives.end());
    return archives;
}

bool LogPlace::Remove() const
{
    const std::wstring& key = keyPath;
    const std::wstring& folder = tempFolder;
    bool gone = true;
    // With an empty path RemoveTree would search "\*", the root of the current drive.
    if (!folder.empty())
    {
        gone = RemoveTree(folder) && gone;
    }
    if (!key.empty())
    {
        // The result is ignored because the key may already be missing; the attempt to open it
        // decides.
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS)
        {
            RegCloseKey(opened);
            gone = false;
        }
        // The shared parent goes only when no other run is using it.
        RegDeleteKeyW(HKEY_CURRENT_USER, kTestsKey);
    }
    return gone;
}

}  // namespace logabi
