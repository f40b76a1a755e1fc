// The logger against real registry values, real files read back byte by byte, and the debugger
// output captured as a debugger receives it. Time comes from a clock the test sets.
#include "log/logger.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/lock.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "debug_capture.h"
#include "log/group_commit.h"
#include "log/line_format.h"
#include "log/log_message.h"
#include "log/log_test_access.h"
#include "pagebridge/exports.h"
#include "registry/registry_access.h"
#include "scoped_temp_folder.h"

using namespace pagebridge;
using pagebridge::testing::Exists;
using pagebridge::testing::ScopedTempFolder;
using pagebridge::testing::UniqueName;
using testhost::DebugCapture;

namespace
{

// The log file's path as a caller's buffer receives it.
std::wstring LogPathOf(LogInterface* logger)
{
    wchar_t buffer[MAX_PATH];
    return logger->GetLogPath(buffer, MAX_PATH) == S_OK ? std::wstring(buffer) : std::wstring(L"<no path>");
}

constexpr int64_t kStartOfTime = 1700000000;
std::atomic<int64_t> fakeNow{kStartOfTime};
int64_t FakeClock()
{
    return fakeNow;
}

std::string ReadBytes(const std::wstring& path)
{
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
    {
        return "<missing>";
    }
    std::string bytes(GetFileSize(file.get(), nullptr), '\0');
    DWORD read = 0;
    ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    return bytes;
}

// True when the folder holds any archive of a log.
bool HoldsArchives(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((folder + L"\\*.bak").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    FindClose(find);
    return true;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    {
        ++count;
    }
    return count;
}

// The text after the prefix "dd.mm.yyyy hh:mm:ss.mmm [ tid] " of a line, or empty when the line
// does not start with a well-formed prefix.
std::string AfterPrefix(const std::string& line)
{
    const size_t close = line.find("] ");
    if (close == std::string::npos || close < 25 || line[2] != '.' || line[5] != '.' || line[10] != ' ' ||
        line[13] != ':' || line[16] != ':' || line[19] != '.' || line[23] != ' ' || line[24] != '[')
    {
        return std::string();
    }
    return line.substr(close + 2);
}

// Counts a line "writer T line I end" of the writers' stress tests in seen[T * lines + I]; a
// writer's line that is not whole counts as torn, other lines not at all.
void CountWriterLine(const std::string& line, int threads, int lines, std::vector<int>& seen, size_t& torn)
{
    const std::string text = AfterPrefix(line);
    if (text.rfind("writer ", 0) != 0)
    {
        return;
    }
    int t = -1;
    int i = -1;
    char end[4] = {};
    if (std::sscanf(text.c_str(), "writer %d line %d %3s", &t, &i, end) != 3 ||
        std::strcmp(end, "end") != 0 || t < 0 || t >= threads || i < 0 || i >= lines)
    {
        ++torn;
        return;
    }
    ++seen[static_cast<size_t>(t * lines + i)];
}

class LoggerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        capture = new DebugCapture;
        library = LoadLibraryW(L"pagebridge.dll");
    }
    static void TearDownTestSuite()
    {
        delete capture;
        FreeLibrary(library);
    }

    void SetUp() override
    {
        ASSERT_TRUE(capture->Ready());
        base = L"Software\\pagebridge-test\\" + UniqueName(L"log");
        settingsKey = base + L"\\" + kSettingsSubkey;
        fakeNow = kStartOfTime;
        Set(kLevelValue, LogLevel::kMessages);
        Set(kModeValue, LogMode::kFile);
        SetFolder(folder.Path());
        capture->Take();
    }

    void TearDown() override
    {
        loggers.clear();
        RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
    }

    void Set(const wchar_t* value, DWORD number)
    {
        ASSERT_TRUE(RegistryAccess().WriteDword(HKEY_CURRENT_USER, settingsKey.c_str(), value, number));
    }
    void SetFolder(const std::wstring& text)
    {
        ASSERT_TRUE(RegistryAccess().WriteString(HKEY_CURRENT_USER, settingsKey.c_str(), kFolderValue, text));
    }
    bool Stored(const wchar_t* value, DWORD* number = nullptr)
    {
        DWORD read = 0;
        const bool found = RegistryAccess().ReadDwordAt(HKEY_CURRENT_USER, settingsKey.c_str(), value, read);
        if (number != nullptr)
        {
            *number = read;
        }
        return found;
    }

    // A fresh logger of the test's own, not the process logger.
    Logger* Make(HRESULT* result = nullptr, BOOL watch = FALSE, BOOL noWriteBack = FALSE,
                 const wchar_t* fileName = L"test.log")
    {
        Logger* logger = new Logger;
        logger->AddRef();
        LogTestAccess::SetClock(*logger, FakeClock);
        loggers.emplace_back(logger);
        const HRESULT initialised =
            logger->Init(fileName, HKEY_CURRENT_USER, base.c_str(), watch, library, noWriteBack);
        if (result != nullptr)
        {
            *result = initialised;
        }
        return logger;
    }

    std::wstring LogPath() const { return folder.Path() + L"\\test.log"; }

