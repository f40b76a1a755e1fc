// The library's data folder: a folder below the user's local application data, or below a shell
// folder the caller names with fallbacks to an environment value and the system drive. Every
// directory of its path is created with a low mandatory integrity label, so that the host's
// low-integrity processes can write there too.
// The free functions keep no state and may run on any thread. A UserDataFolder caches the folder
// it builds for its own lifetime and has no lock: one thread at a time, or under its owner's lock.
#pragma once

#include <windows.h>

#include <string>

#include "base/unique_handle.h"

namespace pagebridge
{

// Patterns for FormatString, each ending in a separator so that a file name can follow directly.
// Arguments: the local application-data path.
inline constexpr wchar_t LocalDataPattern[] = L"%ls\\pagebridge\\";
// Arguments: the shell folder path, the folder name.
inline constexpr wchar_t ShellFolderPattern[] = L"%ls\\%ls\\";
// Arguments: the system drive letter, the folder name.
inline constexpr wchar_t DriveRootPattern[] = L"%lc:\\%ls\\";
// Arguments: the value of DataFolderVariable, the folder name.
inline constexpr wchar_t EnvironmentPattern[] = L"%ls\\%ls\\";

inline constexpr wchar_t DataFolderVariable[] = L"APPDATA";
inline constexpr wchar_t PathSeparator[] = L"\\";
inline constexpr wchar_t PathSeparators[] = L"\\/";
// Only a SACL with the low label and no-write-up; without an access list of its own, a directory
// made with it keeps the permissions it inherits.
inline constexpr wchar_t IntegrityLabelSddl[] = L"S:(ML;;NW;;;LW)";

// The bare Win32 code, not an HRESULT built from it: callers test every result only for zero.
inline constexpr HRESULT kInvalidParameterResult = ERROR_INVALID_PARAMETER;

// out = the folder "pagebridge" below the local application data, then subfolder and a separator
// when subfolder is given, with every directory created. E_FAIL before Windows Vista, where the
// shell has no such folder. out is set only on success.
HRESULT GetLocalDataFolder(std::wstring& out, const std::wstring& subfolder);

class UserDataFolder
{
public:
    virtual ~UserDataFolder() = default;

    // The folder named name below the shell folder csidl, built and created by the first call;
    // later calls return that folder whatever they pass, and return 0 even when creating it
    // failed the first time. out is untouched on failure.
    HRESULT Get(std::wstring& out, const std::wstring& name, int csidl);

    // Builds folder and creates its directories. From Windows Vista on it lies below the shell
    // folder csidl, or below the system drive's root when the shell has none; on older systems it
    // lies below the folder DataFolderVariable names. folder stays set when the creation fails.
    HRESULT Resolve(const std::wstring& name, int csidl);

    const std::wstring& Folder() const { return folder; }

private:
    std::wstring folder;
};

// Creates every directory of path after its first component, which (usually the drive) is taken
// as existing. Existing directories are passed over; directories created before a failure remain.
// 87 for an empty path or one that starts with a separator.
HRESULT CreateFolderTree(const std::wstring& path);

// Moves the text of rest before its first separator into first and drops that separator; without
// a separator, all of rest moves. Returns first.
const std::wstring& SplitFirstComponent(std::wstring& rest, std::wstring& first);

// A self-relative descriptor from IntegrityLabelSddl. descriptor is untouched on failure.
HRESULT MakeIntegrityLabelDescriptor(UniqueLocalMemory& descriptor);

}  // namespace pagebridge
