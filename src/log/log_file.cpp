// Where composed lines go: the debugger, the log file in the ANSI code page, or both; opening,
// rotating and heading the file.
#include <windows.h>

#include <winver.h>

#include <cwchar>
#include <memory>
#include <optional>

#include "base/guard.h"
#include "log/logger.h"
#include "registry/format_string.h"
#include "system/data_folder.h"

namespace pagebridge
{
namespace
{

constexpr wchar_t kArchiveMarker = L'.';
constexpr wchar_t kArchiveSuffix[] = L"bak";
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

std::string ToAnsi(const wchar_t* text, size_t length, UINT codePage)
{
    if (text == nullptr)
    {
        return std::string();
    }
    if (length == 0)
    {
        length = std::wcslen(text);
    }
    if (length == 0)
    {
        return std::string();
    }
    // Double-byte code pages need more bytes than characters: ask the conversion how many.
    const int characters = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(codePage, 0, text, characters, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
    {
        return std::string();
    }
    std::string ansi(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, text, characters, ansi.data(), bytes, nullptr, nullptr);
    return ansi;
}

// The ANSI form of a line, on the stack when it fits, as most lines do.
class AnsiLine
{
public:
    AnsiLine(const wchar_t* text, size_t length)
    {
        const int characters = static_cast<int>(length);
        int bytes = characters == 0 ? 0
                                    : WideCharToMultiByte(CP_ACP, 0, text, characters, onStack,
                                                          sizeof onStack, nullptr, nullptr);
        if (bytes > 0)
        {
            data = onStack;
            size = static_cast<size_t>(bytes);
            return;
        }
        heap = ToAnsi(text, length);
        data = heap.data();
        size = heap.size();
    }

    const char* data = nullptr;
    size_t size = 0;

private:
    char onStack[3 * (kLineLimit + 2)];
    std::string heap;
};

int Logger::WriteLine(const wchar_t* text, uint32_t length)
{
    return Guarded(0, [&] {
        // The conversion needs no lock: writers queue only for the write itself.
        const bool toFile = LogMode::WritesToFile(settings.mode);
        const AnsiLine ansi(toFile && text != nullptr ? text : L"", toFile && text != nullptr ? length : 0);
        ScopedLock guard(fileLock);
        return DeliverLocked(text, length, &ansi) ? 1 : 0;
    });
}

bool Logger::DeliverLocked(const wchar_t* text, uint32_t length, const AnsiLine* ansi)
{
    // Nothing is asked of any output: nothing is missing.
    if (settings.Silent())
    {
        return true;
    }
    if (text == nullptr || *text == L'\0' || length == 0)
    {
        return false;
    }
    const uint32_t mode = settings.mode;
    if (LogMode::WritesToDebugger(mode))
    {
        OutputDebugStringW(text);
    }
    if (mode == LogMode::kDebugger)
    {
        return true;
    }
    if (!initialised.load(std::memory_order_acquire) || !file)
    {
        return false;
    }
    if (CheckExpiry() == 0)
    {
        return true;
    }
    const bool delivered =
        ansi != nullptr && ansi->size != 0 ? WriteToFile(*ansi) : WriteToFile(text, length);
    if (settings.level == LogLevel::kFlushEveryLine)
    {
        FlushFileBuffers(file.get());
    }
    return delivered;
}

bool Logger::WriteToFile(const wchar_t* text, size_t length)
{
    return WriteToFile(AnsiLine(text, length));
}

bool Logger::WriteToFile(const AnsiLine& ansi)
{
    DWORD written = 0;
    return file && ansi.size != 0 &&
           WriteFile(file.get(), ansi.data, static_cast<DWORD>(ansi.size), &written, nullptr) &&
           written == ansi.size;
}

void Logger::RotateIfFull()
{
    // A cheap look first, without the lock, as every line pays it.
    if (!file || settings.sizeLimit == 0 || GetFileSize(file.get(), nullptr) < settings.sizeLimit)
    {
        return;
    }
    ScopedLock guard(fileLock);
    if (file && settings.sizeLimit != 0 && GetFileSize(file.get(), nullptr) >= settings.sizeLimit)
    {
        OpenLogFile();
    }
}

int Logger::OpenLogFile()
{
    bool opened = false;
    {
        ScopedLock guard(fileLock);
        // A result to return at once, or none: go on to the header. An exception goes on too,
        // with whatever file was opened by then.
        const std::optional<int> early = Guarded(std::optional<int>(), [&]() -> std::optional<int> {
            if (file)
            {
                // The closing text belongs to the file being closed, whatever the new level
                // and mode: written there, and only marked when it arrived.
                if (!closingWritten && WriteToFile(closingText.c_str(), closingText.size()))
                {
                    closingWritten = true;
                }
                file.reset();
            }
            if (settings.level <= LogLevel::kOff || !LogMode::WritesToFile(settings.mode))
            {
                Trace(L"pagebridge log: no file output");
                return 1;
            }
            if (settings.rotationCount != 0 && RotateLogFile() == 0)
            {
                settings.sizeLimit = 0;
            }
            for (int attempt = 0; attempt < 2 && !opened; ++attempt)
            {
                const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (handle != INVALID_HANDLE_VALUE && handle != nullptr)
                {
                    file.reset(handle);
                    SetFilePointer(file.get(), 0, nullptr, FILE_END);
                    closingWritten = false;
                    Trace(L"pagebridge log: opened %ls", path.c_str());
                    opened = true;
                    break;
                }
                const DWORD error = GetLastError();
                Trace(L"pagebridge log: cannot open %ls, error %lu", path.c_str(),
                      static_cast<unsigned long>(error));
                if (error != ERROR_ACCESS_DENIED || attempt == 1)
                {
                    return 0;
                }
                // Where the log may not be written, it goes to the user's own data folder.
                std::wstring folder;
                if (GetLocalDataFolder(folder, L"") != 0)
                {
                    return 0;
                }
                path = folder + name;
            }
            return std::nullopt;
        });
        if (early.has_value())
        {
            return *early;
        }
    }
    if (opened && BuildHeader() != 0 && !header.empty())
    {
        WriteLine(header.c_str(), static_cast<uint32_t>(header.size()));
    }
    return 1;
}

int Logger::RotateLogFile()
{
    // No file yet is nothing to archive, not a failure: it must neither use up an archive number
    // nor switch the size limit off.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND)
    {
        return 1;
    }
    // The marker is looked for in the file name only: a folder that contains it must not send
    // the archive elsewhere.
    const size_t nameStart =
        path.find_last_of(L"\\/") == std::wstring::npos ? 0 : path.find_last_of(L"\\/") + 1;
    const size_t marker = path.find(kArchiveMarker, nameStart);
    std::wstring archive = path.substr(0, marker);
    if (settings.rotationCount > 1)
    {
        std::wstring number;
        FormatString(number, L"-%u", rotationNumber);
        archive += number;
        ++rotationNumber;
    }
    archive += kArchiveMarker;
    archive += kArchiveSuffix;
    Trace(L"pagebridge log: archive %ls", archive.c_str());
    return MoveFileExW(path.c_str(), archive.c_str(), MOVEFILE_REPLACE_EXISTING) ? 1 : 0;
}

int Logger::BuildHeader()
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

HRESULT Logger::Flush()
{
    if (settings.Silent())
    {
        return S_OK;
    }
    if (!file)
    {
        return E_FAIL;
    }
    FlushFileBuffers(file.get());
    Sleep(100);
    return S_OK;
}

// Copied under the file lock: a concurrent apply may move the file and rebuild the path.
HRESULT Logger::GetLogPath(wchar_t* buffer, uint32_t capacity)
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
