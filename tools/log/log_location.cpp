#include "log_location.h"

#include <algorithm>

#include "base/unique_handle.h"
#include "log/log_path.h"

namespace pagebridge::logtool
{
namespace
{

std::wstring FolderOf(const std::wstring& path)
{
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

std::wstring CurrentDirectory()
{
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    std::wstring text(folder, length < MAX_PATH ? length : 0);
    if (!text.empty() && text.back() != L'\\')
    {
        text += L'\\';
    }
    return text;
}

// The files in folder that match pattern (a FindFirstFile pattern) and whose name, between
// prefix and suffix, holds digits only (or, with digits false, anything).
void Collect(const std::wstring& folder, const std::wstring& prefix, const std::wstring& suffix, bool digits,
             std::vector<LogFileEntry>& out)
{
    WIN32_FIND_DATAW found;
    const std::wstring pattern = digits ? prefix + L"-*" + suffix : prefix + suffix;
    const UniqueFindHandle find(FindFirstFileW((folder + pattern).c_str(), &found));
    if (!find)
    {
        return;
    }
    do
    {
        const std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        {
            continue;
        }
        if (digits)
        {
            const size_t start = prefix.size() + 1;
            if (name.size() <= start + suffix.size() ||
                name.substr(start, name.size() - start - suffix.size()).find_first_not_of(L"0123456789") !=
                    std::wstring::npos)
            {
                continue;
            }
        }
        const std::wstring path = folder + name;
        if (std::any_of(out.begin(), out.end(),
                        [&](const LogFileEntry& entry) { return entry.path == path; }))
        {
            continue;
        }
        LogFileEntry entry;
        entry.path = path;
        entry.size = (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
        entry.written = found.ftLastWriteTime;
        out.push_back(entry);
    } while (FindNextFileW(find.get(), &found));
}

bool Newer(const LogFileEntry& first, const LogFileEntry& second)
{
    return CompareFileTime(&first.written, &second.written) > 0;
}

// The executable as the system names it: a full path with backslashes alone, which is what the
// host's own log starts from. A user may type a relative one or one with forward slashes.
std::wstring FullPath(const std::wstring& path)
{
    if (path.empty())
    {
        return path;
    }
    wchar_t full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return length != 0 && length < MAX_PATH ? std::wstring(full, length) : path;
}

}  // namespace

LogLocation::LogLocation(const std::wstring& folder, const std::wstring& given, const std::wstring& file)
{
    const std::wstring host = FullPath(given);
    name = file;
    if (name.empty() && !host.empty())
    {
        std::wstring executable = host.substr(FolderOf(host).size());
        const size_t dot = executable.find_last_of(L'.');
        name = (dot == std::wstring::npos ? executable : executable.substr(0, dot)) + L".log";
    }
    // Without a Folder setting the log takes the host executable's folder.
    std::wstring hostFolder;
    if (host.empty() || !FolderOfModule(host, hostFolder))
    {
        hostFolder = CurrentDirectory();
    }
    configured = LogPathInFolder(folder.empty() ? hostFolder : folder, name);
    std::wstring fallback;
    if (DataFolderPath(name, fallback))
    {
        dataFallback = fallback;
    }
}

std::vector<LogFileEntry> LogLocation::Current() const
{
    std::vector<LogFileEntry> files;
    if (!Known())
    {
        return files;
    }
    for (const std::wstring& path : {configured, dataFallback})
    {
        if (path.empty())
        {
            continue;
        }
        // The file itself, and the name-PID files of second instances beside it.
        const std::wstring folder = FolderOf(path);
        const std::wstring stem = ArchiveStem(path).substr(folder.size());
        const std::wstring rest = path.substr(folder.size() + stem.size());
        Collect(folder, stem, rest, false, files);
        Collect(folder, stem, rest, true, files);
    }
    std::stable_sort(files.begin(), files.end(), Newer);
    return files;
}

std::vector<LogFileEntry> LogLocation::Archives(const std::wstring& path) const
{
    std::vector<LogFileEntry> files;
    const std::wstring folder = FolderOf(path);
    const std::wstring stem = ArchiveStem(path).substr(folder.size());
    // The one archive name, and the numbered ones: what follows the stem in ArchivePath's names.
    const std::wstring suffix = ArchivePath(path, 1, 0).substr(folder.size() + stem.size());
    Collect(folder, stem, suffix, false, files);
    Collect(folder, stem, suffix, true, files);
    std::stable_sort(files.begin(), files.end(), Newer);
    return files;
}

std::wstring LogLocation::Active() const
{
    const std::vector<LogFileEntry> files = Current();
    return files.empty() ? configured : files.front().path;
}

}  // namespace pagebridge::logtool
