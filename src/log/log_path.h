// The rules that name the log's files: where the settings put the file, the fallbacks an opening
// takes, and the names of its archives. Free functions without state, for the log and for a
// program that lists a log's files; any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace pagebridge
{

// The marker that starts the extension, and the archives' extension after it.
inline constexpr wchar_t kArchiveMarker = L'.';
inline constexpr wchar_t kArchiveSuffix[] = L"bak";

// fileName in folder (the Folder setting), with a separator between them when folder has none.
std::wstring LogPathInFolder(std::wstring folder, const std::wstring& fileName);

// The folder of the module path, with its separator; false when the path has no folder.
bool FolderOfModule(const std::wstring& modulePath, std::wstring& folder);

// The name a second writer of the same log uses: the process id before the file name's marker
// ("app.log" -> "app-1234.log").
std::wstring PerProcessPath(const std::wstring& path, DWORD processId);

// fileName in the user's local data folder, where the log goes when its own place is denied;
// false when there is no such folder.
bool DataFolderPath(const std::wstring& fileName, std::wstring& path);

// The part of path before the file name's marker: what archive names start with.
std::wstring ArchiveStem(const std::wstring& path);

// The archive a full file moves to: with rotationCount 1 (or any below 2 but 0) the one
// "<stem>.bak", with more "<stem>-<number>.bak"; empty with rotationCount 0, which keeps none.
std::wstring ArchivePath(const std::wstring& path, int rotationCount, uint32_t number);

// Creates folder and every missing level above it; a folder that cannot be made whole leaves
// nothing behind of what this call created. False for an empty path or one without a separator.
bool CreateLogFolder(const std::wstring& folder);

}  // namespace pagebridge
