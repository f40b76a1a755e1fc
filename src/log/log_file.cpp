// Where composed lines go: the debugger, the log file in the ANSI code page, or both; opening,
// rotating and heading the file.
#include <windows.h>

#include <emmintrin.h>
#include <winver.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>

#include "base/guard.h"
#include "log/line_format.h"
#include "log/log_path.h"
#include "log/logger.h"
#include "registry/format_string.h"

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

namespace
{

// Narrows the characters of text in steps of sixteen into out, each step's characters ORed into
// seen; returns how many it narrowed. Characters above 0xFF come out wrong here, and seen says so.
__attribute__((target("sse2"))) size_t NarrowSixteens(const wchar_t* text, size_t length, char* out,
                                                      uint32_t* seen)
{
    __m128i any = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= length; i += 16)
    {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
        any = _mm_or_si128(any, _mm_or_si128(first, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(first, second));
    }
    any = _mm_or_si128(any, _mm_srli_si128(any, 8));
    any = _mm_or_si128(any, _mm_srli_si128(any, 4));
    *seen |= static_cast<uint32_t>(_mm_cvtsi128_si32(any));
    return i;
}

}  // namespace

// The ANSI form of a line, on the stack when it fits, as most lines do.
class AnsiLine
{
public:
    AnsiLine(const wchar_t* text, size_t length)
    {
        // Most lines are ASCII, which every ANSI code page (UTF-8 included) maps to the same
        // bytes: those are narrowed here, which costs a fraction of asking the system. The first
        // other character hands the whole line to the conversion.
        if (length <= sizeof onStack && NarrowAscii(text, length))
        {
            data = onStack;
            size = length;
            return;
        }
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
        heap.emplace(ToAnsi(text, length));
        data = heap->data();
        size = heap->size();
    }

    const char* data = nullptr;
    size_t size = 0;

private:
    // Four characters a step, or sixteen with SSE2: every bit above the low seven of any of them
    // ends up in seen.
    bool NarrowAscii(const wchar_t* text, size_t length)
    {
        uint32_t seen = 0;
        size_t i = 0;
        if (sse2Enabled)
        {
            i = NarrowSixteens(text, length, onStack, &seen);
        }
        for (; i + 4 <= length; i += 4)
        {
            uint32_t pairs[2];
            std::memcpy(pairs, text + i, sizeof pairs);
            seen |= pairs[0] | pairs[1];
            const uint32_t bytes = (pairs[0] & 0xFF) | ((pairs[0] >> 8) & 0xFF00) |
                                   ((pairs[1] & 0xFF) << 16) | ((pairs[1] << 8) & 0xFF000000u);
            std::memcpy(onStack + i, &bytes, sizeof bytes);
        }
        for (; i < length; ++i)
        {
            seen |= text[i];
            onStack[i] = static_cast<char>(text[i]);
        }
        return (seen & 0xFF80FF80u) == 0;
    }

    // A whole line of ASCII, or of a double-byte code page's characters; longer ones go to the heap.
    char onStack[2 * (kLineLimit + 2)];
    // Made only for the rare line that needs it: even an empty string costs every line its
    // construction and destruction.
    std::optional<std::string> heap;
};

int Logger::WriteLine(const wchar_t* text, uint32_t length)
{
    return Guarded(0, [&] {
        // Nothing is asked of any output: nothing is missing.
        if (settings.Silent())
        {
            return 1;
        }
        if (text == nullptr || *text == L'\0' || length == 0)
        {
            return 0;
        }
        const uint32_t mode = settings.mode;
        // The debugger's channel is serialised by the system: it needs no lock of ours.
        if (LogMode::WritesToDebugger(mode))
        {
            OutputDebugStringW(text);
        }
        if (mode == LogMode::kDebugger)
        {
            return 1;
        }
        // Whether there is a file is asked under fileLock only: a reopening closes it for a moment.
        if (!initialised.load(std::memory_order_acquire))
        {
            return 0;
        }
        if (CheckExpiry() == 0)
        {
            return 1;
        }
        // Converted on the caller's stack; writers queue only for the write itself, and lines that
        // arrive during a write go out together in the next one.
        const AnsiLine ansi(text, length);
        return commit.Commit(ansi.data, ansi.size, &Logger::CommitBatch, this) ? 1 : 0;
    });
}

bool Logger::CommitBatch(void* context, const char* data, size_t size)
{
    Logger* const self = static_cast<Logger*>(context);
    return Guarded(false, [&] {
        ScopedLock guard(self->fileLock);
        return self->WriteBytesLocked(data, size);
    });
}

bool Logger::WriteBytesLocked(const char* data, size_t size)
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

bool Logger::WriteTextLocked(const wchar_t* text, size_t length)
{
    const AnsiLine ansi(text, length);
    return WriteBytesLocked(ansi.data, ansi.size);
}

void Logger::RotateIfFull()
{
    // A cheap look first, without the lock, as every line pays it: the size is our own count.
    if (!file || settings.sizeLimit == 0 || !IsFull())
    {
        return;
    }
    ScopedLock guard(fileLock);
    if (file && settings.sizeLimit != 0 && IsFull())
    {
        OpenLogFile();
    }
}

bool Logger::IsFull() const
{
    // Counted from the size the file had when it was opened: a file that could not be moved
    // away, or is kept on purpose, is reopened once per limit's worth of growth, not per line.
    const uint64_t due = uint64_t{reopenBase.load(std::memory_order_relaxed)} + settings.sizeLimit;
    return fileSize.load(std::memory_order_relaxed) >= due;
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

int Logger::OpenLogFile()
{
    ScopedLock guard(fileLock);
    // An exception goes on to the end with whatever file was opened by then.
    return Guarded(1, [&] {
        if (file)
        {
            // The closing text belongs to the file being closed, whatever the new level and
            // mode: written there, and only marked when it arrived.
            if (!closingWritten && WriteTextLocked(closingText.c_str(), closingText.size()))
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
        if (settings.rotationCount != 0 && RotateLogFile() == 0)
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

int Logger::RotateLogFile()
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
