// Eight writers at once across rotations: every line whole, once, in its writer's order, with
// its writer's thread id, and every file framed by the header and the closing text.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "abi_check.h"
#include "cases.h"
#include "harness.h"
#include "log_slots.h"
#include "pagebridge/pagebridge.h"
#include "session.h"

using namespace pagebridge;

namespace logabi
{

namespace
{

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

}  // namespace

void EightWritersLoseAndTearNothingAcrossRotations()
{
    if (!ABI_CHECK(session.initialised) || !ABI_CHECK(!session.closing.empty()))
    {
        return;
    }
    const auto archivesBefore = session.place.Archives();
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
    ABI_CHECK_EQ(session.Count(), 1);

    // Every archive the run made, in the order of its number, then the open file.
    std::vector<std::wstring> files;
    unsigned long expectedNumber = lastBefore + 1;
    bool numbersFollow = true;
    for (const auto& [number, path] : session.place.Archives())
    {
        if (number > lastBefore)
        {
            numbersFollow = numbersFollow && number == expectedNumber++;
            files.push_back(path);
        }
    }
    const size_t archivesMade = files.size();
    files.push_back(session.place.LogPath());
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
        if (!StartsWith(bytes, session.header) || (archive && !EndsWith(bytes, session.closing)))
        {
            ++badFrames;
            std::printf("         %ls is not framed by the header and the closing text\n", files[f].c_str());
        }
        else
        {
            bytes = bytes.substr(session.header.size(), bytes.size() - session.header.size() -
                                                            (archive ? session.closing.size() : 0));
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

}  // namespace logabi
