// The log's conformance host: loads pagebridge.dll, takes the process logger from its exports,
// configures it through a registry key and a folder of its own and reads the files it writes.
//
// The logger is called through LogSlots, a mirror of LogInterface that knows only the slots every
// caller relies on. There is one logger per process and Init works once, so the cases run in
// order on one logger: the exports, Init, the fixed slots, a reopening, eight writers across
// rotations, and at the end the last release, after which the key and the folder are removed.
// Unloading the library, with its watch running, is tried last, each way in a process of its own
// (this program started again with --unload), whose hang or crash ends that process only.

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "abi_check.h"
#include "abi_host.h"
#include "pagebridge/pagebridge.h"

using namespace pagebridge;
using abihost::Address;

namespace
{

// LogInterface by slot. The Unfixed slots are there to keep the count; nobody relies on them.
class LogSlots
{
public:
    virtual void Unfixed0() = 0;
    virtual HRESULT LogFormat(const wchar_t* format, ...) = 0;           // 1
    virtual HRESULT LogV(const wchar_t* format, va_list arguments) = 0;  // 2
    virtual void Unfixed3() = 0;
    virtual int GetLevel() = 0;  // 4
    virtual void Unfixed5() = 0;
    virtual void Unfixed6() = 0;
    virtual void Unfixed7() = 0;
    virtual int ApplySettings() = 0;  // 8
    virtual void Unfixed9() = 0;
    virtual void Unfixed10() = 0;
    virtual HRESULT GetRegistryLocation(HKEY* root, wchar_t* keyPath, uint32_t capacity) = 0;  // 11
    virtual void Unfixed12() = 0;
    virtual void Unfixed13() = 0;
    virtual int WriteLine(const wchar_t* text, uint32_t length) = 0;  // 14
};

// Slot 1 spelled out as the Microsoft ABI passes a variadic member: caller-cleans, the object as
// the first stack argument, no register.
using LogFormatEntry = HRESULT(__cdecl*)(void* self, const wchar_t* format, ...);

LogSlots* SlotsOf(LogInterface* log)
{
    return reinterpret_cast<LogSlots*>(log);
}

HRESULT CallLogV(LogSlots* log, const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const HRESULT result = log->LogV(format, arguments);
    va_end(arguments);
    return result;
}

// ---------------------------------------------------------------------------------------------
// The files and the registry key of the run.

constexpr wchar_t kTestsKey[] = L"Software\\pagebridge-abi-tests";
constexpr wchar_t kSettingsSubkey[] = L"Logging";
constexpr wchar_t kLogName[] = L"abi.log";
constexpr wchar_t kArchivePattern[] = L"abi-*.bak";
constexpr DWORD kSizeMegabytes = 1;

HMODULE library = nullptr;
GetLoggerFunction getLogger = nullptr;
ReleaseLoggerFunction releaseLogger = nullptr;

// The reference this host keeps from the first case to the last.
LogInterface* session = nullptr;

std::wstring keyPath;        // below HKEY_CURRENT_USER, without the settings sub-key
std::wstring tempFolder;     // everything the logger writes lies below it
std::wstring logFolder;      // the folder value: two levels that do not exist before Init
std::string headerBytes;     // the header as the first opening wrote it, read back
std::string closingBytes;    // what a reopening writes before it closes the old file
bool initSucceeded = false;  // Init succeeded, so the file cases have something to read

// Unique per run even where process ids come back: the time, the counter and the process id.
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
    name[95] = L'\0';
    return name;
}

std::wstring SettingsPath()
{
    return keyPath + L"\\" + kSettingsSubkey;
}

bool CreateKeyAndFolder()
{
    for (int attempt = 0; attempt < 8 && keyPath.empty(); ++attempt)
    {
        const std::wstring candidate = std::wstring(kTestsKey) + L"\\" + UniqueName();
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, candidate.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition) == ERROR_SUCCESS)
        {
            RegCloseKey(key);
            if (disposition == REG_CREATED_NEW_KEY)
            {
                keyPath = candidate;
            }
        }
    }
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    for (int attempt = 0; attempt < 8 && tempFolder.empty(); ++attempt)
    {
        const std::wstring candidate = std::wstring(temp) + L"pagebridge-abi-" + UniqueName();
        if (CreateDirectoryW(candidate.c_str(), nullptr))
        {
            tempFolder = candidate;
        }
    }
    logFolder = tempFolder + L"\\logs\\nested";
    return !keyPath.empty() && !tempFolder.empty();
}

bool SetDword(const wchar_t* name, DWORD value)
{
    return RegSetKeyValueW(HKEY_CURRENT_USER, SettingsPath().c_str(), name, REG_DWORD, &value,
                           sizeof value) == ERROR_SUCCESS;
}

bool SetString(const wchar_t* name, const std::wstring& value)
{
    return RegSetKeyValueW(HKEY_CURRENT_USER, SettingsPath().c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool GetDword(const wchar_t* name, DWORD* value)
{
    DWORD size = sizeof *value;
    return RegGetValueW(HKEY_CURRENT_USER, SettingsPath().c_str(), name, RRF_RT_REG_DWORD, nullptr, value,
                        &size) == ERROR_SUCCESS;
}

bool GetString(const wchar_t* name, std::wstring* value)
{
    wchar_t text[1024] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, SettingsPath().c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
    {
        return false;
    }
    *value = text;
    return true;
}

bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Removes the folder with everything in it; true when it is gone.
bool RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
            {
                continue;
            }
            const std::wstring child = path + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            {
                RemoveTree(child);
            }
            else
            {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// Removes a key and a folder of the run; true when nothing is left. Safe to repeat.
bool RemoveKeyAndFolder(const std::wstring& key, const std::wstring& folder)
{
    bool gone = true;
    if (!folder.empty())
    {
        gone = RemoveTree(folder) && gone;
    }
    if (!key.empty())
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS)
        {
            RegCloseKey(opened);
            gone = false;
        }
        // The shared parent goes only when no other run is using it.
        RegDeleteKeyW(HKEY_CURRENT_USER, kTestsKey);
    }
    return gone;
}

bool RemoveKeyAndFolder()
{
    return RemoveKeyAndFolder(keyPath, tempFolder);
}

// The key and the folder of an unloading scenario, named by the token its parent gave it.
std::wstring KeyOf(const std::wstring& token)
{
    return std::wstring(kTestsKey) + L"\\" + token;
}

std::wstring FolderOf(const std::wstring& token)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"pagebridge-abi-" + token;
}

