#include "log/log_file.h"

#include <windows.h>

#include <winver.h>

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "base/ansi_line.h"
#include "base/guard.h"
#include "base/text.h"
#include "log/line_format.h"
#include "log/log_path.h"
#include "log/trace.h"

namespace pagebridge
{
namespace
{

constexpr wchar_t kEntrySeparator[] = L"\r\n";

// The version values of the header, in order, with the gap that follows each name.
struct VersionEntry
{
    const wchar_t* name;
    const wchar_t* gap;
};
constexpr VersionEntry kVersionEntries[] = {
    {L"FileDescription", L":  "}, {L"FileVersion", L":  "}, {L"ProductName", L":      "},
    {L"ProductVersion", L":   "}, {L"CompanyName", L":  "}, {L"LegalCopyright", L":   "},
};

}  // namespace

void LogFile::Name(const wchar_t* fileName, HMODULE newModule)
{
    name = fileName;
    module = newModule;
}

void LogFile::Place(std::wstring configured)
{
    ScopedLock guard(fileLock);
    if (configured != configuredPath)
    {
        configuredPath = std::move(configured);
        if (file)
        {
            movePending = true;
        }
        else
        {
            path = configuredPath;
            movePending = false;
        }
    }
}

bool LogFile::CommitBatch(void* context, const char* data, size_t size)
{
    LogFile* const self = static_cast<LogFile*>(context);
    return Guarded(false, [&] {
        ScopedLock guard(self->fileLock);
        return self->WriteBytesLocked(data, size);
    });
}

bool LogFile::WriteBytesLocked(const char* data, size_t size)
{
    if (!file || size == 0)
    {
        return false;
    }
    DWORD written = 0;
    const bool whole =
        fileWriter(file.get(), data, static_cast<DWORD>(size), &written, nullptr) && written == size;
    fileSize.store(fileSize.load(std::memory_order_relaxed) + written, std::memory_order_relaxed);
    if (settings.level == LogLevel::kFlushEveryLine)
    {
        FlushFileBuffers(file.get());
    }
    return whole;
}

bool LogFile::WriteTextLocked(const wchar_t* text, size_t length)
{
    const AnsiLine ansi(text, length);
    return WriteBytesLocked(ansi.data, ansi.size);
}

void LogFile::ReopenFull()
{
    ScopedLock guard(fileLock);
    if (file && settings.sizeLimit != 0 && IsFull())
    {
        Open();
    }
}

namespace
{

uint32_t SizeOf(HANDLE file)
{
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size))
    {
        return 0;
    }
    return size.QuadPart > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(size.QuadPart);
}

}  // namespace

int LogFile::Open()
{
    ScopedLock guard(fileLock);
    // An exception goes on to the end with whatever file was opened by then.
    return Guarded(1, [&] {
        if (file)
        {
            // The closing text belongs to the file being closed, whatever the new level and
            // mode: written there, and only marked when it arrived.
            if (!closingWritten && WriteTextLocked(kClosingText, std::size(kClosingText) - 1))
            {
                closingWritten = true;
            }
            file.reset();
        }
        // A new folder setting takes effect here, with a fresh choice of fallbacks.
        if (movePending)
        {
            path = configuredPath;
            movePending = false;
        }
        if (LogSeams* const seam = seams.load(std::memory_order_acquire))
        {
            seam->Reopening();
        }
        fileSize.store(0, std::memory_order_relaxed);
        reopenBase.store(0, std::memory_order_relaxed);
        openedLevel.store(settings.level, std::memory_order_relaxed);
        openedMode.store(settings.mode, std::memory_order_relaxed);
        if (settings.level <= LogLevel::kOff || !LogMode::WritesToFile(settings.mode))
        {
            Trace(L"no file output");
            return 1;
        }
        // A move that fails (a viewer holding the file without delete sharing) keeps the limit:
        // the file is continued and the move is tried again at the next crossing.
        if (settings.rotationCount != 0 && Rotate() == 0)
        {
            Trace(L"%ls stays, archiving is tried again later", path.c_str());
        }
        bool perProcess = false;
        bool dataFolder = false;
        for (;;)
        {
            // Read sharing only: a viewer may read along, but no second writer may open the file
            // or move it away while it is open.
            const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE && handle != nullptr)
            {
                file.reset(handle);
                SetFilePointer(file.get(), 0, nullptr, FILE_END);
                closingWritten = false;
                break;
            }
            const DWORD error = GetLastError();
            Trace(L"cannot open %ls, error %lu", path.c_str(), static_cast<unsigned long>(error));
            if (error == ERROR_SHARING_VIOLATION && !perProcess)
            {
                // Another process writes this log (a second instance of the host): this one
                // keeps a file of its own beside it rather than losing its lines.
                perProcess = true;
                path = PerProcessPath(path, GetCurrentProcessId());
                continue;
            }
            if (error == ERROR_ACCESS_DENIED && !dataFolder)
            {
                // Where the log may not be written, it goes to the user's own data folder.
                if (!DataFolderPath(name, path))
                {
                    return 0;
                }
                dataFolder = true;
                if (perProcess)
                {
                    path = PerProcessPath(path, GetCurrentProcessId());
                }
                continue;
            }
            return 0;
        }
        const uint32_t size = SizeOf(file.get());
        fileSize.store(size, std::memory_order_relaxed);
        reopenBase.store(size, std::memory_order_relaxed);
        Trace(L"opened %ls", path.c_str());
        // The header opens the file before any line can: it is written with the lock still held.
        if (BuildHeader() != 0 && !header.empty())
        {
            if (LogMode::WritesToDebugger(settings.mode))
            {
                OutputDebugStringW(header.c_str());
            }
            WriteTextLocked(header.c_str(), header.size());
        }
        return 1;
    });
}

