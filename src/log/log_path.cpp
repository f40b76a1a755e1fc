/*
 * Composes log file and archive names as strings, and makes the log's folder on disk. The
 * per-process name and the archive stem split a path at the same point, the first marker after the
 * last separator, so a file tagged with a process id gets archives that carry the tag too.
 */
#include "log/log_path.h"

#include <vector>

#include "base/text.h"
#include "log/trace.h"
#include "system/data_folder.h"

namespace pagebridge
{
namespace
{

// Where the file name starts: the marker is looked for there only, so that a folder that
// contains it does not send a name elsewhere.
size_t NameStart(const std::wstring& path)
{
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? 0 : separator + 1;
}

}  // namespace

std::wstring LogPathInFolder(std::wstring folder, const std::wstring& fileName)
{
    if (folder.empty() || folder.back() != L'\\')
    {
        folder += L'\\';
    }
    return folder + fileName;
}

bool FolderOfModule(const std::wstring& modulePath, std::wstring& folder)
{
    const size_t separator = modulePath.find_last_of(L'\\');
    if (separator == std::wstring::npos)
    {
        return false;
    }
    // The separator stays on, so a caller can append a file name directly.
    folder = modulePath.substr(0, separator + 1);
    return true;
}

std::wstring PerProcessPath(const std::wstring& path, DWORD processId)
{
    const size_t marker = path.find(kArchiveMarker, NameStart(path));
    std::wstring tag;
    FormatString(tag, L"-%lu", static_cast<unsigned long>(processId));
    std::wstring result = path;
    // The first marker counts: "app.log.txt" becomes "app-1234.log.txt". A name without one gets
    // the tag at its end.
    result.insert(marker == std::wstring::npos ? result.size() : marker, tag);
    return result;
}

bool DataFolderPath(const std::wstring& fileName, std::wstring& path)
{
    std::wstring folder;
    if (GetLocalDataFolder(folder, L"") != 0)
    {
        return false;
    }
    path = folder + fileName;
    return true;
}

std::wstring ArchiveStem(const std::wstring& path)
{
    // Without a marker the count is npos, and substr returns the whole path.
    return path.substr(0, path.find(kArchiveMarker, NameStart(path)));
}

std::wstring ArchivePath(const std::wstring& path, int rotationCount, uint32_t number)
{
    if (rotationCount == 0)
    {
        return std::wstring();
    }
    std::wstring archive = ArchiveStem(path);
    // For "C:\logs\app.log" and number 2, a count of 3 gives "C:\logs\app-2.bak" and a count of 1
    // "C:\logs\app.bak".
    if (rotationCount > 1)
    {
        std::wstring numbered;
        FormatString(numbered, L"-%u", number);
        archive += numbered;
    }
    archive += kArchiveMarker;
    archive += kArchiveSuffix;
    return archive;
}

bool CreateLogFolder(const std::wstring& folder)
{
    if (folder.empty())
    {
        return false;
    }
    size_t separator = folder.find(L'\\');
    if (separator == std::wstring::npos)
    {
        Trace(L"%ls is no folder path", folder.c_str());
        return false;
    }
    // The levels this call created go again, innermost first, when a later one fails.
    std::vector<std::wstring> created;
    auto undo = [&created] {
        for (auto level = created.rbegin(); level != created.rend(); ++level)
        {
            // Removes empty directories only, so a level that has gained other content meanwhile
            // stays.
            RemoveDirectoryW(level->c_str());
        }
    };
    auto create = [&created](const std::wstring& partial) {
        if (CreateDirectoryW(partial.c_str(), nullptr))
        {
            created.push_back(partial);
            return true;
        }
        // A level that already exists is accepted but not recorded, so undo never touches it.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
        {
            Trace(L"cannot create %ls", partial.c_str());
            return false;
        }
        return true;
    };
    // The search starts past the first separator, so the drive is not created: "C:\logs\app" makes
    // "C:\logs" here and the full path after the loop.
    while ((separator = folder.find(L'\\', separator + 1)) != std::wstring::npos)
    {
        if (!create(folder.substr(0, separator)))
        {
            undo();
            return false;
        }
    }
    if (!create(folder))
    {
        undo();
        return false;
    }
    Trace(L"folder %ls", folder.c_str());
    return true;
}

}  // namespace pagebridge