// The whole file, read beside the logger, which keeps it open for writing.
std::string ReadBytes(const std::wstring& path)
{
    std::string bytes;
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

std::wstring LogPath()
{
    return logFolder + L"\\" + kLogName;
}

// The archives beside the log, by their number.
std::vector<std::pair<unsigned long, std::wstring>> Archives()
{
    std::vector<std::pair<unsigned long, std::wstring>> archives;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((logFolder + L"\\" + kArchivePattern).c_str(), &found);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            // "abi-" and the number.
            unsigned long number = 0;
            for (const wchar_t* digit = found.cFileName + 4; *digit >= L'0' && *digit <= L'9'; ++digit)
            {
                number = number * 10 + static_cast<unsigned long>(*digit - L'0');
            }
            archives.emplace_back(number, logFolder + L"\\" + found.cFileName);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    std::sort(archives.begin(), archives.end());
    return archives;
}

// Lines without their terminators; *whole tells whether the text ended with one.
std::vector<std::string> SplitLines(const std::string& bytes, bool* whole = nullptr)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size())
    {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
        {
            lines.push_back(bytes.substr(start));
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

// A line prefix carries, in this order, day, month, year, hour, minute, second, millisecond and
// the writer's thread id, all as numbers; what separates them is the logger's own business.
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

// A string value of the version resource of the file, or empty.
std::wstring VersionString(const wchar_t* file, const wchar_t* name)
{
    using SizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
    using InfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
    using QueryFunction = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    const HMODULE version = LoadLibraryW(L"version.dll");
    std::wstring value;
    const auto size = abihost::FindExport<SizeFunction>(version, "GetFileVersionInfoSizeW");
    const auto info = abihost::FindExport<InfoFunction>(version, "GetFileVersionInfoW");
    const auto query = abihost::FindExport<QueryFunction>(version, "VerQueryValueW");
    DWORD ignored = 0;
    const DWORD bytes = size != nullptr && info != nullptr && query != nullptr ? size(file, &ignored) : 0;
    std::vector<BYTE> data(bytes);
    if (bytes != 0 && info(file, 0, bytes, data.data()))
    {
        WORD* translation = nullptr;
        UINT length = 0;
        if (query(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                  &length) &&
            length >= 4)
        {
            wchar_t block[128];
            _snwprintf(block, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], name);
            block[127] = L'\0';
            wchar_t* text = nullptr;
            if (query(data.data(), block, reinterpret_cast<void**>(&text), &length) && text != nullptr)
            {
                value = text;
            }
        }
    }
    if (version != nullptr)
    {
        FreeLibrary(version);
    }
    return value;
}

LONG CountOfSession()
{
    return abihost::FieldsOf(session)->refCount;
}

// ---------------------------------------------------------------------------------------------
// The cases, in order.

void TheExportsHandOutOneSharedLogger()
{
    ABI_CHECK_EQ(getLogger(nullptr), E_FAIL);
    ABI_CHECK_EQ(releaseLogger(nullptr), E_FAIL);

    if (!ABI_CHECK_EQ(getLogger(&session), S_OK) || !ABI_CHECK(session != nullptr))
    {
        session = nullptr;
        return;
    }
    ABI_CHECK(IsLive(session));
    ABI_CHECK(abihost::LiveByFields(abihost::FieldsOf(session)));
    ABI_CHECK_EQ(CountOfSession(), 1);

    // The second caller gets the same object, and one count moves through every route.
    LogInterface* second = nullptr;
    ABI_CHECK_EQ(getLogger(&second), S_OK);
    ABI_CHECK_EQ(Address(second), Address(session));
    ABI_CHECK_EQ(CountOfSession(), 2);
    if (second == session)
    {
        ABI_CHECK_EQ(abihost::CountOf(second)->AddRef(), 3);
        ABI_CHECK_EQ(second->Release(), 2);
        ABI_CHECK_EQ(releaseLogger(second), S_OK);
    }
    ABI_CHECK_EQ(CountOfSession(), 1);

    // Before Init there is no level and no location: nothing is written, nothing is reported.
    LogSlots* const log = SlotsOf(session);
    HKEY root = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xbdbdbdbd));
    wchar_t path[64];
    std::wmemset(path, 0xbdbd, 64);
    ABI_CHECK_EQ(log->GetRegistryLocation(&root, path, 64), E_FAIL);
    ABI_CHECK_EQ(Address(root), 0xbdbdbdbdu);
    ABI_CHECK(path[0] == 0xbdbd && path[63] == 0xbdbd);
    ABI_CHECK_EQ(log->LogFormat(L"nothing at level 0 %d", 1), S_OK);
    ABI_CHECK(log->WriteLine(L"nothing at level 0\r\n", 20) != 0);
}

void InitRefusesEmptyArguments()
{
    if (session == nullptr)
    {
        ABI_CHECK(session != nullptr);
        return;
    }
    const struct
    {
        const char* name;
        const wchar_t* file;
        const wchar_t* key;
    } refused[] = {
        {"no file name", nullptr, L"Software\\pagebridge-abi-tests\\refused"},
        {"empty file name", L"", L"Software\\pagebridge-abi-tests\\refused"},
        {"no key path", kLogName, nullptr},
        {"empty key path", kLogName, L""},
    };
    for (const auto& arguments : refused)
    {
        std::printf("  case: %s\n", arguments.name);
        ABI_CHECK_EQ(session->Init(arguments.file, HKEY_CURRENT_USER, arguments.key, FALSE, library, FALSE),
                     E_FAIL);
        // Nothing was taken over: the location is still unknown.
        HKEY root = nullptr;
        wchar_t path[MAX_PATH];
        ABI_CHECK_EQ(SlotsOf(session)->GetRegistryLocation(&root, path, MAX_PATH), E_FAIL);
    }
}