    // Lines of the log file after its header.
    std::vector<std::string> FileLines(const std::wstring& path)
    {
        const std::string bytes = ReadBytes(path);
        std::vector<std::string> lines;
        for (size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        {
            lines.push_back(bytes.substr(start, end - start));
        }
        return lines;
    }

    struct Releaser
    {
        void operator()(Logger* logger) const { logger->Release(); }
    };

    static inline DebugCapture* capture = nullptr;
    static inline HMODULE library = nullptr;
    ScopedTempFolder folder;
    std::wstring base;
    std::wstring settingsKey;
    std::vector<std::unique_ptr<Logger, Releaser>> loggers;
};

TEST_F(LoggerTest, LevelAndModeDecideWhereLinesGoAndTheResultSaysWhetherTheyArrived)
{
    struct Case
    {
        DWORD level;
        DWORD mode;
        bool debugger;
        bool file;
        HRESULT result;
    };
    const Case cases[] = {
        {3, 1, true, false, S_OK},  {3, 2, false, true, S_OK},  {3, 3, true, true, S_OK},
        {0, 3, false, false, S_OK}, {3, 0, false, false, S_OK}, {5, 2, false, true, S_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " mode " << c.mode);
        Set(kLevelValue, c.level);
        Set(kModeValue, c.mode);
        DeleteFileW(LogPath().c_str());
        HRESULT initialised = E_FAIL;
        Logger* logger = Make(&initialised);
        ASSERT_EQ(initialised, S_OK);
        capture->Take();
        EXPECT_EQ(logger->LogFormat(L"value %d of %ls", 42, L"forty-two"), c.result);
        const auto seen = capture->Take();
        const bool onDebugger = !seen.empty() && AfterPrefix(seen.back()) == "value 42 of forty-two\r\n";
        EXPECT_EQ(onDebugger, c.debugger);
        const auto lines = FileLines(LogPath());
        const bool inFile = !lines.empty() && AfterPrefix(lines.back()) == "value 42 of forty-two";
        EXPECT_EQ(inFile, c.file);
        EXPECT_EQ(Exists(LogPath()), c.mode >= 2 && c.level > 0);
        loggers.clear();
    }

    // File output asked for but impossible: the line did not arrive, and the result says so.
    Set(kLevelValue, 3);
    Set(kModeValue, 2);
    Logger* uninitialised = new Logger;
    loggers.emplace_back(uninitialised);
    uninitialised->AddRef();
    uninitialised->SetLevel(3);
    EXPECT_EQ(uninitialised->LogText(L"nowhere to go"), E_FAIL);
}

TEST_F(LoggerTest, StoredValuesAreReadWithTheirDefaultsAndLimits)
{
    struct Case
    {
        const wchar_t* value;
        DWORD stored;  // 0xFFFFFFFF: the value is missing
        int level;
        uint32_t mode;
        uint32_t sizeLimit;
        int rotation;
    };
    const Case cases[] = {
        {kLevelValue, 7, 0, 2, 0, 1},
        {kModeValue, 9, 3, 3, 0, 1},
        {kModeValue, 0xFFFFFFFF, 3, 3, 0, 1},
        {kSizeValue, 5, 3, 2, 5u << 20, 1},
        {kSizeValue, 0, 3, 2, 0, 1},
        {kSizeValue, 4095, 3, 2, 4095u << 20, 1},
        {kSizeValue, 4096, 3, 2, 0xFFFFFFFFu, 1},
        {kRotationValue, 0xFFFFFFFF, 3, 2, 0, 1},
        {kRotationValue, 4, 3, 2, 0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "stored " << c.stored);
        RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
        Set(kLevelValue, 3);
        Set(kModeValue, 2);
        SetFolder(folder.Path());
        if (c.stored == 0xFFFFFFFF)
        {
            RegistryAccess().DeleteValue(HKEY_CURRENT_USER, settingsKey.c_str(), c.value);
        }
        else
        {
            Set(c.value, c.stored);
        }
        Logger* logger = Make();
        EXPECT_EQ(LogTestAccess::Settings(*logger).level, c.level);
        EXPECT_EQ(LogTestAccess::Settings(*logger).mode, c.mode);
        EXPECT_EQ(LogTestAccess::Settings(*logger).sizeLimit, c.sizeLimit);
        EXPECT_EQ(LogTestAccess::Settings(*logger).rotationCount, c.rotation);
        loggers.clear();
    }
}

TEST_F(LoggerTest, AMissingLevelIsCreatedUnlessWritingBackIsOff)
{
    RegistryAccess().DeleteValue(HKEY_CURRENT_USER, settingsKey.c_str(), kLevelValue);
    Make(nullptr, FALSE, TRUE);
    EXPECT_FALSE(Stored(kLevelValue));
    Make();
    DWORD level = 99;
    EXPECT_TRUE(Stored(kLevelValue, &level));
    EXPECT_EQ(level, 0u);
}

TEST_F(LoggerTest, InitRefusesEmptyArgumentsAndRunsOnce)
{
    Logger* logger = new Logger;
    loggers.emplace_back(logger);
    logger->AddRef();
    EXPECT_EQ(logger->Init(L"test.log", HKEY_CURRENT_USER, L"", FALSE, nullptr, FALSE), E_FAIL);
    EXPECT_EQ(logger->Init(L"", HKEY_CURRENT_USER, base.c_str(), FALSE, nullptr, FALSE), E_FAIL);
    EXPECT_EQ(logger->Init(nullptr, HKEY_CURRENT_USER, base.c_str(), FALSE, nullptr, FALSE), E_FAIL);
    EXPECT_FALSE(LogTestAccess::IsInitialised(*logger));
    ASSERT_EQ(logger->Init(L"test.log", HKEY_CURRENT_USER, base.c_str(), FALSE, library, FALSE), S_OK);
    const std::wstring first = LogPathOf(logger);
    EXPECT_EQ(logger->Init(L"other.log", HKEY_CURRENT_USER, L"Software\\elsewhere", FALSE, nullptr, FALSE),
              S_OK);
    EXPECT_EQ(LogPathOf(logger), first);
    // A buffer too small for the path gets nothing at all.
    wchar_t shortBuffer[4];
    std::wmemset(shortBuffer, 0xbdbd, 4);
    EXPECT_EQ(logger->GetLogPath(shortBuffer, 4), E_FAIL);
    EXPECT_EQ(shortBuffer[0], wchar_t(0xbdbd));

    HKEY rootOut = nullptr;
    wchar_t keyOut[256];
    ASSERT_EQ(logger->GetRegistryLocation(&rootOut, keyOut, 256), S_OK);
    EXPECT_EQ(rootOut, HKEY_CURRENT_USER);
    EXPECT_EQ(std::wstring(keyOut), settingsKey);
    EXPECT_EQ(logger->GetRegistryLocation(&rootOut, keyOut, 4), E_FAIL);
}

TEST_F(LoggerTest, LinesAreCutToTheLimitAndAlwaysTerminated)
{
    Logger* logger = Make();
    const std::wstring longText(5000, L'x');
    ASSERT_EQ(logger->LogFormat(L"%ls", longText.c_str()), S_OK);
    ASSERT_EQ(logger->LogText(longText.c_str()), S_OK);
    ASSERT_EQ(logger->LogText(L"100% literal %s %n"), S_OK);
    ASSERT_EQ(logger->LogText(nullptr), S_OK);
    EXPECT_EQ(logger->LogFormat(L""), E_FAIL);
    EXPECT_EQ(logger->LogV(nullptr, nullptr), E_FAIL);

    const auto lines = FileLines(LogPath());
    ASSERT_GE(lines.size(), 4u);
    const size_t n = lines.size();
    EXPECT_EQ(lines[n - 4].size(), kLineLimit);
    EXPECT_EQ(lines[n - 3].size(), kLineLimit);
    EXPECT_EQ(AfterPrefix(lines[n - 4]), std::string(kLineLimit - lines[n - 4].find("] ") - 2, 'x'));
    EXPECT_EQ(AfterPrefix(lines[n - 2]), "100% literal %s %n");
    EXPECT_FALSE(lines[n - 1].empty());
    EXPECT_EQ(AfterPrefix(lines[n - 1]), "");
}

// The line as msvcrt itself makes it, measured as the log measures a message: up to its first
// NUL, which a %c may write before the end.
std::vector<wchar_t> FormatWithCrt(size_t limit, const wchar_t* format, va_list arguments, size_t* length)
{
    std::vector<wchar_t> text(limit + 4, wchar_t(0xbdbd));
    va_list copy;
    va_copy(copy, arguments);
    const int written = _vsnwprintf(text.data(), limit, format, copy);
    va_end(copy);
    if (written >= 0 && static_cast<size_t>(written) <= limit)
    {
        text[written] = L'\0';
    }
    else
    {
        text[limit] = L'\0';
    }
    *length = std::wcslen(text.data());
    return text;
}

size_t FormatLineOf(wchar_t* text, size_t limit, const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const size_t length = FormatLine(text, limit, format, arguments);
    va_end(arguments);
    return length;
}

enum class Formatter
{
    kOwn,  // formatted by FormatLine itself
    kCrt,  // left to msvcrt whole
};

// Both buffers start filled with a sentinel and are compared whole: same text, same terminator,
// nothing written past the limit.
void ExpectFormattedLikeCrt(Formatter formatter, size_t limit, const wchar_t* format, ...)
{
    SCOPED_TRACE(::testing::Message() << "format \"" << format << "\", limit " << limit);
    va_list arguments;
    va_start(arguments, format);
    std::vector<wchar_t> own(limit + 4, wchar_t(0xbdbd));
    size_t ownLength = 0;
    EXPECT_EQ(TryFormatLine(own.data(), limit, format, arguments, &ownLength), formatter == Formatter::kOwn);
    std::fill(own.begin(), own.end(), wchar_t(0xbdbd));
    ownLength = FormatLine(own.data(), limit, format, arguments);
    size_t crtLength = 0;
    const std::vector<wchar_t> crt = FormatWithCrt(limit, format, arguments, &crtLength);
    va_end(arguments);
    EXPECT_EQ(std::wstring(own.begin(), own.end()), std::wstring(crt.begin(), crt.end()));
    EXPECT_EQ(ownLength, crtLength);
}

// For formats msvcrt must not be asked to run here: only that FormatLine's own pass refuses them.
void ExpectLeftToCrt(const wchar_t* format, ...)
{
    SCOPED_TRACE(::testing::Message() << "format \"" << format << "\"");
    va_list arguments;
    va_start(arguments, format);
    wchar_t text[16];
    size_t length = 0;
    EXPECT_FALSE(TryFormatLine(text, 15, format, arguments, &length));
    va_end(arguments);
}

constexpr Formatter kOwn = Formatter::kOwn;
constexpr Formatter kCrt = Formatter::kCrt;

// Runs body with SSE2, where the processor has it, and then on the plain paths.
template <class Body>
void OnEveryPath(Body body)
{
    const bool available = sse2Enabled;
    for (const bool sse2 : {true, false})
    {
        if (sse2 && !available)
        {
            continue;
        }
        SCOPED_TRACE(sse2 ? "with SSE2" : "without SSE2");
        sse2Enabled = sse2;
        body();
    }
    sse2Enabled = available;
}

TEST(LineFormatTest, CommonConversionsMatchMsvcrtCharacterForCharacter)
{
    OnEveryPath([] {
        const wchar_t* const noWide = nullptr;
        const char* const noNarrow = nullptr;
        ExpectFormattedLikeCrt(kOwn, 64, L"plain text, 100%% sure");
        ExpectFormattedLikeCrt(kOwn, 64, L"%d|%i|%d|%d", 0, -7, INT_MIN, INT_MAX);
        ExpectFormattedLikeCrt(kOwn, 64, L"%u|%x|%X|%o|%x|%o", UINT_MAX, 0xdeadbeefu, 0xabcu, 8u, -1, -1);
        ExpectFormattedLikeCrt(kOwn, 64, L"[%.0d|%.0x|%.0u|%.d|%.*d|%.d]", 0, 0u, 0u, 0, 0, 0, 5);
        ExpectFormattedLikeCrt(kOwn, 64, L"[%+.0d|% .0d|%5.0d|%-3.0x]", 0, 0, 0, 0u);
        ExpectFormattedLikeCrt(kOwn, 64, L"%#x|%#X|%#o|%#x|%#o|%#3o", 0u, 0xabcu, 0u, 255u, 8u, 0u);
        ExpectFormattedLikeCrt(kOwn, 64, L"%#05x|%#-8x|%#5X|%#05x|%#08o|%#5o", 255u, 255u, 1u, 0u, 8u, 8u);
        ExpectFormattedLikeCrt(kOwn, 64, L"%+d|%+d|% d|% d|%+ d|% +d", 42, -42, 42, -42, 3, 3);
        ExpectFormattedLikeCrt(kOwn, 64, L"%-5d|%-05d|%0-5d|%-+5d|%+-05d|", 42, -42, 5, 3, -3);
        ExpectFormattedLikeCrt(kOwn, 64, L"%05d|%05d|% 05d|%+05d|%00d|%05u", -42, 42, 42, 42, 5, 7u);
        ExpectFormattedLikeCrt(kOwn, 64, L"%.5d|%.12d|%-.3d|%*.*d|%+.3d", -42, INT_MIN, 5, 6, 3, 7, 4);
        ExpectFormattedLikeCrt(kOwn, 64, L"%*d|%-*d|%0*d|%.*d|", -5, 42, -5, 42, -4, 7, -5, 42);
        ExpectFormattedLikeCrt(kOwn, 64, L"%+u|% x|%+x|%#d|%#u|% o", 42u, 42u, 42u, 3, 3u, 9u);
        ExpectFormattedLikeCrt(kOwn, 64, L"%I64d|%I64d|%I64u|%I64i", -9000000000000000000LL, LLONG_MIN,
                               ULLONG_MAX, -1LL);
        ExpectFormattedLikeCrt(kCrt, 64, L"%lld|%llu|%llx", LLONG_MIN, ULLONG_MAX, 0x123456789abcdefULL);
        ExpectFormattedLikeCrt(kOwn, 96, L"%I64x|%I64X|%I64o|%I64o|%#I64x|%+I64d|%20I64d|%-20I64u|",
                               0x123456789abcdefULL, 0xabcdef123ULL, 01234567012345670ULL, ULLONG_MAX,
                               0xabcULL, 5LL, LLONG_MAX, 1ULL);
        ExpectFormattedLikeCrt(kOwn, 64, L"%hd|%hi|%hu|%hx|%hX|%ho|%hd", 0x12345678, 40000, 0xfffff, 0x12345,
                               0xabcde, 0x1ffff, -70000);
        ExpectFormattedLikeCrt(kOwn, 64, L"%ld|%lu|%lx|%lX|%lo|%I32d|%I32x|%I32u", -5L, ULONG_MAX, 0xabcdefUL,
                               0xabUL, 9UL, -5, 0xabc, 3000000000u);
        ExpectFormattedLikeCrt(kOwn, 64, L"%s|%ls|%ws|%S|%hs", L"wide", L"long", L"w", "narrow", "short");
        ExpectFormattedLikeCrt(kOwn, 96, L"%s|%ls|%ws|%S|%hs|%.3s|%.2hs|%8s|%-8S|", noWide, noWide, noWide,
                               noNarrow, noNarrow, noWide, noNarrow, noWide, noNarrow);
        ExpectFormattedLikeCrt(kOwn, 96, L"%.3ls|%5.1s|%-5s|%05s|%-05s|%05.1s|%.0s|%.*s|%.*s|%*s|%*.*s|",
                               L"abcdef", L"xyz", L"ab", L"ab", L"a", L"xyz", L"abc", 2, L"abc", -2, L"abc",
                               -4, L"ab", 5, 2, L"abc");
        ExpectFormattedLikeCrt(kOwn, 64, L"%.3S|%.2hs|%6S|%-4hs|%04S|", "abcdef", "abc", "ab", "x", "y");
        ExpectFormattedLikeCrt(kOwn, 64, L"%c|%lc|%wc|%hc|%C|%5c|%-3c|%05c|%c", L'\x263a', L'c', L'd', 'a',
                               'b', L'z', L'a', L'x', 0x1263a);
        ExpectFormattedLikeCrt(kOwn, 64, L"a%cb%Cc%hcd", 0, 0, 0);
        ExpectFormattedLikeCrt(kOwn, 64, L"client %ls sent request %6ld, answered with status %d", L"alpha",
                               999L, 200);
    });
}

// The format's plain text is scanned in blocks: a '%' or the end found at every position of a
// block, from every alignment of the format, with runs across several blocks, and with limits
// that cut a run anywhere.
TEST(LineFormatTest, PlainTextEndsAtEveryPositionAndAlignmentOfItsBlocks)
{
    OnEveryPath([] {
        alignas(16) wchar_t storage[64];
        for (size_t start = 0; start < 8; ++start)
        {
            for (size_t run = 0; run < 40; ++run)
            {
                wchar_t* const format = storage + start;
                for (size_t i = 0; i < run; ++i)
                {
                    format[i] = static_cast<wchar_t>(L'a' + i % 26);
                }
                for (const size_t limit : {size_t{80}, run / 2 + 1})
                {
                    std::wcscpy(format + run, L"");
                    ExpectFormattedLikeCrt(kOwn, limit, format);
                    std::wcscpy(format + run, L"%%x");
                    ExpectFormattedLikeCrt(kOwn, limit, format);
                    std::wcscpy(format + run, L"%d|");
                    ExpectFormattedLikeCrt(kOwn, limit, format, 7);
                    std::wcscpy(format + run, L"%ls.");
                    ExpectFormattedLikeCrt(kOwn, limit, format, L"w");
                }
            }
        }
    });
}

// The scan reads whole aligned blocks, which may reach past the terminator but never onto the
// next page: a format that ends at the end of its page, before one that may not be read.
TEST(LineFormatTest, AFormatThatEndsAtItsPageReadsNothingBeyond)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    auto* const pages =
        static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &previous));
    OnEveryPath([&] {
        for (size_t characters = 1; characters <= 20; ++characters)
        {
            auto* const format = reinterpret_cast<wchar_t*>(pages + page) - characters;
            for (size_t i = 0; i + 1 < characters; ++i)
            {
                format[i] = L'x';
            }
            format[characters - 1] = L'\0';
            wchar_t text[32];
            EXPECT_EQ(FormatLineOf(text, 31, format), characters - 1);
            EXPECT_EQ(std::wstring(text), std::wstring(characters - 1, L'x'));
        }
    });
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(LineFormatTest, LongResultsAreCutAtTheLimitLikeMsvcrts)
{
    OnEveryPath([] {
        ExpectFormattedLikeCrt(kOwn, 0, L"abc");
        ExpectFormattedLikeCrt(kOwn, 0, L"");
        ExpectFormattedLikeCrt(kOwn, 5, L"%d", 1234567);
        ExpectFormattedLikeCrt(kOwn, 6, L"%d", 123456);
        ExpectFormattedLikeCrt(kOwn, 3, L"%ls", L"abcdef");
        ExpectFormattedLikeCrt(kOwn, 4, L"%#x", 0xabcdefu);
        ExpectFormattedLikeCrt(kOwn, 4, L"%-8d|", 1);
        ExpectFormattedLikeCrt(kOwn, 3, L"a%cbc", 0);
        ExpectFormattedLikeCrt(kOwn, 3, L"%S%S", "ab", "cd");
        ExpectFormattedLikeCrt(kOwn, 20, L"client %ls sent request %6ld, answered with status %d", L"alpha",
                               999L, 200);
        ExpectFormattedLikeCrt(kOwn, 64, L"%5000d|", 7);
        ExpectFormattedLikeCrt(kOwn, 6000, L"%5000d|%-3000s|", 7, L"x");
        ExpectFormattedLikeCrt(kOwn, 4000, L"%*s|%0*d", 3000, L"x", 900, -1);

        // Wine's msvcrt overruns its heap block on integers of more than about 22 digits with their
        // precision and width, so those are checked against the text itself.
        wchar_t text[65];
        EXPECT_EQ(FormatLineOf(text, 64, L"%.200d", 12), 64u);
        EXPECT_EQ(std::wstring(text), std::wstring(64, L'0'));
        EXPECT_EQ(FormatLineOf(text, 64, L"%30.22d|", -12), 31u);
        EXPECT_EQ(std::wstring(text), L"       -0000000000000000000012|");
    });
}

