#include "system/data_folder.h"

#include <sddl.h>
#include <shlobj.h>

#include <utility>

#include "base/hresult.h"
#include "base/text.h"
#include "system/os_version.h"

namespace pagebridge
{

namespace
{

constexpr DWORD kPathCapacity = MAX_PATH;
constexpr DWORD kFirstShellFolderMajorVersion = 6;

// GetEnvironmentVariableW and GetWindowsDirectoryW can fail without setting an error (a variable
// that is set but empty, a value longer than the buffer). The caller clears the last error before
// them, and a failure that leaves it clear becomes E_FAIL instead of the success a zero code
// would report.
HRESULT FailureFromLastError()
{
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HresultFromWin32(error) : E_FAIL;
}

// A length of 0 is a failure; one not below the capacity is the size the text would need, with
// nothing written.
bool HoldsText(DWORD length, const wchar_t* buffer)
{
    return length != 0 && length < kPathCapacity && buffer[0] != L'\0';
}

}  // namespace

HRESULT GetLocalDataFolder(std::wstring& out, const std::wstring& subfolder)
{
    const OsVersion version;
    if (version.info.dwMajorVersion < kFirstShellFolderMajorVersion)
    {
        return E_FAIL;
    }
    wchar_t localData[kPathCapacity] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localData)))
    {
        return E_FAIL;
    }
    std::wstring path;
    FormatString(path, LocalDataPattern, localData);
    if (!subfolder.empty())
    {
        path += subfolder;
        path += PathSeparator;
    }
    // CreateFolderTree's bare kInvalidParameterResult is a failure too.
    const HRESULT created = CreateFolderTree(path);
    if (created != S_OK)
    {
        return created;
    }
    out = std::move(path);
    return S_OK;
}

HRESULT UserDataFolder::Get(std::wstring& out, const std::wstring& name, int csidl)
{
    if (name.empty())
    {
        return kInvalidParameterResult;
    }
    if (folder.empty())
    {
        // Resolve's bare kInvalidParameterResult is a failure too.
        const HRESULT resolved = Resolve(name, csidl);
        if (resolved != S_OK)
        {
            return resolved;
        }
        if (folder.empty())
        {
            return E_FAIL;
        }
    }
    if (&out != &folder)
    {
        out = folder;
    }
    return S_OK;
}

HRESULT UserDataFolder::Resolve(const std::wstring& name, int csidl)
{
    const OsVersion version;
    if (name.empty())
    {
        return kInvalidParameterResult;
    }
    wchar_t buffer[kPathCapacity] = {};
    // Every system from Vista on has the shell folders, whatever version its manifest lets the host
    // see; only older ones fall back to the environment.
    if (version.info.dwMajorVersion >= kFirstShellFolderMajorVersion)
    {
        wchar_t shellFolder[kPathCapacity] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, shellFolder)) &&
            shellFolder[0] != L'\0')
        {
            FormatString(folder, ShellFolderPattern, shellFolder, name.c_str());
        }
        else
        {
            SetLastError(ERROR_SUCCESS);
            const UINT length = GetWindowsDirectoryW(buffer, kPathCapacity);
            if (!HoldsText(length, buffer))
            {
                return FailureFromLastError();
            }
            FormatString(folder, DriveRootPattern, buffer[0], name.c_str());
        }
    }
    else
    {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(DataFolderVariable, buffer, kPathCapacity);
        if (!HoldsText(length, buffer))
        {
            return FailureFromLastError();
        }
        FormatString(folder, EnvironmentPattern, buffer, name.c_str());
    }
    return CreateFolderTree(folder);
}

HRESULT CreateFolderTree(const std::wstring& path)
{
    if (path.empty())
    {
        return kInvalidParameterResult;
    }
    std::wstring rest = path;
    std::wstring built;
    if (SplitFirstComponent(rest, built).empty())
    {
        return kInvalidParameterResult;
    }

    // Without an access list of its own the fallback lets each directory take the permissions it
    // inherits from its parent. Systems without integrity levels cannot make the labelled one.
    SECURITY_DESCRIPTOR fallback;
    InitializeSecurityDescriptor(&fallback, SECURITY_DESCRIPTOR_REVISION);
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), &fallback, FALSE};
    UniqueLocalMemory labelled;
    if (MakeIntegrityLabelDescriptor(labelled) == S_OK && labelled)
    {
        attributes.lpSecurityDescriptor = labelled.get();
    }

    bool lastExisted = false;
    std::wstring component;
    while (!rest.empty())
    {
        built += PathSeparator;
        built += SplitFirstComponent(rest, component);
        lastExisted = false;
        if (!CreateDirectoryW(built.c_str(), &attributes))
        {
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS)
            {
                return HresultFromWin32(error);
            }
            lastExisted = true;
        }
    }
    // A file in the way of an inner directory makes the next creation fail; one in the place of
    // the last directory would otherwise pass for the folder itself.
    if (lastExisted)
    {
        const DWORD attributesFound = GetFileAttributesW(built.c_str());
        if (attributesFound == INVALID_FILE_ATTRIBUTES || (attributesFound & FILE_ATTRIBUTE_DIRECTORY) == 0)
        {
            return HresultFromWin32(ERROR_ALREADY_EXISTS);
        }
    }
    return S_OK;
}

const std::wstring& SplitFirstComponent(std::wstring& rest, std::wstring& first)
{
    const size_t separator = rest.find_first_of(PathSeparators);
    if (separator == std::wstring::npos)
    {
        first = std::move(rest);
        rest.clear();
    }
    else
    {
        first.assign(rest, 0, separator);
        rest.erase(0, separator + 1);
    }
    return first;
}

HRESULT MakeIntegrityLabelDescriptor(UniqueLocalMemory& descriptor)
{
    UniqueLocalMemory made;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(IntegrityLabelSddl, SDDL_REVISION_1, made.put(),
                                                              nullptr))
    {
        return HresultFromLastError();
    }
    BOOL present = FALSE;
    PACL sacl = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorSacl(made.get(), &present, &sacl, &defaulted))
    {
        return HresultFromLastError();
    }
    descriptor = std::move(made);
    return S_OK;
}

}  // namespace pagebridge