void InitAppliesTheSettingsWrittenBeforeIt()
{
    if (!ABI_CHECK(session != nullptr) || !ABI_CHECK(CreateKeyAndFolder()))
    {
        return;
    }
    ABI_CHECK(SetDword(L"Level", 3));
    ABI_CHECK(SetDword(L"Mode", 2));
    // Numbered archives: the number grows without bound, so no archive ever replaces another.
    ABI_CHECK(SetDword(L"RotationCount", 3));
    ABI_CHECK(SetDword(L"SizeMB", kSizeMegabytes));
    ABI_CHECK(SetString(L"Folder", logFolder));  // no trailing separator, parents missing
    // A value of another type is read as missing, and not written over by the write-back.
    const ULONGLONG noStart = 0;
    ABI_CHECK(RegSetKeyValueW(HKEY_CURRENT_USER, SettingsPath().c_str(), L"TemporaryStart", REG_QWORD,
                              &noStart, sizeof noStart) == ERROR_SUCCESS);

    bool returned =
        ABI_CHECK_RETURNS(initSucceeded = session->Init(kLogName, HKEY_CURRENT_USER, keyPath.c_str(), FALSE,
                                                        library, FALSE) == S_OK);
    if (!returned || !ABI_CHECK(initSucceeded))
    {
        initSucceeded = false;
        return;
    }
    ABI_CHECK(IsDirectory(logFolder));
    ABI_CHECK(GetFileAttributesW(LogPath().c_str()) != INVALID_FILE_ATTRIBUTES);
    DWORD startType = REG_NONE;
    ULONGLONG start = 1;
    DWORD startSize = sizeof start;
    ABI_CHECK(RegGetValueW(HKEY_CURRENT_USER, SettingsPath().c_str(), L"TemporaryStart", RRF_RT_ANY,
                           &startType, &start, &startSize) == ERROR_SUCCESS);
    ABI_CHECK_EQ(startType, static_cast<DWORD>(REG_QWORD));
    ABI_CHECK_EQ(start, 0ull);
    ABI_CHECK_EQ(SlotsOf(session)->GetLevel(), 3);

    wchar_t path[MAX_PATH];
    ABI_CHECK_EQ(session->GetLogPath(path, MAX_PATH), S_OK);
    ABI_CHECK(LogPath() == path);
    // A buffer one short of the terminator gets nothing.
    const uint32_t tight = static_cast<uint32_t>(LogPath().size());
    std::wmemset(path, 0xbdbd, MAX_PATH);
    ABI_CHECK_EQ(session->GetLogPath(path, tight), E_FAIL);
    ABI_CHECK(std::find_if(path, path + MAX_PATH, [](wchar_t c) { return c != 0xbdbd; }) == path + MAX_PATH);

    // A second Init changes nothing.
    ABI_CHECK_EQ(
        session->Init(L"other.log", HKEY_LOCAL_MACHINE, L"Software\\elsewhere", FALSE, nullptr, TRUE), S_OK);
    ABI_CHECK_EQ(session->GetLogPath(path, MAX_PATH), S_OK);
    ABI_CHECK(LogPath() == path);
    HKEY root = nullptr;
    ABI_CHECK_EQ(SlotsOf(session)->GetRegistryLocation(&root, path, MAX_PATH), S_OK);
    ABI_CHECK(root == HKEY_CURRENT_USER);
    ABI_CHECK(SettingsPath() == path);
}

void TheFixedSlotsWriteWhatTheySay()
{
    if (!ABI_CHECK(initSucceeded))
    {
        return;
    }
    LogSlots* const log = SlotsOf(session);
    const DWORD self = GetCurrentThreadId();

    // Slot 11, the buffer form: the settings key with its sub-key, or nothing at all.
    const std::wstring settings = SettingsPath();
    const uint32_t room = static_cast<uint32_t>(settings.size());
    for (const uint32_t capacity : {room + 1, room + 40})
    {
        HKEY root = nullptr;
        std::vector<wchar_t> path(room + 40, 0xbdbd);
        ABI_CHECK_EQ(log->GetRegistryLocation(&root, path.data(), capacity), S_OK);
        ABI_CHECK(root == HKEY_CURRENT_USER);
        ABI_CHECK(settings == path.data());
    }
    for (const uint32_t capacity : {room, 1u, 0u})
    {
        HKEY root = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xbdbdbdbd));
        std::vector<wchar_t> path(room + 40, 0xbdbd);
        ABI_CHECK(FAILED(log->GetRegistryLocation(&root, path.data(), capacity)));
        ABI_CHECK_EQ(Address(root), 0xbdbdbdbdu);
        ABI_CHECK(std::count(path.begin(), path.end(), wchar_t{0xbdbd}) ==
                  static_cast<ptrdiff_t>(path.size()));
    }

    struct Expected
    {
        std::string text;
        bool prefixed;
    };
    std::vector<Expected> expected;

    // Slot 1 with arguments of several kinds, one of them 64 bits wide, and the same slot called
    // the way a C host would, with the object pushed first.
    ABI_CHECK_EQ(log->LogFormat(L"slot1 %d|%ls|%I64d|%u|%c end", -7, L"wide", int64_t{-1234567890123},
                                0xFFFFFFFFu, L'Z'),
                 S_OK);
    expected.push_back({"slot1 -7|wide|-1234567890123|4294967295|Z end", true});
    const auto entry = reinterpret_cast<LogFormatEntry>(abihost::SlotEntry(session, 1));
    ABI_CHECK_EQ(entry(session, L"raw cdecl %d %x end", 42, 0x7fffffff), S_OK);
    expected.push_back({"raw cdecl 42 7fffffff end", true});

    // Slot 2 with a list of our own.
    ABI_CHECK_EQ(CallLogV(log, L"slot2 %ls %d end", L"va_list", 3), S_OK);
    expected.push_back({"slot2 va_list 3 end", true});
    ABI_CHECK_EQ(CallLogV(log, L""), E_FAIL);
    ABI_CHECK_EQ(CallLogV(log, nullptr), E_FAIL);

    // Slot 14 writes exactly the characters it is given, with no prefix.
    const wchar_t partial[] = L"partial-line-XYZ\r\n-not-this\r\n";
    ABI_CHECK(log->WriteLine(partial, 18) != 0);
    expected.push_back({"partial-line-XYZ", false});
    ABI_CHECK_EQ(log->WriteLine(nullptr, 5), 0);
    ABI_CHECK_EQ(log->WriteLine(L"zero length\r\n", 0), 0);
    ABI_CHECK_EQ(log->WriteLine(L"", 1), 0);

    // A NUL that a %c writes ends the message, on the msvcrt path too: the file's line stops
    // there and is terminated, as the debugger's copy is.
    ABI_CHECK_EQ(log->LogFormat(L"nul %c hidden %hc", 0, 'x'), S_OK);
    expected.push_back({"nul ", true});
    ABI_CHECK_EQ(log->LogFormat(L"nul %.1f %lc hidden", 1.5, 0), S_OK);
    expected.push_back({"nul 1.5 ", true});

    // A message longer than the line is cut so that prefix and message are 4094 characters.
    const std::wstring longMessage(5000, L'L');
    ABI_CHECK_EQ(log->LogFormat(L"%ls", longMessage.c_str()), S_OK);
    expected.push_back({std::string(), true});  // checked by length below

    // The file is in the ANSI code page, one byte a character where the code page has single
    // bytes; elsewhere only the plain letters are compared.
    CPINFO codePage = {};
    const bool singleByte = GetCPInfo(CP_ACP, &codePage) && codePage.MaxCharSize == 1;
    const std::wstring ansiMessage = L"ansi caf\u00e9 \u00fc\u00df end";
    ABI_CHECK_EQ(log->LogFormat(L"%ls", ansiMessage.c_str()), S_OK);
    expected.push_back({singleByte ? Ansi(ansiMessage) : std::string(" end"), true});

    const std::string bytes = ReadBytes(LogPath());
    bool whole = false;
    const std::vector<std::string> lines = SplitLines(bytes, &whole);
    ABI_CHECK(whole);
    ABI_CHECK(bytes.find('\0') == std::string::npos);
    // No byte-order mark: the header comes first, then our lines, nothing else.
    ABI_CHECK(!StartsWith(bytes, "\xEF\xBB\xBF") && !StartsWith(bytes, "\xFF\xFE"));
    size_t first = 0;
    while (first < lines.size() && !EndsWith(lines[first], expected[0].text))
    {
        ++first;
    }
    if (!ABI_CHECK(first > 0 && first < lines.size()) || !ABI_CHECK_EQ(lines.size() - first, expected.size()))
    {
        std::printf("         %u lines in %ls\n", static_cast<unsigned>(lines.size()), LogPath().c_str());
        return;
    }
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const std::string& line = lines[first + i];
        if (expected[i].text.empty())
        {
            const size_t run = line.find_last_not_of('L') + 1;
            ABI_CHECK_EQ(line.size(), 4094u);
            ABI_CHECK(run > 0 && run < 200 && PrefixNames(line.substr(0, run), self));
        }
        else if (expected[i].prefixed)
        {
            ABI_CHECK(EndsWith(line, expected[i].text));
            ABI_CHECK(line.size() > expected[i].text.size() &&
                      PrefixNames(line.substr(0, line.size() - expected[i].text.size()), self));
        }
        else
        {
            ABI_CHECK(line == expected[i].text);
        }
    }

    // The header: built from the version resource of the module Init was given, naming the
    // host executable; written whole before the first line.
    headerBytes.clear();
    for (size_t i = 0; i < first; ++i)
    {
        headerBytes += lines[i] + "\r\n";
    }
    wchar_t executable[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, executable, MAX_PATH);
    wchar_t dll[MAX_PATH] = {};
    GetModuleFileNameW(library, dll, MAX_PATH);
    const std::wstring fileVersion = VersionString(dll, L"FileVersion");
    ABI_CHECK(!fileVersion.empty());
    ABI_CHECK(headerBytes.find(Ansi(executable)) != std::string::npos);
    ABI_CHECK(!fileVersion.empty() && headerBytes.find(Ansi(fileVersion)) != std::string::npos);
}