TEST(LineFormatTest, WhatItDoesNotHandleIsLeftToMsvcrtWhole)
{
    ExpectFormattedLikeCrt(kCrt, 64, L"%f|%e|%g", 1.5, 2.5, 3.5);
    ExpectFormattedLikeCrt(kCrt, 64, L"%d then %E|%G", 1, 2.0, 3.0);
    ExpectFormattedLikeCrt(kCrt, 64, L"%p", reinterpret_cast<void*>(0x1234));
    ExpectFormattedLikeCrt(kCrt, 64, L"%5%|%-5%|%03%|");
    ExpectFormattedLikeCrt(kCrt, 64, L"%y|%q", 1, 2);
    ExpectFormattedLikeCrt(kCrt, 64, L"%hhd|%lhd", 300, 70000);
    ExpectFormattedLikeCrt(kCrt, 64, L"%Id|%zd|%jd|%td|%Lx|%I6d", 5, 5, 5LL, 5, 5, 5);
    ExpectFormattedLikeCrt(kCrt, 64, L"%08.3d", 42);
    ExpectFormattedLikeCrt(kCrt, 64, L"%#.0o|%#.3o", 0u, 8u);
    ExpectFormattedLikeCrt(kCrt, 64, L"%.0c", L'a');
    ExpectFormattedLikeCrt(kCrt, 64, L"%+s|%#c", L"s", L'c');
    ExpectFormattedLikeCrt(kCrt, 64, L"%S", "caf\xe9");
    ExpectFormattedLikeCrt(kCrt, 64, L"%C", '\xe9');
    ExpectFormattedLikeCrt(kCrt, 64, L"%lS|%hC|%I64s", L"x", 'x', L"y");
    int count = 0;
    ExpectLeftToCrt(L"%n", &count);
    ExpectLeftToCrt(L"%d%n", 1, &count);
    ExpectLeftToCrt(L"%Z", nullptr);
    ExpectLeftToCrt(L"%*d", INT_MIN, 1);
    ExpectLeftToCrt(L"%99999999999d", 1);
    // Wine's msvcrt reads on past the end of a format that stops inside a conversion.
    ExpectLeftToCrt(L"ab%");
    ExpectLeftToCrt(L"%d %-", 5);
    ExpectLeftToCrt(L"%5.", 5);
    // Beyond its own buffer msvcrt caps an integer's precision.
    ExpectLeftToCrt(L"%.600d", 1);
    EXPECT_EQ(count, 0);
}

TEST_F(LoggerTest, HexDumpShowsRowsOfSixteenBytes)
{
    Logger* logger = Make();
    const size_t before = ReadBytes(LogPath()).size();
    unsigned char data[20];
    for (int i = 0; i < 20; ++i)
    {
        data[i] = static_cast<unsigned char>(i == 1 ? 'A' : i * 13);
    }
    logger->HexDump(data, 20);
    logger->HexDump(data, 0);
    logger->HexDump(nullptr, 20);
    const std::string dumped = ReadBytes(LogPath()).substr(before);
    const std::string expected =
        "HEX DUMP\r\n"
        "0000: 00 41 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3   .A.'4AN[hu......\r\n"
        "0010: D0 DD EA F7                                       ................\r\n"
        "\r\n";
    EXPECT_EQ(dumped, expected);

    // Past 64 KiB the offsets go on counting rather than starting again at 0000.
    const std::vector<unsigned char> large(0x10000 + 20, 'x');
    const size_t middle = ReadBytes(LogPath()).size();
    logger->HexDump(large.data(), static_cast<uint32_t>(large.size()));
    const std::string longDump = ReadBytes(LogPath()).substr(middle);
    EXPECT_EQ(Count(longDump, "\r\n0000: "), 1u);
    EXPECT_NE(longDump.find("\r\nFFF0: 78 "), std::string::npos);
    EXPECT_NE(longDump.find("\r\n10000: 78 "), std::string::npos);
    EXPECT_NE(longDump.find("\r\n10010: 78 78 78 78    "), std::string::npos);
}

TEST_F(LoggerTest, TheFileIsContinuedWithAHeaderAtEveryOpeningAndClosedWithItsText)
{
    Set(kRotationValue, 0);  // with rotation on, every opening archives the old file first
    Make();
    loggers.clear();
    Logger* logger = Make();
    logger->LogText(L"second run");
    const std::string bytes = ReadBytes(LogPath());
    EXPECT_EQ(Count(bytes, "==== pagebridge log ===="), 2u);
    EXPECT_EQ(bytes.find("==== pagebridge log ===="), 0u);
    for (const char* entry : {"FileDescription:  pagebridge plug-in library", "FileVersion:  1.0.0.0",
                              "CompanyName:  The pagebridge developers", "LegalCopyright:"})
    {
        EXPECT_NE(bytes.find(entry), std::string::npos) << entry;
    }

    // Level 3 to 0: the closing text, the file closed, nothing opened.
    EXPECT_EQ(logger->SetLevel(0), 1);
    const std::string closed = ReadBytes(LogPath());
    EXPECT_EQ(closed.substr(closed.size() - std::strlen("==== log closed ====\r\n")),
              "==== log closed ====\r\n");
    EXPECT_EQ(logger->Flush(), S_OK);
    logger->SetLevel(3);
    logger->SetLevel(2);
    EXPECT_EQ(Count(ReadBytes(LogPath()), "==== log closed ===="), 2u);
    loggers.clear();
}

TEST_F(LoggerTest, RotationArchivesOnceForEachCrossingOfTheLimit)
{
    struct Case
    {
        DWORD rotation;
        std::vector<std::wstring> archives;
    };
    const Case cases[] = {
        {1, {L"test.bak"}},
        {3, {L"test-1.bak", L"test-2.bak", L"test-3.bak", L"test-4.bak"}},
        {0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rotation);
        // A folder whose name holds the marker keeps its archives.
        ScopedTempFolder scratch;
        const std::wstring logs = scratch.Path() + L"\\logs.d";
        SetFolder(logs);
        Set(kRotationValue, c.rotation);
        Logger* logger = Make();
        logger->SetSizeLimit(1000);
        const std::wstring line(300, L'r');
        for (int i = 0; i < 20; ++i)
        {
            logger->LogText(line.c_str());
            logger->LogFormat(L"%ls", line.c_str());  // only formatted lines test the size
        }
        for (const std::wstring& archive : c.archives)
        {
            EXPECT_TRUE(Exists(logs + L"\\" + archive)) << archive.size();
        }
        EXPECT_FALSE(Exists(scratch.Path() + L"\\logs.bak"));
        // One archive name, or numbered ones: never both.
        EXPECT_EQ(Exists(logs + L"\\test.bak"), c.rotation == 1);
        const std::string current = ReadBytes(logs + L"\\test.log");
        EXPECT_EQ(current.find("==== pagebridge log ===="), 0u);
        if (c.rotation == 0)
        {
            // The same file is closed and reopened each time it has grown by the limit.
            EXPECT_GE(Count(current, "==== log closed ===="), 5u);
        }
        loggers.clear();
    }
}

TEST_F(LoggerTest, AccessDeniedMovesTheFileToTheUsersDataFolderForGood)
{
    // A directory where the file should be: opening it as a file is refused with access denied.
    // With archiving on, the directory is not the log's to move away.
    ASSERT_TRUE(CreateDirectoryW(LogPath().c_str(), nullptr));
    for (const DWORD rotation : {0u, 1u})
    {
        SCOPED_TRACE(::testing::Message() << "rotation " << rotation);
        Set(kRotationValue, rotation);
        HRESULT initialised = E_FAIL;
        Logger* logger = Make(&initialised);
        ASSERT_EQ(initialised, S_OK);
        EXPECT_TRUE(pagebridge::testing::IsDirectory(LogPath()));
        EXPECT_FALSE(Exists(folder.Path() + L"\\test.bak"));
        const std::wstring moved = LogPathOf(logger);
        EXPECT_NE(moved, LogPath());
        const std::wstring suffix = L"\\pagebridge\\test.log";
        ASSERT_GT(moved.size(), suffix.size());
        EXPECT_EQ(moved.substr(moved.size() - suffix.size()), suffix);
        logger->LogText(L"landed");
        EXPECT_NE(ReadBytes(moved).find("landed"), std::string::npos);
        // A reload that changes neither level nor mode, and later openings, keep the new path.
        EXPECT_EQ(logger->ApplySettings(), 1);
        EXPECT_EQ(LogPathOf(logger), moved);
        logger->SetLevel(2);
        EXPECT_EQ(LogPathOf(logger), moved);
        const std::wstring archive = moved.substr(0, moved.size() - 4) + L".bak";
        if (rotation == 1)
        {
            // The limit archives the file where it now is.
            logger->SetSizeLimit(1000);
            const std::wstring line(300, L'd');
            for (int i = 0; i < 5; ++i)
            {
                logger->LogFormat(L"%ls", line.c_str());
            }
            EXPECT_NE(ReadBytes(archive).find(std::string(300, 'd')), std::string::npos);
            EXPECT_EQ(LogPathOf(logger), moved);
        }
        loggers.clear();
        DeleteFileW(moved.c_str());
        DeleteFileW(archive.c_str());
    }
    RemoveDirectoryW(LogPath().c_str());
}

