// A uniquely named folder below the temporary folder, removed with everything in it when its
// owner goes away, the names no other run uses, and the file-system checks the tests make. For
// one test thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "base/unique_handle.h"

namespace pagebridge::testing
{

inline bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

inline bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void RemoveTree(const std::wstring& path)
{
    // The search keeps the folder open, so it ends before the folder is removed.
    {
        WIN32_FIND_DATAW data;
        const UniqueFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &data));
        if (find)
        {
            do
            {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..")
                {
                    continue;
                }
                const std::wstring child = path + L"\\" + name;
                if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                {
                    RemoveTree(child);
                }
                else
                {
                    DeleteFileW(child.c_str());
                }
            } while (FindNextFileW(find.get(), &data));
        }
    }
    RemoveDirectoryW(path.c_str());
}

// Removes every file and folder in folder whose name matches pattern (wildcards as FindFirstFileW
// takes them): what an earlier run that ended early left behind.
inline void RemoveMatching(const std::wstring& folder, const std::wstring& pattern)
{
    std::vector<std::wstring> found;
    {
        WIN32_FIND_DATAW data;
        const UniqueFindHandle find(FindFirstFileW((folder + L"\\" + pattern).c_str(), &data));
        if (find)
        {
            do
            {
                const std::wstring name = data.cFileName;
                if (name != L"." && name != L"..")
                {
                    found.push_back(name);
                }
            } while (FindNextFileW(find.get(), &data));
        }
    }
    for (const std::wstring& name : found)
    {
        const std::wstring path = folder + L"\\" + name;
        if (IsDirectory(path))
        {
            RemoveTree(path);
        }
        else
        {
            DeleteFileW(path.c_str());
        }
    }
}

// A name no other test or run uses: the process id with the time the process started, since Wine
// soon hands the id of an ended process out again, and a count within the process.
inline std::wstring UniqueName(const wchar_t* prefix)
{
    static volatile LONG count = 0;
    FILETIME created = {};
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    std::wstring name;
    FormatString(name, L"%ls-%lu-%08lx%08lx-%ld", prefix, GetCurrentProcessId(), created.dwHighDateTime,
                 created.dwLowDateTime, InterlockedIncrement(&count));
    return name;
}

// The file name of this test executable without its extension.
inline std::wstring ExecutableName()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, length);
    name.erase(0, name.find_last_of(L"\\/") + 1);
    return name.substr(0, name.find_last_of(L'.'));
}

inline void CreateEmptyFile(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        CloseHandle(file);
    }
}

class ScopedTempFolder
{
public:
    ScopedTempFolder()
    {
        wchar_t buffer[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, buffer);
        std::wstring temp = buffer;
        if (!temp.empty() && temp.back() == L'\\')
        {
            temp.pop_back();
        }
        // Each executable names its folders apart from the others', so that the first folder of a
        // run can remove what an earlier run of the same executable left, and nothing else.
        const std::wstring prefix = L"pagebridge-" + ExecutableName();
        static bool leftoversRemoved = false;
        if (!leftoversRemoved)
        {
            leftoversRemoved = true;
            RemoveMatching(temp, prefix + L"-*");
        }
        path = temp + L"\\" + UniqueName(prefix.c_str());
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~ScopedTempFolder() { RemoveTree(path); }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    // Without a trailing separator.
    const std::wstring& Path() const { return path; }

private:
    std::wstring path;
};

}  // namespace pagebridge::testing