void ApplySettingsReopensTheFileWhenTheLevelChanges()
{
    if (!ABI_CHECK(initSucceeded) || !ABI_CHECK(!headerBytes.empty()))
    {
        return;
    }
    LogSlots* const log = SlotsOf(session);
    ABI_CHECK_EQ(log->LogFormat(L"before the level changes"), S_OK);

    // Nothing changed: the file stays as it is.
    ABI_CHECK(log->ApplySettings() != 0);
    ABI_CHECK(Archives().empty());
    const std::string before = ReadBytes(LogPath());

    // A new level reopens: the old file is archived with the closing text, the new one starts
    // with the same header.
    ABI_CHECK(SetDword(L"Level", 5));
    ABI_CHECK(log->ApplySettings() != 0);
    ABI_CHECK_EQ(log->GetLevel(), 5);
    const auto archives = Archives();
    if (!ABI_CHECK_EQ(archives.size(), 1u))
    {
        return;
    }
    const std::string archived = ReadBytes(archives[0].second);
    ABI_CHECK(StartsWith(archived, before));
    closingBytes = archived.size() > before.size() ? archived.substr(before.size()) : std::string();
    ABI_CHECK(!closingBytes.empty() && EndsWith(closingBytes, "\r\n"));
    ABI_CHECK(ReadBytes(LogPath()) == headerBytes);
}

// One of the writers: its own count from the exports, its lines through slot 1.
constexpr int kWriters = 8;
constexpr int kLinesPerWriter = 20000;
constexpr wchar_t kPadding[] = L"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
constexpr int kPaddingCycle = 23;

struct Writer
{
    int index = 0;
    HANDLE start = nullptr;
    DWORD threadId = 0;
    HRESULT obtained = E_FAIL;
    HRESULT released = E_FAIL;
    bool started = false;
    int refused = 0;  // lines whose LogFormat did not return S_OK
};

DWORD WINAPI RunWriter(void* context)
{
    Writer& writer = *static_cast<Writer*>(context);
    writer.threadId = GetCurrentThreadId();
    writer.started = WaitForSingleObject(writer.start, 10000) == WAIT_OBJECT_0;
    LogInterface* log = nullptr;
    writer.obtained = getLogger(&log);
    if (writer.obtained != S_OK)
    {
        return 1;
    }
    LogSlots* const slots = SlotsOf(log);
    for (int n = 0; n < kLinesPerWriter; ++n)
    {
        if (slots->LogFormat(L"stress t=%d n=%d pad=%.*ls end", writer.index, n, n % kPaddingCycle,
                             kPadding) != S_OK)
        {
            ++writer.refused;
        }
    }
    writer.released = releaseLogger(log);
    return 0;
}

// True when text starts with the literal; reads no further than the first difference.
bool Follows(const char* text, const char* literal)
{
    while (*literal != '\0' && *text == *literal)
    {
        ++text;
        ++literal;
    }
    return *literal == '\0';
}

