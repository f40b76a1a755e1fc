// The composition of lines: the formatter against msvcrt's, the prefix, the limit, hex dumps and
// the conversion to the ANSI code page, as both outputs receive them.
#include "log/line_format.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "log/trace.h"
#include "log_test_support.h"

using namespace pagebridge;
using namespace pagebridge::logtest;
using pagebridge::testing::Exists;

namespace
{

class LogLineTest : public LogFixture
{};

TEST_F(LogLineTest, LinesAreCutToTheLimitAndAlwaysTerminated)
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

TEST_F(LogLineTest, HexDumpShowsRowsOfSixteenBytes)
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

TEST_F(LogLineTest, DoubleByteCodePagesKeepEveryByte)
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

// Lines of ASCII are narrowed by the logger itself, anything else by the system: a character
// beyond ASCII anywhere in a line, in a step of sixteen or in the rest, hands the line to the
// system's conversion, which writes exactly what it makes of it.
TEST_F(LogLineTest, AnyCharacterBeyondAsciiLeavesTheLineToTheSystemsConversion)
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

TEST_F(LogLineTest, ThePrefixShowsTheLocalTimeOfTheLineAndTheThreadThatWroteIt)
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

TEST_F(LogLineTest, ANulFromACharacterConversionEndsTheMessageOnBothOutputs)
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

// What the log says about itself reaches the debugger as lines of their own, whatever the level
// and mode, each with the prefix that tells them apart from the lines the log writes.
TEST_F(LogLineTest, TracesReachTheDebuggerAsPrefixedLinesOfTheirOwn)
{
    Set(kModeValue, LogMode::kFile);
    capture->Take();
    EXPECT_EQ(Trace(L"%ls = %lu", L"Level", 3ul), S_OK);
    EXPECT_EQ(Trace(L""), E_FAIL);
    EXPECT_EQ(Trace(nullptr), E_FAIL);
    EXPECT_EQ(capture->Take(), std::vector<std::string>{"pagebridge log: Level = 3\r\n"});

    Make();
    const std::vector<std::string> traced = capture->Take();
    const std::vector<std::string> expected = {
        "pagebridge log: Level = 3\r\n",
        "pagebridge log: Mode = 2\r\n",
        "pagebridge log: RotationCount not found, default used\r\n",
        "pagebridge log: settings loaded\r\n",
    };
    for (const std::string& line : expected)
    {
        EXPECT_NE(std::find(traced.begin(), traced.end(), line), traced.end()) << line;
    }
    for (const std::string& line : traced)
    {
        EXPECT_EQ(line.rfind("pagebridge log: ", 0), 0u) << line;
    }
}

}  // namespace