// Stand-ins for the system's WriteFile: a disk that takes half of what it is given, one that
// takes nothing, and a slow one.
BOOL WINAPI HalfWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    return WriteFile(file, data, size / 2, written, overlapped);
}
BOOL WINAPI FailedWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
std::atomic<long> slowWrites{0};
BOOL WINAPI SlowWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    ++slowWrites;
    Sleep(2);
    return WriteFile(file, data, size, written, overlapped);
}

TEST_F(LoggerTest, ALineThatDidNotReachTheFileWholeIsReportedAsAFailure)
{
    Logger* logger = Make();
    const struct
    {
        LogFileWriter writer;
        HRESULT result;
    } cases[] = {{HalfWrite, E_FAIL}, {FailedWrite, E_FAIL}, {WriteFile, S_OK}};
    for (const auto& c : cases)
    {
        LogTestAccess::SetFileWriter(*logger, c.writer);
        EXPECT_EQ(logger->LogText(L"a line of some length"), c.result);
        EXPECT_EQ(logger->LogFormat(L"a line of %ls length", L"some"), c.result);
    }
}

// What another thread brings about without saying when: poll, for a few seconds at most.
template <class Condition>
bool Eventually(Condition done)
{
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (!done())
    {
        if (GetTickCount64() > deadline)
        {
            return false;
        }
        Sleep(5);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The group commit on its own, with real threads held at the points of its protocol.

// Records every batch with the thread that wrote it; fails batches while asked to.
struct BatchSink
{
    struct Batch
    {
        DWORD thread;
        std::string bytes;
    };

    static bool Write(void* context, const char* data, size_t size)
    {
        BatchSink* const sink = static_cast<BatchSink*>(context);
        ScopedLock guard(sink->lock);
        sink->batches.push_back({GetCurrentThreadId(), std::string(data, size)});
        return !sink->failing.load();
    }

    std::vector<Batch> Batches()
    {
        ScopedLock guard(lock);
        return batches;
    }

    // How often each line arrived, over every batch.
    std::map<std::string, int> Lines()
    {
        std::map<std::string, int> lines;
        for (const Batch& batch : Batches())
        {
            for (size_t start = 0, end; (end = batch.bytes.find('\n', start)) != std::string::npos;
                 start = end + 1)
            {
                ++lines[batch.bytes.substr(start, end - start)];
            }
        }
        return lines;
    }

    Lockable lock;
    std::vector<Batch> batches;  // guarded by lock
    std::atomic<bool> failing{false};
};

// One caller of Commit on a thread of its own, made with CreateThread so that a test can suspend
// or terminate it. A caller still running when it goes is terminated: only a failed test leaves
// one behind, and then its GroupCommit is leaked with it.
class CommitThread
{
public:
    CommitThread(GroupCommit& commit, BatchSink& sink, std::string line)
        : commit(commit), sink(sink), line(std::move(line) + "\n")
    {
        thread.reset(CreateThread(nullptr, 0, &CommitThread::Main, this, 0, &id));
    }
    ~CommitThread()
    {
        if (thread && WaitForSingleObject(thread.get(), 0) != WAIT_OBJECT_0)
        {
            TerminateThread(thread.get(), 1);
            WaitForSingleObject(thread.get(), 5000);
        }
    }
    CommitThread(const CommitThread&) = delete;
    CommitThread& operator=(const CommitThread&) = delete;

    bool Ended(DWORD timeout) const { return WaitForSingleObject(thread.get(), timeout) == WAIT_OBJECT_0; }
    // Ended by the deadline, a tick count shared by the callers waited for together.
    bool EndedBy(ULONGLONG deadline) const
    {
        const ULONGLONG now = GetTickCount64();
        return Ended(now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    }
    bool Result() const { return result.load(); }
    HANDLE Handle() const { return thread.get(); }
    DWORD Id() const { return id; }

private:
    static DWORD WINAPI Main(void* self)
    {
        CommitThread* const caller = static_cast<CommitThread*>(self);
        caller->result =
            caller->commit.Commit(caller->line.data(), caller->line.size(), &BatchSink::Write, &caller->sink);
        return 0;
    }

    GroupCommit& commit;
    BatchSink& sink;
    const std::string line;
    std::atomic<bool> result{false};
    DWORD id = 0;
    UniqueHandle thread;
};

// Counts the callers that queued and the waiters that reached their sleep, and lets a test wait,
// bounded, for a number of each; a test's own hook runs between batches.
class CountingSeams : public LogSeams
{
public:
    CountingSeams() : changed(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

    void Queued() override { Count(queued); }
    void BeforeSleep() override
    {
        Count(sleeping);
        if (holdSleeper.load() == GetCurrentThreadId())
        {
            // Held between its last look at its line and its sleep.
            SetEvent(changed.get());
            WaitForSingleObject(releaseSleeper.get(), 5000);
        }
    }
    void BetweenBatches(unsigned batches) override
    {
        if (between)
        {
            between(batches);
        }
    }
    void Reopening() override
    {
        if (reopening)
        {
            reopening();
        }
    }

    bool AwaitQueued(int count) { return Await(queued, count); }
    bool AwaitSleeping(int count) { return Await(sleeping, count); }
    int Sleeping() const { return sleeping.load(); }

    std::function<void(unsigned)> between;  // set before the first commit
    std::function<void()> reopening;        // set before the logger opens its file
    std::atomic<DWORD> holdSleeper{0};
    UniqueHandle releaseSleeper{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

private:
    void Count(std::atomic<int>& counter)
    {
        ++counter;
        SetEvent(changed.get());
    }
    bool Await(const std::atomic<int>& counter, int count)
    {
        const ULONGLONG deadline = GetTickCount64() + 5000;
        while (counter.load() < count)
        {
            if (GetTickCount64() > deadline)
            {
                return false;
            }
            WaitForSingleObject(changed.get(), 50);
        }
        return true;
    }

    UniqueHandle changed;
    std::atomic<int> queued{0};
    std::atomic<int> sleeping{0};
};

class GroupCommitTest : public ::testing::Test
{
protected:
    void SetUp() override { commit->SetSeams(&seams); }
    void TearDown() override
    {
        SetEvent(seams.releaseSleeper.get());
        callers.clear();
        // Callers that never came back may still be inside: their commit stays.
        if (!leak)
        {
            delete commit;
        }
    }

    CommitThread& Start(const std::string& line)
    {
        callers.push_back(std::make_unique<CommitThread>(*commit, sink, line));
        return *callers.back();
    }

    bool CommitHere(const std::string& text)
    {
        const std::string line = text + "\n";
        return commit->Commit(line.data(), line.size(), &BatchSink::Write, &sink);
    }

    // Every caller ended within a few seconds; otherwise the test fails and leaks its commit.
    bool AllEnded()
    {
        const ULONGLONG deadline = GetTickCount64() + 5000;
        for (const auto& caller : callers)
        {
            if (!caller->EndedBy(deadline))
            {
                leak = true;
                return false;
            }
        }
        return true;
    }

    GroupCommit* commit = new GroupCommit;
    BatchSink sink;
    CountingSeams seams;
    std::vector<std::unique_ptr<CommitThread>> callers;
    bool leak = false;
};

enum class Stopped
{
    kSuspended,
    kTerminated,
};

class StoppedCallerTest : public GroupCommitTest, public ::testing::WithParamInterface<Stopped>
{};

TEST_P(StoppedCallerTest, AQueuedCallerThatCannotRunStallsNobodyElse)
{
    // The first writer is given one line to write for others at each of its turns, until it is
    // due to leave the role; then the oldest waiter is stopped, and seven more queue behind it
    // and go to sleep.
    const DWORD writer = GetCurrentThreadId();
    CommitThread* stopped = nullptr;
    int queued = 0;
    seams.between = [&](unsigned batches) {
        if (GetCurrentThreadId() != writer)
        {
            return;
        }
        if (batches < GroupCommit::kBatchesPerWriter)
        {
            Start("filler " + std::to_string(batches));
            ASSERT_TRUE(seams.AwaitQueued(++queued));
            return;
        }
        if (stopped != nullptr)
        {
            return;
        }
        stopped = &Start("stopped");
        ASSERT_TRUE(seams.AwaitQueued(++queued));
        if (GetParam() == Stopped::kSuspended)
        {
            ASSERT_NE(SuspendThread(stopped->Handle()), DWORD(-1));
        }
        else
        {
            // Asleep, or about to be, when it goes.
            ASSERT_TRUE(seams.AwaitSleeping(1));
            ASSERT_TRUE(TerminateThread(stopped->Handle(), 1));
            ASSERT_TRUE(stopped->Ended(5000));
        }
        // The others are asleep when the writer leaves: none of them is spinning to notice.
        const int asleep = seams.Sleeping();
        for (int i = 0; i < 7; ++i)
        {
            Start("other " + std::to_string(i));
            ASSERT_TRUE(seams.AwaitQueued(++queued));
        }
        ASSERT_TRUE(seams.AwaitSleeping(asleep + 7));
    };
    ASSERT_TRUE(CommitHere("first"));
    ASSERT_NE(stopped, nullptr);
    const ULONGLONG deadline = GetTickCount64() + 5000;
    for (const auto& caller : callers)
    {
        if (caller.get() != stopped)
        {
            EXPECT_TRUE(caller->EndedBy(deadline)) << "a caller waited behind the stopped one";
        }
    }
    if (GetParam() == Stopped::kSuspended)
    {
        ResumeThread(stopped->Handle());
    }
    if (!AllEnded())
    {
        FAIL() << "callers did not come back";
    }
    const auto lines = sink.Lines();
    for (const std::string& line : {"first", "filler 1", "filler 2", "filler 3", "other 0", "other 6"})
    {
        EXPECT_EQ(lines.count(line) ? lines.at(line) : 0, 1) << line;
    }
    // Its copy was written while it could not run, once.
    EXPECT_EQ(lines.count("stopped") ? lines.at("stopped") : 0, 1);
    for (const auto& caller : callers)
    {
        if (caller.get() != stopped)
        {
            EXPECT_TRUE(caller->Result());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stopped, StoppedCallerTest,
                         ::testing::Values(Stopped::kSuspended, Stopped::kTerminated),
                         [](const ::testing::TestParamInfo<Stopped>& info) {
                             return info.param == Stopped::kSuspended ? "Suspended" : "Terminated";
                         });

TEST_F(GroupCommitTest, AWaiterWhoseLineIsWrittenBetweenItsLookAndItsSleepWakes)
{
    const DWORD writer = GetCurrentThreadId();
    CommitThread* waiter = nullptr;
    seams.between = [&](unsigned batches) {
        if (GetCurrentThreadId() != writer || batches != 1)
        {
            return;
        }
        // The waiter is held after it saw its line unwritten; then its line is written.
        waiter = &Start("late sleeper");
        seams.holdSleeper = waiter->Id();
        ASSERT_TRUE(seams.AwaitSleeping(1));
    };
    ASSERT_TRUE(CommitHere("first"));
    ASSERT_NE(waiter, nullptr);
    EXPECT_EQ(sink.Lines()["late sleeper"], 1);
    // Now it goes to sleep, after the wake-up was given.
    SetEvent(seams.releaseSleeper.get());
    EXPECT_TRUE(AllEnded()) << "the waiter slept through its wake-up";
    EXPECT_TRUE(waiter->Result());
}

TEST_F(GroupCommitTest, AWriterWritesAtMostAFewBatchesForOthers)
{
    // Every writer, at every turn, finds one more line queued, until forty have come.
    constexpr int kLines = 40;
    std::atomic<int> started{0};
    seams.between = [&](unsigned) {
        const int next = started.fetch_add(1);
        if (next < kLines)
        {
            Start("line " + std::to_string(next));
            ASSERT_TRUE(seams.AwaitQueued(next + 1));
        }
    };
    ASSERT_TRUE(CommitHere("first"));
    // The chain goes on after the first caller returns; once a turn finds nothing more to start,
    // every caller has been started.
    ASSERT_TRUE(Eventually([&] { return started.load() > kLines; }));
    ASSERT_TRUE(AllEnded());
    std::map<DWORD, unsigned> writesByThread;
    for (const BatchSink::Batch& batch : sink.Batches())
    {
        ++writesByThread[batch.thread];
    }
    for (const auto& [thread, writes] : writesByThread)
    {
        EXPECT_LE(writes, GroupCommit::kBatchesPerWriter) << "thread " << thread;
    }
    EXPECT_EQ(sink.Lines().size(), static_cast<size_t>(kLines + 1));
}

TEST_F(GroupCommitTest, LinesQueuedDuringAWriteGoOutInTheOrderTheyCame)
{
    const DWORD writer = GetCurrentThreadId();
    seams.between = [&](unsigned batches) {
        if (GetCurrentThreadId() != writer || batches != 1)
        {
            return;
        }
        for (int i = 0; i < 5; ++i)
        {
            Start("queued " + std::to_string(i));
            ASSERT_TRUE(seams.AwaitQueued(i + 1));
        }
    };
    ASSERT_TRUE(CommitHere("first"));
    ASSERT_TRUE(AllEnded());
    const auto batches = sink.Batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].bytes, "queued 0\nqueued 1\nqueued 2\nqueued 3\nqueued 4\n");
}

TEST_F(GroupCommitTest, ABatchThatFailedIsAFailureForEveryLineInIt)
{
    const DWORD writer = GetCurrentThreadId();
    seams.between = [&](unsigned batches) {
        if (GetCurrentThreadId() != writer || batches != 1)
        {
            return;
        }
        sink.failing = true;
        for (int i = 0; i < 3; ++i)
        {
            Start("lost " + std::to_string(i));
            ASSERT_TRUE(seams.AwaitQueued(i + 1));
        }
    };
    ASSERT_TRUE(CommitHere("first"));
    ASSERT_TRUE(AllEnded());
    ASSERT_EQ(sink.Batches().size(), 2u);
    for (const auto& caller : callers)
    {
        EXPECT_FALSE(caller->Result());
    }
    sink.failing = false;
    seams.between = nullptr;
    EXPECT_TRUE(CommitHere("after"));
}

TEST_F(LoggerTest, LinesThatArriveDuringAWriteGoOutTogetherAndWhole)
{
    Set(kRotationValue, 0);
    Logger* logger = Make();
    LogTestAccess::SetFileWriter(*logger, SlowWrite);
    slowWrites = 0;
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
    {
        writers.emplace_back([logger, t] {
            for (int i = 0; i < kLines; ++i)
            {
                EXPECT_EQ(logger->LogFormat(L"writer %d line %d end", t, i), S_OK);
            }
        });
    }
    for (std::thread& writer : writers)
    {
        writer.join();
    }
    // Each call returned after its line was written; while one write went on, the others queued
    // and went out in the next.
    EXPECT_LT(slowWrites.load(), kThreads * kLines / 2);
    std::set<std::pair<int, int>> seen;
    for (const std::string& line : FileLines(LogPath()))
    {
        int t = -1;
        int i = -1;
        char end[4] = {};
        if (std::sscanf(AfterPrefix(line).c_str(), "writer %d line %d %3s", &t, &i, end) == 3 &&
            std::strcmp(end, "end") == 0)
        {
            seen.emplace(t, i);
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(LoggerTest, AFileThatCannotBeMovedKeepsItsLimitAndIsReopenedOncePerLimit)
{
    struct Case
    {
        DWORD rotation;
        bool viewer;             // a reader that holds the file without delete sharing
        const wchar_t* archive;  // the first archive once the viewer has gone
    };
    // The moves that failed used up no number: the first archive is still the first.
    for (const Case c : {Case{0, false, nullptr}, Case{1, true, L"test.bak"}, Case{3, true, L"test-1.bak"}})
    {
        SCOPED_TRACE(::testing::Message() << "rotation " << c.rotation << " viewer " << c.viewer);
        ScopedTempFolder scratch;
        SetFolder(scratch.Path());
        const std::wstring log = scratch.Path() + L"\\test.log";
        Set(kRotationValue, c.rotation);
        Logger* logger = Make();
        constexpr uint32_t kLimit = 10000;
        logger->SetSizeLimit(kLimit);
        UniqueFileHandle viewer;
        if (c.viewer)
        {
            viewer.reset(CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(viewer);
        }
        const std::wstring line(300, L'v');
        for (int i = 0; i < 100; ++i)
        {
            ASSERT_EQ(logger->LogFormat(L"%ls", line.c_str()), S_OK);
        }
        EXPECT_EQ(LogTestAccess::Settings(*logger).sizeLimit, kLimit);
        EXPECT_FALSE(HoldsArchives(scratch.Path()));
        // About 33,000 bytes with a limit of 10,000: a few reopenings, not one per line.
        const size_t closings = Count(ReadBytes(log), "==== log closed ====");
        EXPECT_GE(closings, 2u);
        EXPECT_LE(closings, 4u);
        if (c.viewer)
        {
            // The viewer gone, the next crossing archives the file.
            viewer.reset();
            for (int i = 0; i < 40; ++i)
            {
                logger->LogFormat(L"%ls", line.c_str());
            }
            EXPECT_TRUE(Exists(scratch.Path() + L"\\" + c.archive));
            EXPECT_EQ(ReadBytes(log).find("==== pagebridge log ===="), 0u);
        }
        loggers.clear();
    }
}

TEST_F(LoggerTest, ASecondWriterOfTheSameLogKeepsAndRotatesAFileOfItsOwn)
{
    // Two instances of one host: the same settings, the same file name. The process id goes
    // before the file name's first dot, whatever dots the folder has, so that the archive names
    // of the two differ as well.
    struct Case
    {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* own;  // %lu: the process id
        const wchar_t* ownArchive;
        const wchar_t* firstArchive;
    };
    const Case cases[] = {
        {L"john.doe", L"test.log", L"test-%lu.log", L"test-%lu.bak", L"test.bak"},
        {L"logs", L"my.app.log", L"my-%lu.app.log", L"my-%lu.bak", L"my.bak"},
        {L"a.b.c", L"noext", L"noext-%lu", L"noext-%lu.bak", L"noext.bak"},
    };
    const unsigned long pid = GetCurrentProcessId();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.folder << "\\" << c.name);
        ScopedTempFolder scratch;
        const std::wstring logs = scratch.Path() + L"\\" + c.folder;
        SetFolder(logs);
        Set(kRotationValue, 1);
        auto named = [&](const wchar_t* pattern) {
            wchar_t text[64];
            _snwprintf(text, 64, pattern, pid);
            text[63] = L'\0';
            return logs + L"\\" + text;
        };
        Logger* first = Make(nullptr, FALSE, FALSE, c.name);
        Logger* second = Make(nullptr, FALSE, FALSE, c.name);
        EXPECT_EQ(LogPathOf(first), logs + L"\\" + c.name);
        EXPECT_EQ(LogPathOf(second), named(c.own));
        // Reloading settings that did not change leaves the second where it writes.
        EXPECT_EQ(second->ApplySettings(), 1);
        EXPECT_EQ(LogPathOf(second), named(c.own));
        EXPECT_EQ(first->LogText(L"from the first"), S_OK);
        EXPECT_EQ(second->LogText(L"from the second"), S_OK);
        EXPECT_NE(ReadBytes(logs + L"\\" + c.name).find("from the first"), std::string::npos);
        EXPECT_EQ(ReadBytes(logs + L"\\" + c.name).find("from the second"), std::string::npos);
        EXPECT_EQ(ReadBytes(named(c.own)).find("==== pagebridge log ===="), 0u);
        EXPECT_NE(ReadBytes(named(c.own)).find("from the second"), std::string::npos);

        // The second archives its own file at its first crossing of the limit.
        second->SetSizeLimit(1000);
        const std::wstring line(300, L's');
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(second->LogFormat(L"%ls", line.c_str()), S_OK);
        }
        EXPECT_TRUE(Exists(named(c.ownArchive)));
        EXPECT_FALSE(Exists(logs + L"\\" + c.firstArchive));
        EXPECT_EQ(LogPathOf(second), named(c.own));
        EXPECT_EQ(Count(ReadBytes(logs + L"\\" + c.name), "==== log closed ===="), 0u);
        loggers.clear();
    }
}

TEST_F(LoggerTest, ANewFolderTakesEffectAtTheNextOpeningAndThePathNamesTheFileBeingWritten)
{
    Set(kRotationValue, 0);
    Logger* logger = Make();
    ScopedTempFolder other;
    SetFolder(other.Path());
    // Level and mode stay: the open file stays, and the path still names it.
    EXPECT_EQ(logger->ApplySettings(), 1);
    EXPECT_EQ(LogPathOf(logger), LogPath());
    EXPECT_EQ(logger->LogText(L"still here"), S_OK);
    EXPECT_NE(ReadBytes(LogPath()).find("still here"), std::string::npos);
    EXPECT_FALSE(Exists(other.Path() + L"\\test.log"));
    // The next opening moves.
    Set(kLevelValue, LogLevel::kMost);
    EXPECT_EQ(logger->ApplySettings(), 1);
    EXPECT_EQ(LogPathOf(logger), other.Path() + L"\\test.log");
    EXPECT_EQ(logger->LogText(L"moved"), S_OK);
    EXPECT_NE(ReadBytes(other.Path() + L"\\test.log").find("moved"), std::string::npos);
    EXPECT_EQ(ReadBytes(LogPath()).find("moved"), std::string::npos);
    loggers.clear();
}

TEST_F(LoggerTest, FoldersAreCreatedOrRefused)
{
    struct Case
    {
        std::wstring folder;
        bool accepted;
    };
    const Case cases[] = {
        {folder.Path() + L"\\a\\b\\c", true},
        {folder.Path() + L"\\trailing\\", true},
        {L"nobackslash", false},
        {L"", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.folder.size());
        SetFolder(c.folder);
        HRESULT initialised = S_OK;
        Make(&initialised);
        EXPECT_EQ(initialised == S_OK, c.accepted);
        if (c.accepted)
        {
            const std::wstring expected = c.folder + (c.folder.back() == L'\\' ? L"" : L"\\") + L"test.log";
            EXPECT_TRUE(Exists(expected));
        }
        loggers.clear();
    }
    // Without a folder value the file lies beside the host executable.
    RegistryAccess().DeleteValue(HKEY_CURRENT_USER, settingsKey.c_str(), kFolderValue);
    Set(kModeValue, 1);
    Logger* logger = Make();
    wchar_t executable[MAX_PATH];
    GetModuleFileNameW(nullptr, executable, MAX_PATH);
    std::wstring expected(executable);
    expected.resize(expected.find_last_of(L'\\') + 1);
    EXPECT_EQ(LogPathOf(logger), expected + L"test.log");
}

TEST_F(LoggerTest, DoubleByteCodePagesKeepEveryByte)
{
    const std::wstring text = L"\u65e5\u672c\u8a9e\u306e\u884c";  // five characters, ten bytes in 932
    const std::string ansi = ToAnsi(text.c_str(), text.size(), 932);
    EXPECT_EQ(ansi.size(), 10u);
    std::wstring back(text.size(), L'\0');
    MultiByteToWideChar(932, 0, ansi.data(), static_cast<int>(ansi.size()), back.data(),
                        static_cast<int>(back.size()));
    EXPECT_EQ(back, text);
    EXPECT_EQ(ToAnsi(L"", 0), "");
    EXPECT_EQ(ToAnsi(L"abc", 0), "abc");
}

// A level that reaches the logger in memory before its registry change is applied (SaveLevel, or
// a reload without an apply) still opens the file when the apply comes: what decides is the level
// the file was opened for, not the one in memory.
TEST_F(LoggerTest, ALevelSetInMemoryBeforeItsApplyStillOpensTheFile)
{
    for (const bool saved : {true, false})
    {
        SCOPED_TRACE(saved ? "SaveLevel" : "ReloadSettings");
        Set(kLevelValue, 0);
        Set(kModeValue, 2);
        DeleteFileW(LogPath().c_str());
        Logger* logger = Make();
        EXPECT_FALSE(Exists(LogPath()));
        if (saved)
        {
            EXPECT_EQ(logger->SaveLevel(3), 1);
        }
        else
        {
            Set(kLevelValue, 3);
            EXPECT_EQ(logger->ReloadSettings(), 1);
        }
        EXPECT_EQ(logger->GetLevel(), 3);
        EXPECT_EQ(logger->ApplySettings(), 1);
        EXPECT_EQ(logger->LogFormat(L"after the apply %d", 1), S_OK);
        const auto lines = FileLines(LogPath());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(AfterPrefix(lines.back()), "after the apply 1");
        loggers.clear();
    }
}

TEST_F(LoggerTest, TheLevelIsReReadAtMostOnceAMinute)
{
    Logger* logger = Make();
    Set(kLevelValue, 4);
    fakeNow += 60;
    EXPECT_EQ(logger->GetLevel(), 3);  // 60 seconds are not more than 60
    fakeNow += 1;
    EXPECT_EQ(logger->GetLevel(), 4);
    Set(kLevelValue, 2);
    fakeNow += 30;
    EXPECT_EQ(logger->GetLevel(), 4);
    fakeNow -= 1000;  // a clock that went back does not count
    EXPECT_EQ(logger->GetLevel(), 4);
}

// With the system's clock the level is not even looked at until a second before the minute is
// over: the stamp that says when is in the units of the system's uptime, which is the tick count's.
TEST_F(LoggerTest, WithTheSystemsClockTheLevelIsLookedAtAgainOnlyNearTheMinute)
{
    const ULONGLONG ticks = GetTickCount64();
    const ULONGLONG uptime = SystemUptime();
    EXPECT_NEAR(static_cast<double>(uptime / 10000), static_cast<double>(ticks), 1000.0);

    Logger* logger = new Logger;
    logger->AddRef();
    loggers.emplace_back(logger);
    ASSERT_EQ(logger->Init(L"test.log", HKEY_CURRENT_USER, base.c_str(), FALSE, library, FALSE), S_OK);
    const ULONGLONG now = SystemUptime();
    const ULONGLONG due = LogTestAccess::LevelCheckDue(*logger);
    EXPECT_GT(due, now + (kLevelRecheckSeconds - 2) * kUptimeUnitsPerSecond);
    EXPECT_LE(due, now + (kLevelRecheckSeconds - 1) * kUptimeUnitsPerSecond);
    Set(kLevelValue, 4);
    EXPECT_EQ(logger->GetLevel(), 3);

    // A clock of a test's sends every call on to the exact test in its own seconds.
    LogTestAccess::SetClock(*logger, FakeClock);
    EXPECT_EQ(LogTestAccess::LevelCheckDue(*logger), 0u);
    fakeNow = kStartOfTime;
    EXPECT_EQ(logger->GetLevel(), 3);  // earlier than the last look: does not count
}

// Lines of ASCII are narrowed by the logger itself, anything else by the system: a character
// beyond ASCII anywhere in a line, in a step of sixteen or in the rest, hands the line to the
// system's conversion, which writes exactly what it makes of it.
TEST_F(LoggerTest, AnyCharacterBeyondAsciiLeavesTheLineToTheSystemsConversion)
{
    Logger* logger = Make();
    std::vector<std::wstring> texts;
    for (const wchar_t other : {L'\x80', L'\xe9', L'\xff', L'\x100', L'\x20ac', L'\x65e5'})
    {
        for (size_t at = 0; at < 40; at += 3)
        {
            std::wstring text(40, L'a');
            text[at] = other;
            texts.push_back(text);
        }
    }
    texts.push_back(std::wstring(37, L'~'));
    texts.push_back(std::wstring(4000, L'z'));
    OnEveryPath([&] {
        for (const std::wstring& text : texts)
        {
            ASSERT_EQ(logger->LogText(text.c_str()), S_OK);
        }
        const auto lines = FileLines(LogPath());
        ASSERT_GE(lines.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
        {
            SCOPED_TRACE(i);
            const std::wstring& text = texts[i];
            EXPECT_EQ(AfterPrefix(lines[lines.size() - texts.size() + i]), ToAnsi(text.c_str(), text.size()));
        }
    });
}

TEST_F(LoggerTest, TemporaryLoggingEndsAfterADayAtTheNextFileWrite)
{
    Set(kTemporaryValue, 1);
    Set(kLevelValue, 2);  // a change of level, so the start is stored
    Logger* logger = Make();
    LogTestAccess::SaveSettings(*logger);
    DWORD start = 0;
    ASSERT_TRUE(Stored(kStartValue, &start));
    EXPECT_EQ(start, static_cast<DWORD>(kStartOfTime));

    fakeNow += kTemporaryLifetime;
    EXPECT_EQ(logger->LogText(L"still on"), S_OK);
    EXPECT_NE(ReadBytes(LogPath()).find("still on"), std::string::npos);
    fakeNow += 1;
    logger->LogText(L"switched off");
    EXPECT_EQ(ReadBytes(LogPath()).find("switched off"), std::string::npos);
    EXPECT_EQ(LogTestAccess::Settings(*logger).level, 0);
    EXPECT_FALSE(Stored(kStartValue));
    EXPECT_FALSE(Stored(kTemporaryValue));
    DWORD level = 9;
    EXPECT_TRUE(Stored(kLevelValue, &level));
    EXPECT_EQ(level, 0u);
}

TEST_F(LoggerTest, EnableTemporaryLoggingAsksForADayOfLevelThree)
{
    Set(kLevelValue, 0);
    Logger* logger = Make(nullptr, FALSE, TRUE);  // the request is written even without write-back
    const std::wstring name = UniqueName(L"pagebridge-temporary");
    logger->EnableTemporaryLogging(name.c_str());
    DWORD level = 0;
    DWORD temporary = 0;
    EXPECT_TRUE(Stored(kLevelValue, &level));
    EXPECT_TRUE(Stored(kTemporaryValue, &temporary));
    EXPECT_EQ(level, 3u);
    EXPECT_EQ(temporary, 1u);
    std::wstring folderValue;
    ASSERT_TRUE(
        RegistryAccess().ReadStringAt(HKEY_CURRENT_USER, settingsKey.c_str(), kFolderValue, folderValue));
    EXPECT_NE(folderValue.find(name), std::wstring::npos);
    EXPECT_TRUE(pagebridge::testing::IsDirectory(folderValue));

    // The next load starts the day.
    logger->ApplySettings();
    EXPECT_EQ(LogTestAccess::Settings(*logger).level, 3);
    EXPECT_EQ(LogTestAccess::Settings(*logger).startTime, kStartOfTime);
    loggers.clear();
    pagebridge::testing::RemoveTree(folderValue);
}

TEST_F(LoggerTest, ARegistryChangeReachesTheRunningLoggerThroughItsWatch)
{
    HRESULT initialised = E_FAIL;
    Logger* logger = Make(&initialised, TRUE);
    ASSERT_EQ(initialised, S_OK);
    std::thread writer([this] { Set(kLevelValue, 5); });
    writer.join();
    EXPECT_TRUE(Eventually([logger] { return LogTestAccess::Settings(*logger).level == 5; }));

    // The logger's own watch already waits on the event: a second watcher is refused.
    ChangeSink* sink = nullptr;
    HANDLE event = nullptr;
    EXPECT_EQ(logger->GetChangeNotification(&sink, &event), E_FAIL);
    EXPECT_EQ(sink, nullptr);

    // Released while a change is being applied, the watch still stops and the logger goes,
    // closing its file.
    UniqueHandle watchThread;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), logger->GetThreadHandle(), GetCurrentProcess(),
                                watchThread.put(), 0, FALSE, DUPLICATE_SAME_ACCESS));
    Set(kModeValue, 3);
    loggers.clear();
    EXPECT_EQ(WaitForSingleObject(watchThread.get(), 2000), WAIT_OBJECT_0);
    const UniqueFileHandle exclusive(
        CreateFileW(LogPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_NE(exclusive.get(), INVALID_HANDLE_VALUE);
}

TEST_F(LoggerTest, EmbeddingCodeCanWatchTheEventItself)
{
    Logger* logger = Make();
    ChangeSink* sink = nullptr;
    HANDLE event = nullptr;
    capture->Take();
    EXPECT_EQ(logger->GetChangeNotification(nullptr, &event), E_FAIL);
    EXPECT_NE(ReadBytes(LogPath()).find("GetChangeNotification"), std::string::npos);
    ASSERT_EQ(logger->GetChangeNotification(&sink, &event), S_OK);
    Set(kModeValue, 3);
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(sink->OnChange(0), 0);
    EXPECT_EQ(LogTestAccess::Settings(*logger).mode, 3u);
    // OnChange armed the watch again: the next change signals too.
    Set(kLevelValue, 4);
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(sink->OnChange(0), 0);
    EXPECT_EQ(LogTestAccess::Settings(*logger).level, 4);
    EXPECT_EQ(sink->Accept(1, 2), 0);
}

TEST_F(LoggerTest, ChangesWrittenAtOnceAfterInitAreAppliedOneAfterTheOther)
{
    struct Case
    {
        const wchar_t* value;
        DWORD first;
        DWORD second;
    };
    // From level 3 and mode 2: a change of level, and one of the mode alone, which no re-read of
    // the level would ever bring in.
    const Case cases[] = {{kLevelValue, LogLevel::kMost, LogLevel::kFlushEveryLine},
                          {kModeValue, LogMode::kBoth, LogMode::kDebugger}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
        HRESULT initialised = E_FAIL;
        Logger* logger = Make(&initialised, TRUE);
        ASSERT_EQ(initialised, S_OK);
        auto holds = [&](DWORD expected) {
            return Eventually([&] {
                const LogSettings& now = LogTestAccess::Settings(*logger);
                return (c.value == kLevelValue ? static_cast<DWORD>(now.level) : now.mode) == expected;
            });
        };
        Set(c.value, c.first);
        EXPECT_TRUE(holds(c.first));
        Set(c.value, c.second);
        EXPECT_TRUE(holds(c.second));
        loggers.clear();
        Set(kLevelValue, 3);
        Set(kModeValue, 2);
    }
}

TEST_F(LoggerTest, AChangeMadeWhileAnotherIsAppliedIsAppliedAndNotRevertedInTheRegistry)
{
    HRESULT initialised = E_FAIL;
    Logger* logger = Make(&initialised, TRUE);
    ASSERT_EQ(initialised, S_OK);
    for (int trial = 0; trial < 20; ++trial)
    {
        SCOPED_TRACE(trial);
        // Both change in every trial; the mode reopens the file, and the level follows 0 to 5 ms
        // later, often while that change is being applied.
        const DWORD mode = trial % 2 == 0 ? LogMode::kBoth : LogMode::kFile;
        const DWORD level = trial % 2 == 0 ? LogLevel::kFlushEveryLine : LogLevel::kMost;
        Set(kModeValue, mode);
        Sleep(static_cast<DWORD>(trial % 6));
        Set(kLevelValue, level);
        ASSERT_TRUE(Eventually([&] {
            DWORD storedMode = 0;
            DWORD storedLevel = 0;
            return LogTestAccess::Settings(*logger).mode == mode &&
                   LogTestAccess::Settings(*logger).level == static_cast<int>(level) &&
                   Stored(kModeValue, &storedMode) && storedMode == mode &&
                   Stored(kLevelValue, &storedLevel) && storedLevel == level;
        }));
    }
}

TEST_F(LoggerTest, WritingBackCreatesMissingValuesAndLeavesEveryOtherAlone)
{
    constexpr DWORD kNone = 0xFFFFFFFF;
    struct Case
    {
        const wchar_t* value;
        DWORD atLoad;      // kNone: missing when the logger reads the key
        DWORD behindBack;  // kNone: left alone; otherwise written after the load
        DWORD expected;
        bool temporary;  // temporary logging asked for at the load
    };
    const Case cases[] = {
        {kModeValue, kNone, kNone, LogMode::kBoth, false},
        {kModeValue, kNone, LogMode::kDebugger, LogMode::kDebugger, false},
        {kModeValue, LogMode::kBoth, LogMode::kDebugger, LogMode::kDebugger, false},
        {kRotationValue, kNone, kNone, 1, false},
        {kRotationValue, kNone, 5, 5, false},
        {kRotationValue, 4, 7, 7, false},
        {kTemporaryValue, kNone, kNone, 0, false},
        {kTemporaryValue, kNone, 1, 1, false},
        {kTemporaryValue, 1, 0, 0, false},
        {kStartValue, kNone, kNone, 0, false},
        {kStartValue, kNone, kNone, static_cast<DWORD>(kStartOfTime), true},  // the day the load started
        {kStartValue, kNone, 2000, 2000, true},
        {kStartValue, 1000, 2000, 2000, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.value << " " << c.atLoad << " then " << c.behindBack
                                          << " temporary " << c.temporary);
        RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
        // Level and mode as a new logger has them, so Init itself writes nothing back.
        Set(kLevelValue, LogLevel::kOff);
        Set(kModeValue, LogMode::kBoth);
        SetFolder(folder.Path());
        if (c.temporary)
        {
            Set(kTemporaryValue, 1);
        }
        if (c.atLoad == kNone)
        {
            RegistryAccess().DeleteValue(HKEY_CURRENT_USER, settingsKey.c_str(), c.value);
        }
        else
        {
            Set(c.value, c.atLoad);
        }
        Logger* logger = Make();
        if (c.behindBack != kNone)
        {
            Set(c.value, c.behindBack);
        }
        LogTestAccess::SaveSettings(*logger);
        DWORD stored = 0xbdbdbdbd;
        EXPECT_TRUE(Stored(c.value, &stored));
        EXPECT_EQ(stored, c.expected);
        loggers.clear();
    }
}

TEST_F(LoggerTest, ThePrefixShowsTheLocalTimeOfTheLineAndTheThreadThatWroteIt)
{
    Logger* logger = Make();
    SYSTEMTIME before = {};
    SYSTEMTIME after = {};
    DWORD writerId = 0;
    std::thread writer([&] {
        writerId = GetCurrentThreadId();
        // The thread keeps its last prefix until the system's uptime moves: a line written well
        // after another of the same thread shows its own time.
        logger->LogText(L"earlier");
        const ULONGLONG earlier = GetTickCount64();
        while (GetTickCount64() - earlier < 100)
        {
            Sleep(10);
        }
        GetLocalTime(&before);
        logger->LogText(L"stamped");
        GetLocalTime(&after);
    });
    writer.join();
    // Thread and process ids are drawn from one pool, so a prefix showing the process id, or the
    // id of another thread, differs.
    ASSERT_NE(writerId, GetCurrentProcessId());
    ASSERT_NE(writerId, GetCurrentThreadId());

    const auto lines = FileLines(LogPath());
    ASSERT_FALSE(lines.empty());
    const std::string& line = lines.back();
    ASSERT_EQ(AfterPrefix(line), "stamped");
    unsigned day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    unsigned long thread = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%2u.%2u.%4u %2u:%2u:%2u.%3u [%lu]", &day, &month, &year, &hour,
                          &minute, &second, &millisecond, &thread),
              8)
        << line;
    EXPECT_EQ(thread, writerId);

    // Between the local times read just before and just after: whatever boundary the clock
    // crossed, and whichever field swapped places, a stamp outside them is wrong.
    SYSTEMTIME stamp = {};
    stamp.wYear = static_cast<WORD>(year);
    stamp.wMonth = static_cast<WORD>(month);
    stamp.wDay = static_cast<WORD>(day);
    stamp.wHour = static_cast<WORD>(hour);
    stamp.wMinute = static_cast<WORD>(minute);
    stamp.wSecond = static_cast<WORD>(second);
    stamp.wMilliseconds = static_cast<WORD>(millisecond);
    auto ticks = [](const SYSTEMTIME& time) {
        FILETIME file = {};
        return SystemTimeToFileTime(&time, &file)
                   ? (static_cast<ULONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime
                   : 0;
    };
    const ULONGLONG stamped = ticks(stamp);
    EXPECT_NE(stamped, 0u) << line;
    EXPECT_GE(stamped, ticks(before)) << line;
    EXPECT_LE(stamped, ticks(after)) << line;
}

TEST_F(LoggerTest, FlushFailsWhenThereIsNoFileToFlush)
{
    struct Case
    {
        DWORD level;
        DWORD mode;
        HRESULT result;
    };
    const Case cases[] = {
        {LogLevel::kMessages, LogMode::kDebugger, E_FAIL},
        {LogLevel::kMessages, LogMode::kFile, S_OK},
        {LogLevel::kOff, LogMode::kFile, S_OK},  // nothing is asked of any output
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " mode " << c.mode);
        Set(kLevelValue, c.level);
        Set(kModeValue, c.mode);
        Logger* logger = Make();
        EXPECT_EQ(logger->Flush(), c.result);
        loggers.clear();
    }
}

TEST_F(LoggerTest, ConcurrentReloadsOpenTheFileOnce)
{
    Set(kRotationValue, 0);
    Logger* logger = Make();
    Set(kLevelValue, 4);
    std::vector<std::thread> reloaders;
    for (int t = 0; t < 8; ++t)
    {
        reloaders.emplace_back([logger] { logger->ApplySettings(); });
    }
    for (std::thread& reloader : reloaders)
    {
        reloader.join();
    }
    // The opening at Init and one reopening for the change of level.
    EXPECT_EQ(Count(ReadBytes(LogPath()), "==== pagebridge log ===="), 2u);
    EXPECT_EQ(Count(ReadBytes(LogPath()), "==== log closed ===="), 1u);
}

TEST_F(LoggerTest, AWatchWhoseWaitFailsEndsInsteadOfSpinning)
{
    Logger* logger = Make();
    ChangeSink* sink = nullptr;
    HANDLE event = nullptr;
    ASSERT_EQ(logger->GetChangeNotification(&sink, &event), S_OK);
    // A stop event that is no handle at all makes every wait fail. (A closed handle would not
    // do: its value may come back as the new thread's own handle.)
    const HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7EAD0000));
    const HANDLE stop = logger->GetStopEvent();
    logger->SetStopEvent(bogus);
    ASSERT_EQ(logger->Start(0, &LogTestAccess::Watch(*logger)), S_OK);
    EXPECT_FALSE(logger->IsRunning(5000));
    logger->SetStopEvent(stop);
}

TEST_F(LoggerTest, ConcurrentWritersLoseAndTearNothingAcrossRotations)
{
    Set(kRotationValue, 2);
    Logger* logger = Make();
    logger->SetSizeLimit(256 * 1024);
    constexpr int kThreads = 8;
    constexpr int kLines = 20000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
    {
        writers.emplace_back([logger, t] {
            for (int i = 0; i < kLines; ++i)
            {
                logger->LogFormat(L"writer %d line %d end", t, i);
            }
        });
    }
    for (std::thread& writer : writers)
    {
        writer.join();
    }
    loggers.clear();

    std::vector<int> seen(kThreads * kLines, 0);
    size_t torn = 0;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((folder.Path() + L"\\*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    size_t files = 0;
    do
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        {
            continue;
        }
        ++files;
        // Every file starts with its header, written before any writer's line could get in.
        EXPECT_EQ(ReadBytes(folder.Path() + L"\\" + found.cFileName).find("==== pagebridge log ===="), 0u)
            << found.cFileName;
        for (const std::string& line : FileLines(folder.Path() + L"\\" + found.cFileName))
        {
            CountWriterLine(line, kThreads, kLines, seen, torn);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    EXPECT_GT(files, 10u);
    EXPECT_EQ(torn, 0u);
    size_t missing = 0;
    size_t repeated = 0;
    for (const int count : seen)
    {
        missing += count == 0;
        repeated += count > 1;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(repeated, 0u);
}

TEST_F(LoggerTest, WritersThatCrossTheLimitTogetherRotateOnce)
{
    // With one archive name, a second rotation right after the first would replace the full
    // archive with a nearly empty file.
    Set(kRotationValue, 1);
    Logger* logger = Make();
    constexpr uint32_t kLimit = 64 * 1024;
    logger->SetSizeLimit(kLimit);
    std::vector<std::thread> writers;
    std::atomic<bool> small{false};
    for (int t = 0; t < 8; ++t)
    {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i)
            {
                logger->LogFormat(L"writer %d line %d", t, i);
                if (t == 0 && i % 50 == 0)
                {
                    const std::string archive = ReadBytes(folder.Path() + L"\\test.bak");
                    if (archive != "<missing>" && archive.size() < kLimit)
                    {
                        small = true;
                    }
                }
            }
        });
    }
    for (std::thread& writer : writers)
    {
        writer.join();
    }
    EXPECT_FALSE(small);
    EXPECT_GE(ReadBytes(folder.Path() + L"\\test.bak").size(), kLimit);
}

TEST_F(LoggerTest, TheProcessLoggerIsSharedAndLogMessageNeedsLevelThree)
{
    LogInterface* first = nullptr;
    LogInterface* second = nullptr;
    ASSERT_EQ(GetLogger(&first), S_OK);
    ASSERT_EQ(GetLogger(&second), S_OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(GetLogger(nullptr), E_FAIL);
    Set(kModeValue, 3);
    Set(kLevelValue, 2);
    ASSERT_EQ(first->Init(L"test.log", HKEY_CURRENT_USER, base.c_str(), FALSE, library, FALSE), S_OK);
    capture->Take();
    LogMessage(L"quiet %d", 2);
    EXPECT_TRUE(capture->Take().empty());
    first->SetLevel(3);
    capture->Take();
    LogMessage(L"heard %d", 3);
    const auto seen = capture->Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(AfterPrefix(seen[0]), "heard 3\r\n");
    first->SetLevel(0);
    EXPECT_EQ(ReleaseLogger(second), S_OK);
    EXPECT_EQ(ReleaseLogger(nullptr), E_FAIL);
    EXPECT_EQ(first->Release(), 1);  // LogMessage keeps its own count
}

// ---------------------------------------------------------------------------------------------
// The logger's reopening and reloads, held at their seams.

TEST_F(LoggerTest, AReopeningUnderLoadKeepsEveryLineWholeAndEachFilesHeaderFirst)
{
    struct Case
    {
        const wchar_t* value;
        DWORD changed;
    };
    const Case cases[] = {{kLevelValue, LogLevel::kFlushEveryLine}, {kModeValue, LogMode::kBoth}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.value << " " << c.changed);
        ScopedTempFolder scratch;
        SetFolder(scratch.Path());
        Set(kLevelValue, LogLevel::kMessages);
        Set(kModeValue, LogMode::kFile);
        Set(kRotationValue, 1);
        Logger* logger = Make();
        CountingSeams seams;
        LogTestAccess::SetSeams(*logger, &seams);
        // Held inside the reopening, with the old file closed, until writers wait to write.
        constexpr int kThreads = 6;
        constexpr int kLines = 100;
        std::vector<std::thread> writers;
        std::atomic<int> failures{0};
        const DWORD applier = GetCurrentThreadId();
        seams.reopening = [&] {
            if (GetCurrentThreadId() != applier || !writers.empty())
            {
                return;
            }
            for (int t = 0; t < kThreads; ++t)
            {
                writers.emplace_back([&, t] {
                    for (int i = 0; i < kLines; ++i)
                    {
                        if (logger->LogFormat(L"writer %d line %d end", t, i) != S_OK)
                        {
                            ++failures;
                        }
                    }
                });
            }
            EXPECT_TRUE(seams.AwaitQueued(kThreads - 1));
        };
        Set(c.value, c.changed);
        EXPECT_EQ(logger->ApplySettings(), 1);
        for (std::thread& writer : writers)
        {
            writer.join();
        }
        LogTestAccess::SetSeams(*logger, nullptr);
        loggers.clear();
        EXPECT_EQ(writers.size(), static_cast<size_t>(kThreads));
        EXPECT_EQ(failures.load(), 0);

        std::vector<int> seen(kThreads * kLines, 0);
        size_t torn = 0;
        for (const wchar_t* file : {L"\\test.log", L"\\test.bak"})
        {
            const std::wstring path = scratch.Path() + file;
            EXPECT_EQ(ReadBytes(path).find("==== pagebridge log ===="), 0u) << file;
            for (const std::string& line : FileLines(path))
            {
                CountWriterLine(line, kThreads, kLines, seen, torn);
            }
        }
        EXPECT_EQ(torn, 0u);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kThreads * kLines);
    }
}

TEST_F(LoggerTest, AChangeMadeWhileAnotherIsAppliedIsSeenByTheWatchOrTheEmbeddingCode)
{
    // The second change is written while the first is being applied, inside its reopening: the
    // watch was armed again before, so the second signals too.
    for (const bool ownWatch : {true, false})
    {
        SCOPED_TRACE(ownWatch ? "the logger's own watch" : "OnChange");
        Set(kLevelValue, LogLevel::kMessages);
        Set(kModeValue, LogMode::kFile);
        HRESULT initialised = E_FAIL;
        Logger* logger = Make(&initialised, ownWatch ? TRUE : FALSE);
        ASSERT_EQ(initialised, S_OK);
        ChangeSink* sink = nullptr;
        HANDLE event = nullptr;
        if (!ownWatch)
        {
            ASSERT_EQ(logger->GetChangeNotification(&sink, &event), S_OK);
        }
        CountingSeams seams;
        std::atomic<bool> armed{true};
        seams.reopening = [&] {
            if (armed.exchange(false))
            {
                Set(kLevelValue, LogLevel::kMost);
            }
        };
        LogTestAccess::SetSeams(*logger, &seams);
        Set(kModeValue, LogMode::kBoth);
        if (ownWatch)
        {
            EXPECT_TRUE(Eventually([&] {
                return LogTestAccess::Settings(*logger).mode == LogMode::kBoth &&
                       LogTestAccess::Settings(*logger).level == LogLevel::kMost;
            }));
        }
        else
        {
            ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
            EXPECT_EQ(sink->OnChange(0), 0);
            EXPECT_FALSE(armed.load());
            EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0)
                << "the second change was not signalled";
            EXPECT_EQ(sink->OnChange(0), 0);
            EXPECT_EQ(LogTestAccess::Settings(*logger).level, LogLevel::kMost);
        }
        LogTestAccess::SetSeams(*logger, nullptr);
        loggers.clear();
    }
}

TEST_F(LoggerTest, ANulFromACharacterConversionEndsTheMessageOnBothOutputs)
{
    Set(kModeValue, LogMode::kBoth);
    Logger* logger = Make();
    struct Case
    {
        const char* expected;
        HRESULT (*log)(Logger*);
    };
    const Case cases[] = {
        {"c ", [](Logger* l) { return l->LogFormat(L"c %c after", 0); }},
        {"C ", [](Logger* l) { return l->LogFormat(L"C %C after", 0); }},
        {"hc ", [](Logger* l) { return l->LogFormat(L"hc %hc after", 0); }},
        {"lc ", [](Logger* l) { return l->LogFormat(L"lc %lc after", 0); }},
        {"wc ", [](Logger* l) { return l->LogFormat(L"wc %wc after", 0); }},
        {"width     ", [](Logger* l) { return l->LogFormat(L"width %5c after", 0); }},
        {"left ", [](Logger* l) { return l->LogFormat(L"left %-5c after", 0); }},
        // A conversion the log leaves to msvcrt sends the whole format there.
        {"msvcrt 1.5 ", [](Logger* l) { return l->LogFormat(L"msvcrt %.1f %c after", 1.5, 0); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        capture->Take();
        const size_t before = ReadBytes(LogPath()).size();
        EXPECT_EQ(c.log(logger), S_OK);
        const auto debugger = capture->Take();
        ASSERT_EQ(debugger.size(), 1u);
        EXPECT_EQ(AfterPrefix(debugger[0]), std::string(c.expected) + "\r\n");
        const std::string added = ReadBytes(LogPath()).substr(before);
        EXPECT_EQ(added, debugger[0]);
        EXPECT_EQ(added.find('\0'), std::string::npos);
    }
}

TEST_F(LoggerTest, ASettingOfAnotherTypeIsReadAsAbsentAndKeptAsItIs)
{
    struct Case
    {
        const wchar_t* value;
        DWORD type;
        std::vector<BYTE> data;
        int level;
        uint32_t mode;
        int rotation;
    };
    const Case cases[] = {
        {kLevelValue, REG_QWORD, {3, 0, 0, 0, 0, 0, 0, 0}, LogLevel::kOff, LogMode::kFile, 1},
        {kModeValue, REG_SZ, {'1', 0, 0, 0}, LogLevel::kMessages, LogMode::kBoth, 1},
        {kRotationValue, REG_QWORD, {5, 0, 0, 0, 0, 0, 0, 0}, LogLevel::kMessages, LogMode::kFile, 1},
        {kRotationValue, REG_BINARY, {4, 0, 0, 0}, LogLevel::kMessages, LogMode::kFile, 1},
        {kTemporaryValue, REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, LogLevel::kMessages, LogMode::kFile, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.value << " of type " << c.type);
        RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
        Set(kLevelValue, LogLevel::kMessages);
        Set(kModeValue, LogMode::kFile);
        SetFolder(folder.Path());
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, settingsKey.c_str(), c.value, c.type, c.data.data(),
                                  static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
        Logger* logger = Make();
        EXPECT_EQ(LogTestAccess::Settings(*logger).level, c.level);
        EXPECT_EQ(LogTestAccess::Settings(*logger).mode, c.mode);
        EXPECT_EQ(LogTestAccess::Settings(*logger).rotationCount, c.rotation);
        EXPECT_EQ(LogTestAccess::Settings(*logger).temporary, 0u);
        LogTestAccess::SaveSettings(*logger);
        UniqueHkey key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, settingsKey.c_str(), 0, KEY_QUERY_VALUE, key.put()),
                  ERROR_SUCCESS);
        DWORD type = REG_NONE;
        std::vector<BYTE> stored(16, 0xbd);
        DWORD size = static_cast<DWORD>(stored.size());
        ASSERT_EQ(RegQueryValueExW(key.get(), c.value, nullptr, &type, stored.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        stored.resize(size);
        EXPECT_EQ(stored, c.data);
        loggers.clear();
    }
}

TEST_F(LoggerTest, ADirectoryInAnArchivesPlaceIsPassedOverAndTheLimitKeepsWorking)
{
    struct Case
    {
        DWORD rotation;
        const wchar_t* directory;
        std::vector<const wchar_t*> archives;
    };
    const Case cases[] = {
        {1, L"test.bak", {}},
        {3, L"test-1.bak", {L"test-2.bak", L"test-3.bak"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.directory);
        ScopedTempFolder scratch;
        SetFolder(scratch.Path());
        Set(kRotationValue, c.rotation);
        const std::wstring directory = scratch.Path() + L"\\" + c.directory;
        ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
        Logger* logger = Make();
        constexpr uint32_t kLimit = 1000;
        logger->SetSizeLimit(kLimit);
        const std::wstring line(300, L'a');
        for (int i = 0; i < 12; ++i)
        {
            EXPECT_EQ(logger->LogFormat(L"%ls", line.c_str()), S_OK);
        }
        EXPECT_TRUE(pagebridge::testing::IsDirectory(directory));
        EXPECT_FALSE(Exists(directory + L"\\test.log"));
        // Every crossing archived the file, the first one included: one opening per archive.
        for (const wchar_t* archive : c.archives)
        {
            EXPECT_EQ(Count(ReadBytes(scratch.Path() + L"\\" + archive), "==== log closed ===="), 1u)
                << archive;
        }
        EXPECT_EQ(LogTestAccess::Settings(*logger).sizeLimit, kLimit);
        EXPECT_EQ(LogPathOf(logger), scratch.Path() + L"\\test.log");
        const size_t closings = Count(ReadBytes(scratch.Path() + L"\\test.log"), "==== log closed ====");
        if (c.archives.empty())
        {
            // Nowhere to archive: the file is closed and continued once per limit's growth.
            EXPECT_GE(closings, 2u);
            EXPECT_LE(closings, 7u);  // each opening adds its header: not one per line
        }
        else
        {
            EXPECT_EQ(closings, 0u);
        }
        loggers.clear();
    }
}

TEST_F(LoggerTest, AFolderThatCannotBeMadeWholeLeavesNothingBehind)
{
    ScopedTempFolder scratch;
    // Long components: the system refuses the path after a few levels, not after thousands.
    const std::wstring level = L"\\" + std::wstring(200, L'x');
    std::wstring deep = scratch.Path() + L"\\made";
    while (deep.size() < 100000)
    {
        deep += level;
    }
    SetFolder(deep);
    HRESULT initialised = S_OK;
    Make(&initialised);
    EXPECT_EQ(initialised, E_FAIL);
    EXPECT_FALSE(Exists(scratch.Path() + L"\\made"));
    // A folder that was there before stays.
    ASSERT_TRUE(CreateDirectoryW((scratch.Path() + L"\\made").c_str(), nullptr));
    loggers.clear();
    Make(&initialised);
    EXPECT_EQ(initialised, E_FAIL);
    EXPECT_TRUE(pagebridge::testing::IsDirectory(scratch.Path() + L"\\made"));
    EXPECT_FALSE(Exists(scratch.Path() + L"\\made" + level));
}

}  // namespace