// Parses "stress t=T n=N pad=x...x end" at the end of a line; false for anything torn.
bool ParseStressLine(const std::string& line, size_t at, int* writer, int* sequence)
{
    const char* text = line.c_str() + at + sizeof "stress t=" - 1;
    char* end = nullptr;
    const unsigned long t = std::strtoul(text, &end, 10);
    if (end == text || !Follows(end, " n="))
    {
        return false;
    }
    text = end + 3;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (end == text || !Follows(end, " pad=") || t >= kWriters || n >= kLinesPerWriter)
    {
        return false;
    }
    text = end + 5;
    size_t pad = 0;
    while (text[pad] == 'x')
    {
        ++pad;
    }
    if (pad != n % kPaddingCycle || !Follows(text + pad, " end") || text[pad + 4] != '\0')
    {
        return false;
    }
    *writer = static_cast<int>(t);
    *sequence = static_cast<int>(n);
    return true;
}

void EightWritersLoseAndTearNothingAcrossRotations()
{
    if (!ABI_CHECK(initSucceeded) || !ABI_CHECK(!closingBytes.empty()))
    {
        return;
    }
    const auto archivesBefore = Archives();
    const unsigned long lastBefore = archivesBefore.empty() ? 0 : archivesBefore.back().first;

    const HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Writer writers[kWriters];
    HANDLE threads[kWriters] = {};
    int running = 0;
    for (int i = 0; i < kWriters; ++i)
    {
        writers[i].index = i;
        writers[i].start = start;
        threads[i] = CreateThread(nullptr, 0, RunWriter, &writers[i], 0, nullptr);
        running += threads[i] != nullptr ? 1 : 0;
    }
    if (!ABI_CHECK_EQ(running, kWriters))
    {
        SetEvent(start);
        WaitForMultipleObjects(static_cast<DWORD>(running), threads, TRUE, 45000);
        return;
    }
    SetEvent(start);
    // The watchdog ends the run if the writers hang; the files are only read once all are done.
    if (!ABI_CHECK_EQ(WaitForMultipleObjects(kWriters, threads, TRUE, 45000), WAIT_OBJECT_0))
    {
        return;
    }
    for (HANDLE thread : threads)
    {
        CloseHandle(thread);
    }
    CloseHandle(start);
    for (const Writer& writer : writers)
    {
        ABI_CHECK(writer.started);
        ABI_CHECK_EQ(writer.obtained, S_OK);
        ABI_CHECK_EQ(writer.released, S_OK);
        ABI_CHECK_EQ(writer.refused, 0);
    }
    ABI_CHECK_EQ(CountOfSession(), 1);

    // Every archive the run made, in the order of its number, then the open file.
    std::vector<std::wstring> files;
    unsigned long expectedNumber = lastBefore + 1;
    bool numbersFollow = true;
    for (const auto& [number, path] : Archives())
    {
        if (number > lastBefore)
        {
            numbersFollow = numbersFollow && number == expectedNumber++;
            files.push_back(path);
        }
    }
    const size_t archivesMade = files.size();
    files.push_back(LogPath());
    ABI_CHECK(archivesMade >= 2);
    ABI_CHECK(numbersFollow);

    // Each writer's lines must come in its own order, once each, across all files; each line
    // whole, with the writer's thread id in its prefix. Each file is the header, lines and, for
    // an archive, the closing text.
    int next[kWriters] = {};
    size_t torn = 0;
    size_t foreign = 0;
    size_t outOfOrder = 0;
    size_t wrongThread = 0;
    size_t badFrames = 0;
    for (size_t f = 0; f < files.size(); ++f)
    {
        std::string bytes = ReadBytes(files[f]);
        const bool archive = f < archivesMade;
        if (!StartsWith(bytes, headerBytes) || (archive && !EndsWith(bytes, closingBytes)))
        {
            ++badFrames;
            std::printf("         %ls is not framed by the header and the closing text\n", files[f].c_str());
        }
        else
        {
            bytes = bytes.substr(headerBytes.size(),
                                 bytes.size() - headerBytes.size() - (archive ? closingBytes.size() : 0));
        }
        bool whole = false;
        for (const std::string& line : SplitLines(bytes, &whole))
        {
            const size_t at = line.find("stress t=");
            if (at == std::string::npos)
            {
                ++foreign;
                continue;
            }
            int t = 0;
            int n = 0;
            if (line.find("stress t=", at + 1) != std::string::npos || !ParseStressLine(line, at, &t, &n))
            {
                ++torn;
                continue;
            }
            if (!PrefixNames(line.substr(0, at), writers[t].threadId))
            {
                ++wrongThread;
            }
            if (n != next[t])
            {
                ++outOfOrder;
            }
            next[t] = n + 1;
        }
        if (!whole)
        {
            ++torn;
        }
    }
    ABI_CHECK_EQ(badFrames, 0u);
    ABI_CHECK_EQ(torn, 0u);
    ABI_CHECK_EQ(foreign, 0u);
    ABI_CHECK_EQ(outOfOrder, 0u);
    ABI_CHECK_EQ(wrongThread, 0u);
    for (const int count : next)
    {
        ABI_CHECK_EQ(count, kLinesPerWriter);
    }
    std::printf("  %u archives, %u lines\n", static_cast<unsigned>(archivesMade),
                static_cast<unsigned>(kWriters * kLinesPerWriter));
}

void EnableTemporaryLoggingWritesTheSettingsKey()
{
    if (!ABI_CHECK(initSucceeded))
    {
        return;
    }
    const std::wstring name = L"pagebridge-abi-" + UniqueName();
    ABI_CHECK(SetDword(L"Level", 0));
    ABI_CHECK_RETURNS(session->EnableTemporaryLogging(name.c_str()));
    DWORD level = 0;
    DWORD temporary = 0;
    std::wstring folder;
    ABI_CHECK(GetDword(L"Level", &level) && level == 3);
    ABI_CHECK(GetDword(L"Temporary", &temporary) && temporary == 1);
    ABI_CHECK(GetString(L"Folder", &folder));
    std::wstring trimmed = folder;
    while (!trimmed.empty() && trimmed.back() == L'\\')
    {
        trimmed.pop_back();
    }
    const bool named = trimmed.size() > name.size() &&
                       trimmed.compare(trimmed.size() - name.size(), name.size(), name) == 0 &&
                       trimmed[trimmed.size() - name.size() - 1] == L'\\';
    ABI_CHECK(named);
    if (named && ABI_CHECK(IsDirectory(trimmed)))
    {
        ABI_CHECK(RemoveDirectoryW(trimmed.c_str()));
    }
}

