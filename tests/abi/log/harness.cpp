/*
 * Holds the handles and export pointers the log cases share, and helpers to name, read and check
 * files. A case can read a log with ReadBytes, test its frame with StartsWith and EndsWith, cut
 * the rest with SplitLines and hand the start of a line to PrefixNames. The pointers start null
 * and must be set before a call through them.
 */
#include "harness.h"

#include <cstdlib>

namespace logabi
{

HMODULE library = nullptr;
pagebridge::GetLoggerFunction getLogger = nullptr;
pagebridge::ReleaseLoggerFunction releaseLogger = nullptr;
HANDLE children = nullptr;

// The count tells calls within one process apart even when both clocks read the same; the process
// id does so between processes.
std::wstring UniqueName()
{
    static LONG count = 0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    wchar_t name[96];
    _snwprintf(name, 96, L"%08lx%08lx-%08lx-%lu-%ld", now.dwHighDateTime, now.dwLowDateTime, counter.LowPart,
               GetCurrentProcessId(), InterlockedIncrement(&count));
    // _snwprintf writes no terminator when the text fills the buffer.
    name[95] = L'\0';
    return name;
}

std::wstring Widened(const char* text)
{
    return std::wstring(text, text + std::strlen(text));
}

bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ReadBytes(const std::wstring& path)
{
    std::string bytes;
    // Sharing write access lets a log be read while another handle has it open for writing. A file
    // that cannot be opened gives the same empty result as an empty one.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return bytes;
    }
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read != 0)
    {
        bytes.append(chunk, read);
    }
    CloseHandle(file);
    return bytes;
}

std::vector<std::string> SplitLines(const std::string& bytes, bool* whole)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size())
    {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
        {
            lines.push_back(bytes.substr(start));
            // One past the end marks an unfinished last line: for "a\r\nb", size 4, start becomes
            // 5 and whole is false. Empty input counts as whole, with no lines.
            start = bytes.size() + 1;
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    if (whole != nullptr)
    {
        *whole = start == bytes.size();
    }
    return lines;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size test comes first because the subtraction would wrap for a text shorter than tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool StartsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

std::string Ansi(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
    {
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                            nullptr, nullptr);
    }
    return bytes;
}

// Takes each run of digits as a number, whatever separates them, and wants exactly eight: day,
// month, year, hour, minute, second, milliseconds and thread id. One number more or less fails the
// prefix.
bool PrefixNames(const std::string& prefix, DWORD threadId)
{
    std::vector<unsigned long> numbers;
    for (size_t i = 0; i < prefix.size();)
    {
        if (prefix[i] >= '0' && prefix[i] <= '9')
        {
            char* end = nullptr;
            numbers.push_back(std::strtoul(prefix.c_str() + i, &end, 10));
            i = static_cast<size_t>(end - prefix.c_str());
        }
        else
        {
            ++i;
        }
    }
    return numbers.size() == 8 && numbers[0] >= 1 && numbers[0] <= 31 && numbers[1] >= 1 &&
           numbers[1] <= 12 && numbers[2] >= 2000 && numbers[3] <= 23 && numbers[4] <= 59 &&
           numbers[5] <= 60 && numbers[6] <= 999 && numbers[7] == threadId;
}

}  // namespace logabi
