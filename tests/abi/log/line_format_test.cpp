// The slots that write: LogFormat called as C++ and as C calls it, LogV, WriteLine, and the lines
// they put in the file, prefix, cut, code page and all; GetRegistryLocation's buffer; the header.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "abi_check.h"
#include "abi_host.h"
#include "cases.h"
#include "harness.h"
#include "log_slots.h"
#include "pagebridge/pagebridge.h"
#include "session.h"

using namespace pagebridge;
using abihost::Address;

namespace logabi
{

namespace
{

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

}  // namespace

void TheFixedSlotsWriteWhatTheySay()
{
    if (!ABI_CHECK(session.initialised))
    {
        return;
    }
    LogSlots* const log = SlotsOf(session.logger);
    const DWORD self = GetCurrentThreadId();

    // Slot 11, the buffer form: the settings key with its sub-key, or nothing at all.
    const std::wstring settings = session.place.SettingsPath();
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
    const auto entry = reinterpret_cast<LogFormatEntry>(abihost::SlotEntry(session.logger, 1));
    ABI_CHECK_EQ(entry(session.logger, L"raw cdecl %d %x end", 42, 0x7fffffff), S_OK);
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

    const std::string bytes = ReadBytes(session.place.LogPath());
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
        std::printf("         %u lines in %ls\n", static_cast<unsigned>(lines.size()),
                    session.place.LogPath().c_str());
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
    session.header.clear();
    for (size_t i = 0; i < first; ++i)
    {
        session.header += lines[i] + "\r\n";
    }
    wchar_t executable[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, executable, MAX_PATH);
    wchar_t dll[MAX_PATH] = {};
    GetModuleFileNameW(library, dll, MAX_PATH);
    const std::wstring fileVersion = VersionString(dll, L"FileVersion");
    ABI_CHECK(!fileVersion.empty());
    ABI_CHECK(session.header.find(Ansi(executable)) != std::string::npos);
    ABI_CHECK(!fileVersion.empty() && session.header.find(Ansi(fileVersion)) != std::string::npos);
}

}  // namespace logabi