void TheLastReleaseEndsTheLogger()
{
    if (!ABI_CHECK(session != nullptr))
    {
        return;
    }
    ABI_CHECK_EQ(CountOfSession(), 1);
    ABI_CHECK_EQ(releaseLogger(session), S_OK);
    session = nullptr;

    // The next logger is a new one: nothing of the old one's settings is left.
    LogInterface* fresh = nullptr;
    if (ABI_CHECK_EQ(getLogger(&fresh), S_OK))
    {
        ABI_CHECK_EQ(abihost::FieldsOf(fresh)->refCount, 1);
        HKEY root = nullptr;
        wchar_t path[MAX_PATH];
        ABI_CHECK_EQ(SlotsOf(fresh)->GetRegistryLocation(&root, path, MAX_PATH), E_FAIL);
        ABI_CHECK_EQ(releaseLogger(fresh), S_OK);
    }
    // The file was closed with its logger, so everything can go.
    ABI_CHECK(RemoveKeyAndFolder());
}

// ---------------------------------------------------------------------------------------------
// Unloading with the watch running, each way in a child process. The child takes the logger,
// starts its watch with Init and makes the library log through LogMessage (a release of the hub
// past zero is refused and said so), which gives LogMessage a count of its own; then it unloads
// the library or ends the process the scenario's way. It sets its parent's event just before its
// last step, the end of the process, and exits with kChildPassed when every check passed.

enum class Unloading
{
    ReleaseThenFreeLibrary,  // the host did everything right: the library goes
    ReleaseThenInitAgain,    // a host that comes back after its release gets its watch back
    FreeLibraryOnly,         // the host forgot ReleaseLogger: the watch keeps the library loaded
    ReturnFromMain,          // the process ends with the watch running
    ExitProcess,
};

struct UnloadScenario
{
    const char* name;
    Unloading way;
};

const UnloadScenario kUnloadScenarios[] = {
    {"ReleaseLogger, then FreeLibrary", Unloading::ReleaseThenFreeLibrary},
    {"ReleaseLogger, GetLogger and Init again, a change of the settings, then FreeLibrary",
     Unloading::ReleaseThenInitAgain},
    {"FreeLibrary without ReleaseLogger, then a change of the settings", Unloading::FreeLibraryOnly},
    {"return from main with the watch running", Unloading::ReturnFromMain},
    {"ExitProcess with the watch running", Unloading::ExitProcess},
};

constexpr char kUnloadSwitch[] = "--unload";
constexpr int kChildPassed = 42;
constexpr DWORD kChildLimit = 10000;  // a child that takes longer has hung
constexpr ULONGLONG kPromptFree = 1000;
constexpr ULONGLONG kPromptExit = 2000;  // from the child's last step to the end of its process

// A handle of this host, closed when it goes.
class OwnedHandle
{
public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { Reset(); }

    HANDLE Get() const { return handle; }
    HANDLE* Put()
    {
        Reset();
        return &handle;
    }
    void Reset()
    {
        if (handle != nullptr)
        {
            CloseHandle(handle);
            handle = nullptr;
        }
    }

private:
    HANDLE handle;
};

// Waits, bounded, for what only the library's own thread can bring about.
template <class Condition>
bool Eventually(Condition condition)
{
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (!condition())
    {
        if (GetTickCount64() >= deadline)
        {
            return false;
        }
        Sleep(50);
    }
    return true;
}

constexpr wchar_t kDllName[] = L"pagebridge.dll";

// The watch applies a new level by reopening the file with an archive. Rewriting the same value
// would not count as a change, so the level alternates until the archive is there.
bool TheWatchAppliesALevelChange()
{
    const std::wstring archive = logFolder + L"\\abi.bak";
    DWORD level = LogLevel::kMessages;
    return Eventually([&] {
        level =
            level == LogLevel::kFlushEveryLine ? LogLevel::kFlushEveryLine + 1 : LogLevel::kFlushEveryLine;
        SetDword(kLevelValue, level);
        return GetFileAttributesW(archive.c_str()) != INVALID_FILE_ATTRIBUTES;
    });
}

// Every count given back: FreeLibrary unloads at once, and the logger went with the library and
// closed its file.
void FreeLibraryUnloads()
{
    const ULONGLONG before = GetTickCount64();
    ABI_CHECK(FreeLibrary(library));
    ABI_CHECK(GetTickCount64() - before < kPromptFree);
    ABI_CHECK(GetModuleHandleW(kDllName) == nullptr);
    ABI_CHECK(RemoveKeyAndFolder());
}

void RunUnloadScenario(const UnloadScenario& scenario)
{
    library = LoadLibraryW(kDllName);
    getLogger = abihost::FindExport<GetLoggerFunction>(library, kGetLoggerName);
    releaseLogger = abihost::FindExport<ReleaseLoggerFunction>(library, kReleaseLoggerName);
    const auto acquireHub = abihost::FindExport<AcquireEventHubFunction>(library, kAcquireEventHubName);
    const auto releaseHub = abihost::FindExport<ReleaseEventHubFunction>(library, kReleaseEventHubName);
    if (!ABI_CHECK(library != nullptr && getLogger != nullptr && releaseLogger != nullptr &&
                   acquireHub != nullptr && releaseHub != nullptr) ||
        !ABI_CHECK_EQ(getLogger(&session), S_OK))
    {
        return;
    }
    ABI_CHECK(SetDword(kLevelValue, LogLevel::kMessages));
    ABI_CHECK(SetDword(kModeValue, LogMode::kFile));
    ABI_CHECK(SetDword(kRotationValue, 1));
    ABI_CHECK(SetString(kFolderValue, logFolder));
    if (!ABI_CHECK_EQ(session->Init(kLogName, HKEY_CURRENT_USER, keyPath.c_str(), TRUE, library, FALSE),
                      S_OK))
    {
        return;
    }
    pagebridge::EventHub* hub = nullptr;
    ABI_CHECK_EQ(acquireHub(&hub), S_OK);
    ABI_CHECK_EQ(releaseHub(hub), S_OK);
    ABI_CHECK_EQ(releaseHub(hub), E_FAIL);
    ABI_CHECK(ReadBytes(LogPath()).find("a release of the hub was refused") != std::string::npos);

    const ULONGLONG before = GetTickCount64();
    switch (scenario.way)
    {
        case Unloading::ReleaseThenFreeLibrary:
            ABI_CHECK_EQ(releaseLogger(session), S_OK);
            FreeLibraryUnloads();
            break;
        case Unloading::ReleaseThenInitAgain: {
            ABI_CHECK_EQ(releaseLogger(session), S_OK);
            session = nullptr;
            // LogMessage's count kept the logger, initialised, but its watch stopped with the
            // release: the new Init starts it again.
            if (ABI_CHECK_EQ(getLogger(&session), S_OK) &&
                ABI_CHECK_EQ(
                    session->Init(kLogName, HKEY_CURRENT_USER, keyPath.c_str(), TRUE, library, FALSE), S_OK))
            {
                ABI_CHECK(TheWatchAppliesALevelChange());
                ABI_CHECK_EQ(releaseLogger(session), S_OK);
            }
            FreeLibraryUnloads();
            break;
        }
        case Unloading::FreeLibraryOnly: {
            ABI_CHECK(FreeLibrary(library));
            ABI_CHECK(GetTickCount64() - before < kPromptFree);
            ABI_CHECK(GetModuleHandleW(kDllName) != nullptr);
            // Library code that still runs after FreeLibrary.
            ABI_CHECK(TheWatchAppliesALevelChange());
            break;
        }
        case Unloading::ReturnFromMain:
        case Unloading::ExitProcess:
            break;
    }
    session = nullptr;
    library = nullptr;
}

