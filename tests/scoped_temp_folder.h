// A uniquely named folder below the temporary folder, removed with everything in it when its
// owner goes away, and the file-system checks the tests make on it. For one test thread.
#pragma once

#include <windows.h>

#include <string>

#include "registry/format_string.h"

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
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE)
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
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

// A name no other run or test uses: the process id and a count within the process.
inline std::wstring UniqueName(const wchar_t* prefix)
{
    static unsigned long count = 0;
    std::wstring name;
    FormatString(name, L"%ls-%lu-%lu", prefix, GetCurrentProcessId(), ++count);
    return name;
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
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        path = temp + UniqueName(L"pagebridge");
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