int LogFile::Rotate()
{
    // Only a file is archived. No file yet is nothing to archive, not a failure: it must neither
    // use up an archive number nor count as a move that failed. A directory in the log's place
    // is not ours to rename; opening the log there fails and finds another place.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 1 : 0;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        return 1;
    }
    // A directory that holds an archive's name is passed over: a numbered archive takes the next
    // number, and the one archive name leaves the file where it is until the next crossing.
    constexpr int kNumbersTried = 16;
    // A move that fails uses up no number: the next attempt takes the same one.
    const bool numbered = settings.rotationCount > 1;
    for (int attempt = 0; attempt < kNumbersTried; ++attempt)
    {
        const std::wstring archive = ArchivePath(path, settings.rotationCount, rotationNumber);
        const DWORD existing = GetFileAttributesW(archive.c_str());
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0)
        {
            Trace(L"%ls is a directory, not an archive", archive.c_str());
            if (!numbered)
            {
                return 0;
            }
            ++rotationNumber;
            continue;
        }
        Trace(L"archive %ls", archive.c_str());
        if (!MoveFileExW(path.c_str(), archive.c_str(), MOVEFILE_REPLACE_EXISTING))
        {
            return 0;
        }
        if (numbered)
        {
            ++rotationNumber;
        }
        return 1;
    }
    return 0;
}

int LogFile::BuildHeader()
{
    if (!header.empty())
    {
        return 1;
    }
    return Guarded(0, [this] {
        wchar_t modulePath[MAX_PATH] = {};
        GetModuleFileNameW(module, modulePath, MAX_PATH);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(modulePath, &ignored);
        if (size == 0)
        {
            return 1;
        }
        std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[size]);
        if (!data)
        {
            return 0;
        }
        if (!GetFileVersionInfoW(modulePath, 0, size, data.get()))
        {
            return 1;
        }
        DWORD translation = 0x040904B0;
        void* table = nullptr;
        UINT tableBytes = 0;
        if (VerQueryValueW(data.get(), L"\\VarFileInfo\\Translation", &table, &tableBytes) && tableBytes >= 4)
        {
            const WORD* pair = static_cast<const WORD*>(table);
            translation = (static_cast<DWORD>(pair[0]) << 16) | pair[1];
        }

        std::wstring text = L"==== pagebridge log ====";
        wchar_t executable[MAX_PATH] = {};
        const DWORD executableLength = GetModuleFileNameW(nullptr, executable, MAX_PATH);
        if (executableLength != 0 && executableLength < MAX_PATH)
        {
            text += kEntrySeparator;
            text += L"Host";
            text += L":           ";
            text += executable;
        }
        for (const VersionEntry& entry : kVersionEntries)
        {
            std::wstring block;
            FormatString(block, L"\\StringFileInfo\\%08lx\\%ls", static_cast<unsigned long>(translation),
                         entry.name);
            if (block.size() >= MAX_PATH)
            {
                continue;
            }
            void* value = nullptr;
            UINT characters = 0;
            if (VerQueryValueW(data.get(), block.c_str(), &value, &characters) && value != nullptr &&
                characters <= MAX_PATH)
            {
                text += kEntrySeparator;
                text += entry.name;
                text += entry.gap;
                text += static_cast<const wchar_t*>(value);
            }
        }
        text += kEntrySeparator;
        text += L"========================";
        text += kLineTerminator;
        header = std::move(text);
        return 1;
    });
}

HRESULT LogFile::Flush()
{
    if (!file)
    {
        return E_FAIL;
    }
    FlushFileBuffers(file.get());
    Sleep(100);
    return S_OK;
}

// Copied under the file lock: a concurrent apply may move the file and rebuild the path.
HRESULT LogFile::GetPath(wchar_t* buffer, uint32_t capacity)
{
    if (buffer == nullptr)
    {
        return E_FAIL;
    }
    ScopedLock guard(fileLock);
    if (capacity <= path.size())
    {
        return E_FAIL;
    }
    std::wmemcpy(buffer, path.c_str(), path.size() + 1);
    return S_OK;
}

}  // namespace pagebridge