// The child: runs its scenario, says so just before the end, then ends the scenario's way.
int RunUnloadChild(const char* index, const char* event, const char* token)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const size_t chosen = std::strtoul(index, nullptr, 10);
    const auto lastStep = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoul(event, nullptr, 10)));
    if (!ABI_CHECK(chosen < std::size(kUnloadScenarios)))
    {
        return 1;
    }
    const UnloadScenario& scenario = kUnloadScenarios[chosen];
    const std::wstring name(token, token + std::strlen(token));
    keyPath = KeyOf(name);
    tempFolder = FolderOf(name);
    logFolder = tempFolder + L"\\logs";
    // The key is created by the first setting written.
    if (ABI_CHECK(CreateDirectoryW(tempFolder.c_str(), nullptr)))
    {
        RunUnloadScenario(scenario);
    }
    std::printf("  child: %ld passed, %ld failed\n", abitest::tally.passed, abitest::tally.failed);
    std::fflush(stdout);
    const int code = abitest::tally.failed == 0 && abitest::tally.passed > 0 ? kChildPassed : 1;
    SetEvent(lastStep);
    if (scenario.way == Unloading::ExitProcess)
    {
        ExitProcess(static_cast<UINT>(code));
    }
    return code;
}

// Ends every child with this host, also when the watchdog ends it.
HANDLE children = nullptr;

// Copies what a child writes to this host's output.
DWORD WINAPI RelayChild(void* pipe)
{
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
    {
        std::fwrite(buffer, 1, read, stdout);
        std::fflush(stdout);
    }
    return 0;
}

void RunUnloadInChild(size_t index)
{
    const std::wstring token = UniqueName();
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    const OwnedHandle lastStep(CreateEventW(&inherited, TRUE, FALSE, nullptr));
    OwnedHandle readEnd;
    OwnedHandle writeEnd;
    if (!ABI_CHECK(lastStep.Get() != nullptr) ||
        !ABI_CHECK(CreatePipe(readEnd.Put(), writeEnd.Put(), &inherited, 0)))
    {
        return;
    }
    SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring unloadSwitch(kUnloadSwitch, kUnloadSwitch + std::strlen(kUnloadSwitch));
    wchar_t arguments[160];
    _snwprintf(arguments, 160, L" %ls %u %lu %ls", unloadSwitch.c_str(), static_cast<unsigned>(index),
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(lastStep.Get())), token.c_str());
    arguments[159] = L'\0';
    std::wstring command = L"\"" + std::wstring(self) + L"\"" + arguments;
    // The child's errors go nowhere: a desktop process that Wine starts for the child takes the
    // child's standard error along and keeps it open, and on the relay's pipe it would hold the
    // relay's end of file back long after the child ended.
    const HANDLE opened = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                      OPEN_EXISTING, 0, nullptr);
    const OwnedHandle nowhere(opened != INVALID_HANDLE_VALUE ? opened : nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd.Get();
    startup.hStdError = nowhere.Get() != nullptr ? nowhere.Get() : writeEnd.Get();
    PROCESS_INFORMATION started = {};
    const BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                        nullptr, nullptr, &startup, &started);
    // Only the child writes now, so the relay sees the end of the pipe when the child is gone.
    writeEnd.Reset();
    if (ABI_CHECK(created))
    {
        const OwnedHandle process(started.hProcess);
        const OwnedHandle thread(started.hThread);
        if (children != nullptr)
        {
            AssignProcessToJobObject(children, process.Get());
        }
        ResumeThread(thread.Get());
        const OwnedHandle relay(CreateThread(nullptr, 0, RelayChild, readEnd.Get(), 0, nullptr));
        const bool stepped = WaitForSingleObject(lastStep.Get(), kChildLimit) == WAIT_OBJECT_0;
        const ULONGLONG lastStepAt = GetTickCount64();
        const bool ended = WaitForSingleObject(process.Get(), stepped ? kChildLimit : 0) == WAIT_OBJECT_0;
        const ULONGLONG endedAt = GetTickCount64();
        if (!ended)
        {
            TerminateProcess(process.Get(), 3);
            WaitForSingleObject(process.Get(), kChildLimit);
        }
        if (relay.Get() != nullptr)
        {
            WaitForSingleObject(relay.Get(), kChildLimit);
        }
        DWORD code = 0;
        GetExitCodeProcess(process.Get(), &code);
        ABI_CHECK(stepped);
        ABI_CHECK(ended);
        ABI_CHECK_EQ(code, static_cast<DWORD>(kChildPassed));
        if (stepped && ended)
        {
            ABI_CHECK(endedAt - lastStepAt < kPromptExit);
        }
    }
    ABI_CHECK(RemoveKeyAndFolder(KeyOf(token), FolderOf(token)));
}

void UnloadingWithTheWatchRunningNeitherHangsNorCrashes()
{
    for (size_t i = 0; i < std::size(kUnloadScenarios); ++i)
    {
        std::printf("  case: %s\n", kUnloadScenarios[i].name);
        std::fflush(stdout);
        RunUnloadInChild(i);
    }
}

// ---------------------------------------------------------------------------------------------
// A second instance of the host: this program started again with --second, with the same key and
// file name while this process keeps the log open. It writes a file of its own, keeps it through
// a reload that changes nothing, and archives that file, not the first instance's.

constexpr char kSecondSwitch[] = "--second";
constexpr DWORD kSecondLimit = 30000;

std::wstring Widened(const char* text)
{
    return std::wstring(text, text + std::strlen(text));
}

std::wstring PathOf(LogInterface* log)
{
    wchar_t path[MAX_PATH] = {};
    return log->GetLogPath(path, MAX_PATH) == S_OK ? std::wstring(path) : std::wstring();
}

int RunSecondInstance(const char* key, const char* folder)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    keyPath = Widened(key);
    logFolder = Widened(folder);
    library = LoadLibraryW(L"pagebridge.dll");
    getLogger = abihost::FindExport<GetLoggerFunction>(library, kGetLoggerName);
    releaseLogger = abihost::FindExport<ReleaseLoggerFunction>(library, kReleaseLoggerName);
    LogInterface* log = nullptr;
    if (ABI_CHECK(getLogger != nullptr && releaseLogger != nullptr) && ABI_CHECK_EQ(getLogger(&log), S_OK) &&
        ABI_CHECK_EQ(log->Init(kLogName, HKEY_CURRENT_USER, keyPath.c_str(), FALSE, library, FALSE), S_OK))
    {
        wchar_t own[64];
        _snwprintf(own, 64, L"\\abi-%lu", GetCurrentProcessId());
        own[63] = L'\0';
        const std::wstring ownPath = logFolder + own + L".log";
        const std::wstring ownArchive = logFolder + own + L"-1.bak";
        ABI_CHECK(PathOf(log) == ownPath);
        ABI_CHECK(SlotsOf(log)->ApplySettings() != 0);
        ABI_CHECK(PathOf(log) == ownPath);
        // A megabyte and a little more: the limit archives this instance's own file.
        const std::wstring padding(100, L's');
        for (int i = 0; i < 11000 && GetFileAttributesW(ownArchive.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        {
            SlotsOf(log)->LogFormat(L"second %d %ls", i, padding.c_str());
        }
        ABI_CHECK(GetFileAttributesW(ownArchive.c_str()) != INVALID_FILE_ATTRIBUTES);
        ABI_CHECK(PathOf(log) == ownPath);
        ABI_CHECK_EQ(releaseLogger(log), S_OK);
        DeleteFileW(ownArchive.c_str());
        DeleteFileW(ownPath.c_str());
    }
    std::printf("  second instance: %ld passed, %ld failed\n", abitest::tally.passed, abitest::tally.failed);
    std::fflush(stdout);
    return abitest::tally.failed == 0 && abitest::tally.passed > 0 ? kChildPassed : 1;
}

void ASecondInstanceWritesAndArchivesAFileOfItsOwn()
{
    if (!ABI_CHECK(initSucceeded))
    {
        return;
    }
    const std::string before = ReadBytes(LogPath());
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + Widened(kSecondSwitch) + L" \"" + keyPath +
                           L"\" \"" + logFolder + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!ABI_CHECK(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                  nullptr, &startup, &started)))
    {
        return;
    }
    if (children != nullptr)
    {
        AssignProcessToJobObject(children, started.hProcess);
    }
    ResumeThread(started.hThread);
    const bool ended = WaitForSingleObject(started.hProcess, kSecondLimit) == WAIT_OBJECT_0;
    if (!ended)
    {
        TerminateProcess(started.hProcess, 3);
        WaitForSingleObject(started.hProcess, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    ABI_CHECK(ended);
    ABI_CHECK_EQ(code, kChildPassed);
    // Nothing of the second instance reached this instance's file, and nothing of it is left.
    const std::string after = ReadBytes(LogPath());
    ABI_CHECK(StartsWith(after, before) && after.find("second ") == std::string::npos);
    wchar_t own[64];
    _snwprintf(own, 64, L"\\abi-%lu*", started.dwProcessId);
    own[63] = L'\0';
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((logFolder + own).c_str(), &found);
    ABI_CHECK(find == INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE)
    {
        FindClose(find);
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

const abitest::Case kCases[] = {
    {"TheExportsHandOutOneSharedLogger", abihost::Guarded<TheExportsHandOutOneSharedLogger>},
    {"InitRefusesEmptyArguments", abihost::Guarded<InitRefusesEmptyArguments>},
    {"InitAppliesTheSettingsWrittenBeforeIt", abihost::Guarded<InitAppliesTheSettingsWrittenBeforeIt>},
    {"TheFixedSlotsWriteWhatTheySay", abihost::Guarded<TheFixedSlotsWriteWhatTheySay>},
    {"ApplySettingsReopensTheFileWhenTheLevelChanges",
     abihost::Guarded<ApplySettingsReopensTheFileWhenTheLevelChanges>},
    {"ASecondInstanceWritesAndArchivesAFileOfItsOwn",
     abihost::Guarded<ASecondInstanceWritesAndArchivesAFileOfItsOwn>},
    {"EightWritersLoseAndTearNothingAcrossRotations",
     abihost::Guarded<EightWritersLoseAndTearNothingAcrossRotations>},
    {"EnableTemporaryLoggingWritesTheSettingsKey",
     abihost::Guarded<EnableTemporaryLoggingWritesTheSettingsKey>},
    {"TheLastReleaseEndsTheLogger", abihost::Guarded<TheLastReleaseEndsTheLogger>},
    {"UnloadingWithTheWatchRunningNeitherHangsNorCrashes",
     abihost::Guarded<UnloadingWithTheWatchRunningNeitherHangsNorCrashes>},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], kUnloadSwitch) == 0)
    {
        return RunUnloadChild(argv[2], argv[3], argv[4]);
    }
    if (argc == 4 && std::strcmp(argv[1], kSecondSwitch) == 0)
    {
        return RunSecondInstance(argv[2], argv[3]);
    }
    children = CreateJobObjectW(nullptr, nullptr);
    if (children != nullptr)
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(children, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    library = LoadLibraryW(L"pagebridge.dll");
    getLogger = abihost::FindExport<GetLoggerFunction>(library, kGetLoggerName);
    releaseLogger = abihost::FindExport<ReleaseLoggerFunction>(library, kReleaseLoggerName);
    if (!ABI_CHECK(library != nullptr) || !ABI_CHECK(getLogger != nullptr) ||
        !ABI_CHECK(releaseLogger != nullptr))
    {
        std::printf("%ld passed, %ld failed\n", abitest::tally.passed, abitest::tally.failed);
        return 1;
    }
    const int result = abitest::RunCases(kCases, 100000);
    // After a failed case the last one may not have run: nothing of the run stays behind.
    if (session != nullptr)
    {
        releaseLogger(session);
    }
    RemoveKeyAndFolder();
    return result;
}
