// The logger of the shipped pagebridge.dll against the floors of the system calls it makes, each
// pair measured by turns in this run. A host of the Microsoft ABI like any other: it loads the
// DLL, takes the logger through GetLogger and configures it through a registry key and a folder
// of its own (level 3, mode 2, no rotation, no size limit).
//   1 thread: LogFormat of a typical line against raw WriteFile of the same bytes; then the
//     system calls a plain logger makes for a line, made by this host, with one left out at a
//     time.
//   8 threads: the same against 8 threads writing each line whole under one critical section;
//     the unlocked 8-thread WriteFile loop only as a figure, since nothing of its own keeps its
//     lines whole.
//   Mode 3: against OutputDebugStringW and WriteFile of the same line.
//   Below level 3: GetLevel against an empty call into a DLL (bench_floor.dll, by slot), and the
//     filtered call of a host, GetLevel and nothing more.
//   Level 0: LogFormat of the typical line against an empty variadic call into that DLL.
// Every logger round is checked: when its calls have returned, the file holds all its lines, and
// the lines of the 8 writers are whole. spdlog needs libc++'s compiled library, which this ABI
// lacks; the comparisons with it are logger_bench's, on the GNU build of the same sources.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_handle.h"
#include "bench.h"
#include "bench_floor.h"
#include "pagebridge/exports.h"
#include "pagebridge/lock.h"
#include "pagebridge/log.h"

using namespace pagebridge;

namespace
{

constexpr wchar_t kBenchKey[] = L"Software\\pagebridge-dll-bench";
constexpr wchar_t kFolderName[] = L"pagebridge-dll-bench";
constexpr wchar_t kLogName[] = L"bench.log";
constexpr wchar_t kFloorName[] = L"floor.log";
constexpr char kLineTail[] = ", answered with status 200\r\n";
constexpr int kThreads = 8;
// Odd, so that the median is a round of its own. A figure takes rounds x sides x the round's
// length: a few seconds.
constexpr int kRounds = 15;
constexpr double kRoundMilliseconds = 60;
// The calls that do next to nothing go by turns with their floor in shorter rounds.
constexpr double kCallRoundMilliseconds = 15;
// The model of a line's calls: a few shorter rounds for each of its variants.
constexpr int kModelRounds = 7;
constexpr double kModelRoundMilliseconds = 40;
// Mode 3 goes by turns in many short rounds; see there.
constexpr int kDebuggerRounds = 201;
constexpr double kDebuggerRoundMilliseconds = 5;

// The parts of a line's work in the model of it, a plain logger's: it composes on its stack in a
// block of 8194 characters, its tag and a spare word ahead, asks the tick count for its prefix,
// formats with msvcrt and converts with the system. The logger reads the uptime from the page the
// system shares with every process instead, and formats and narrows ASCII lines itself.
constexpr unsigned kTickCount = 2;
constexpr unsigned kFormat = 4;
constexpr unsigned kConversion = 8;
constexpr unsigned kAllParts = kTickCount | kFormat | kConversion;
constexpr size_t kModelBlockCharacters = 8198;

// The typical line: a number and a short text, about 90 characters with the prefix. The number
// keeps its width, so every line has the same length and the file's growth counts the lines.
HRESULT LogTypicalLine(LogInterface* log, long number)
{
    return log->LogFormat(L"client %ls sent request %6ld, answered with status %d", L"alpha",
                          number % 1000000, 200);
}

// The library's own handle owners; only the loaded DLL needs a closer of the bench's.
struct LibraryTraits
{
    using Type = HMODULE;
    static HMODULE Invalid() { return nullptr; }
    static void Close(HMODULE module) { FreeLibrary(module); }
};

using UniqueFile = UniqueFileHandle;
using UniqueFind = UniqueFindHandle;
using UniqueLibrary = UniqueAny<LibraryTraits>;

// The count GetLogger handed out, given back through the DLL's own export.
class LoggerReference
{
public:
    LoggerReference(LogInterface* log, ReleaseLoggerFunction release) : log(log), release(release) {}
    LoggerReference(const LoggerReference&) = delete;
    LoggerReference& operator=(const LoggerReference&) = delete;
    ~LoggerReference()
    {
        if (log != nullptr)
        {
            release(log);
        }
    }

    LogInterface* get() const { return log; }

private:
    LogInterface* log;
    ReleaseLoggerFunction release;
};

std::wstring SettingsPath()
{
    return std::wstring(kBenchKey) + L"\\" + kSettingsSubkey;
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

// The folder holds files only: the log and the floor's file.
void RemoveFolder(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (search)
    {
        do
        {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            {
                DeleteFileW((folder + L"\\" + found.cFileName).c_str());
            }
        } while (FindNextFileW(search.get(), &found));
    }
    search.reset();
    RemoveDirectoryW(folder.c_str());
}

uint64_t FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    {
        return 0;
    }
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Opened beside the logger, which keeps the file open for writing.
UniqueFile OpenForReading(const std::wstring& path)
{
    return UniqueFile(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::string ReadRange(const std::wstring& path, uint64_t offset, size_t size)
{
    std::string bytes(size, '\0');
    UniqueFile file = OpenForReading(path);
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    if (!file || !SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN) ||
        !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(size), &read, nullptr))
    {
        return std::string();
    }
    bytes.resize(read);
    return bytes;
}

// What the checks of the logger's rounds found; a run whose lines went missing or came apart
// reports figures that mean nothing, and says so.
struct Checks
{
    int rounds = 0;
    int failed = 0;

    void Expect(const char* what, uint64_t grown, uint64_t expected)
    {
        ++rounds;
        if (grown != expected)
        {
            ++failed;
            std::printf("  check failed: %s: %llu bytes of the log, %llu expected\n", what,
                        static_cast<unsigned long long>(grown), static_cast<unsigned long long>(expected));
        }
    }
};

// Reads the log from offset on and counts the lines of the given length that end as the typical
// line does; anything else is a line that came apart.
void ExpectWholeLines(Checks& checks, const std::wstring& path, uint64_t offset, uint64_t end,
                      size_t lineBytes)
{
    UniqueFile file = OpenForReading(path);
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!file || !SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN))
    {
        checks.Expect("the 8 writers' lines could be read", 0, end - offset);
        return;
    }
    const size_t tail = std::strlen(kLineTail);
    std::vector<char> chunk(lineBytes * 4096);
    uint64_t whole = 0;
    uint64_t remaining = end - offset;
    std::string pending;
    while (remaining > 0)
    {
        DWORD read = 0;
        const DWORD wanted = static_cast<DWORD>(remaining < chunk.size() ? remaining : chunk.size());
        if (!ReadFile(file.get(), chunk.data(), wanted, &read, nullptr) || read == 0)
        {
            break;
        }
        remaining -= read;
        pending.append(chunk.data(), read);
        size_t start = 0;
        for (size_t next = pending.find("\r\n", start); next != std::string::npos;
             next = pending.find("\r\n", start))
        {
            const size_t length = next + 2 - start;
            if (length == lineBytes && pending.compare(next + 2 - tail, tail, kLineTail) == 0)
            {
                ++whole;
            }
            start = next + 2;
        }
        pending.erase(0, start);
    }
    checks.Expect("the 8 writers' lines are whole", whole * lineBytes, end - offset);
}

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

int Run()
{
    UniqueLibrary library(LoadLibraryW(L"pagebridge.dll"));
    const auto getLogger = FindExport<GetLoggerFunction>(library.get(), kGetLoggerName);
    const auto releaseLogger = FindExport<ReleaseLoggerFunction>(library.get(), kReleaseLoggerName);
    if (!library || getLogger == nullptr || releaseLogger == nullptr)
    {
        std::printf("pagebridge.dll or its logger exports not found (error %lu)\n", GetLastError());
        return 1;
    }
    UniqueLibrary floorLibrary(LoadLibraryW(L"bench_floor.dll"));
    const auto getFloorLog = FindExport<GetFloorLogFunction>(floorLibrary.get(), kGetFloorLogName);
    bench::FloorLog* const floorLog = getFloorLog != nullptr ? getFloorLog() : nullptr;
    if (floorLog == nullptr)
    {
        std::printf("bench_floor.dll or its export not found (error %lu)\n", GetLastError());
        return 1;
    }

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + kFolderName;
    // What an earlier run that ended early left behind goes first.
    RegDeleteTreeW(HKEY_CURRENT_USER, kBenchKey);
    RemoveFolder(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    if (!SetDword(kLevelValue, LogLevel::kMessages) || !SetDword(kModeValue, LogMode::kFile) ||
        !SetDword(kRotationValue, 0) || !SetString(kFolderValue, folder))
    {
        std::printf("the settings could not be written below HKCU\\%ls\n", kBenchKey);
        return 1;
    }

    LogInterface* obtained = nullptr;
    if (getLogger(&obtained) != S_OK)
    {
        std::printf("GetLogger failed\n");
        return 1;
    }
    const LoggerReference reference(obtained, releaseLogger);
    LogInterface* const log = reference.get();
    wchar_t logPathText[MAX_PATH] = {};
    if (log->Init(kLogName, HKEY_CURRENT_USER, kBenchKey, FALSE, library.get(), FALSE) != S_OK ||
        log->GetLogPath(logPathText, MAX_PATH) != S_OK || log->GetLevel() != LogLevel::kMessages)
    {
        std::printf("the logger did not start at level 3\n");
        return 1;
    }
    const std::wstring logPath = logPathText;

    // The size of a line, and the line itself, as the logger writes them.
    constexpr long kSample = 1000;
    const uint64_t sampleStart = FileSize(logPath);
    for (long i = 0; i < kSample; ++i)
    {
        LogTypicalLine(log, i);
    }
    const uint64_t sampled = FileSize(logPath) - sampleStart;
    const size_t lineBytes = static_cast<size_t>(sampled / kSample);
    const std::string line = ReadRange(logPath, sampleStart + sampled - lineBytes, lineBytes);
    const size_t tail = std::strlen(kLineTail);
    if (sampled % kSample != 0 || line.size() != lineBytes || lineBytes <= tail ||
        line.compare(lineBytes - tail, tail, kLineTail) != 0)
    {
        std::printf("the sample lines differ in length (%llu bytes for %ld lines)\n",
                    static_cast<unsigned long long>(sampled), kSample);
        return 1;
    }
    std::printf("pagebridge.dll's logger, level 3, mode 2; %u bytes a line: %.*s\n",
                static_cast<unsigned>(lineBytes), static_cast<int>(lineBytes - 2), line.c_str());

    UniqueFile floor(CreateFileW((folder + L"\\" + kFloorName).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!floor)
    {
        std::printf("the floor's file could not be made (error %lu)\n", GetLastError());
        return 1;
    }
    const HANDLE floorFile = floor.get();
    Checks checks;

    auto writeLines = [&](long count) {
        DWORD written = 0;
        for (long i = 0; i < count; ++i)
        {
            WriteFile(floorFile, line.data(), static_cast<DWORD>(lineBytes), &written, nullptr);
        }
    };
    auto logLines = [&](long count) {
        for (long i = 0; i < count; ++i)
        {
            LogTypicalLine(log, i);
        }
    };
    // A logger round: timed alone, then checked.
    auto loggerRound = [&](const char* what, auto&& timed, uint64_t lines) {
        const uint64_t before = FileSize(logPath);
        const double perCall = timed();
        checks.Expect(what, FileSize(logPath) - before, lines * lineBytes);
        return perCall;
    };

    // One thread.
    double oneThreadFloor = 0;
    {
        const long count = bench::CountFor(writeLines, kRoundMilliseconds);
        logLines(count);
        const auto times = bench::ByTurns(
            kRounds, [&] { return bench::TimePerCall(writeLines, count); },
            [&] {
                return loggerRound("1 thread", [&] { return bench::TimePerCall(logLines, count); }, count);
            });
        oneThreadFloor = bench::Median(times[0]);
        bench::Report("file line, mode 2, 1 thread", bench::Compare(times[1], times[0]),
                      "raw WriteFile, same bytes", 1.2);
    }

    // Where a line's own time goes: the calls the logger makes for a line, made by this host in a
    // loop of its own, all of them and then without one at a time, by turns with the floor. What
    // the logger costs above the full model is its own code; what a left-out call saves is its
    // cost in place, with the caches as a line leaves them.
    {
        const std::wstring wide = Widen(line);
        wchar_t message[256];
        const size_t messageLength = static_cast<size_t>(_snwprintf(
            message, 256, L"client %ls sent request %6ld, answered with status %d", L"alpha", 999L, 200));
        const size_t prefixLength = wide.size() - 2 - messageLength;
        Lockable modelLock;
        const auto model = [&](unsigned parts) {
            return [&, parts](long count) {
                DWORD written = 0;
                wchar_t onStack[kModelBlockCharacters];
                for (long i = 0; i < count; ++i)
                {
                    wchar_t* volatile block = onStack;
                    wchar_t* const text = block;
                    if ((parts & kTickCount) != 0)
                    {
                        volatile ULONGLONG tick = GetTickCount64();
                        (void)tick;
                    }
                    std::wmemcpy(text, wide.c_str(), prefixLength);
                    size_t length = prefixLength;
                    if ((parts & kFormat) != 0)
                    {
                        length += static_cast<size_t>(_snwprintf(
                            text + length, 4000, L"client %ls sent request %6ld, answered with status %d",
                            L"alpha", i % 1000000, 200));
                    }
                    else
                    {
                        std::wmemcpy(text + length, wide.c_str() + length, messageLength);
                        length += messageLength;
                    }
                    std::wmemcpy(text + length, L"\r\n", 3);
                    length += 2;
                    char ansi[3 * 4096];
                    int bytes = static_cast<int>(length);
                    if ((parts & kConversion) != 0)
                    {
                        bytes = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), ansi,
                                                    sizeof ansi, nullptr, nullptr);
                    }
                    else
                    {
                        for (size_t c = 0; c < length; ++c)
                        {
                            ansi[c] = static_cast<char>(text[c]);
                        }
                    }
                    {
                        ScopedLock guard(modelLock);
                        WriteFile(floorFile, ansi, static_cast<DWORD>(bytes), &written, nullptr);
                    }
                }
            };
        };
        const struct
        {
            const char* what;
            unsigned parts;
        } kModels[] = {
            {"  its calls, made by this host", kAllParts},
            {"  ... without formatting (_snwprintf)", kAllParts & ~kFormat},
            {"  ... without the look at the tick count", kAllParts & ~kTickCount},
            {"  ... without the conversion to ANSI", kAllParts & ~kConversion},
            {"  ... none of them: the lock and WriteFile", 0},
        };
        const long count = bench::CountFor(writeLines, kModelRoundMilliseconds);
        for (const auto& variant : kModels)
        {
            auto body = model(variant.parts);
            const auto times = bench::ByTurns(
                kModelRounds, [&] { return bench::TimePerCall(writeLines, count); },
                [&] { return bench::TimePerCall(body, count); });
            bench::Report(variant.what, bench::Compare(times[1], times[0]), "raw WriteFile, same bytes", 0);
        }
    }

    // Eight threads. Without a lock nothing of the program keeps a line whole and in its place:
    // that loop leans on whatever the system makes of concurrent writes through one handle, so it
    // is a figure only. A log that keeps lines whole pays for the lock, or writes the lines that
    // wait in one call.
    {
        Lockable floorLock;
        auto writeLocked = [&](long count) {
            DWORD written = 0;
            for (long i = 0; i < count; ++i)
            {
                ScopedLock guard(floorLock);
                WriteFile(floorFile, line.data(), static_cast<DWORD>(lineBytes), &written, nullptr);
            }
        };
        auto lockedRound = [&](long perThread) { bench::PerCallOnThreads(kThreads, perThread, writeLocked); };
        const long perThread = bench::CountFor(lockedRound, kRoundMilliseconds);
        const uint64_t lines = static_cast<uint64_t>(perThread) * kThreads;
        bench::PerCallOnThreads(kThreads, perThread, logLines);
        const uint64_t start = FileSize(logPath);
        const auto times = bench::ByTurns(
            kRounds, [&] { return bench::PerCallOnThreads(kThreads, perThread, writeLocked); },
            [&] {
                return loggerRound(
                    "8 threads", [&] { return bench::PerCallOnThreads(kThreads, perThread, logLines); },
                    lines);
            },
            [&] { return bench::PerCallOnThreads(kThreads, perThread, writeLines); });
        ExpectWholeLines(checks, logPath, start, FileSize(logPath), lineBytes);
        bench::Report("file line, mode 2, 8 threads", bench::Compare(times[1], times[0]),
                      "WriteFile under one lock", 0.5);
        bench::Report("file line, mode 2, 8 threads", bench::Compare(times[1], times[2]),
                      "WriteFile, no lock (no floor)", 0);
        // Unlocked, 8 threads write a line in about the time one thread does; far more means
        // they could not all run, and every side of these figures was waiting for the machine.
        const double unlocked = bench::Median(times[2]);
        if (unlocked > 3 * oneThreadFloor)
        {
            std::printf(
                "  the machine is busy: 8 unlocked writers took %.1fx one thread's time a line; "
                "run again\n",
                unlocked / oneThreadFloor);
        }
    }

    // Both outputs. Under Wine the cost of OutputDebugStringW wanders by several times over a run
    // (fivefold after some thousand calls has been seen), so a floor measured first and a logger
    // after it compare two different systems. Floor and logger go by turns in rounds of a few
    // milliseconds, so both meet every stretch alike, and the ratio is that of the sums, which
    // weighs each stretch by its length.
    if (SetDword(kModeValue, LogMode::kBoth) && log->ApplySettings() != 0)
    {
        const std::wstring wideLine = Widen(line);
        auto debugAndFile = [&](long count) {
            DWORD written = 0;
            for (long i = 0; i < count; ++i)
            {
                OutputDebugStringW(wideLine.c_str());
                WriteFile(floorFile, line.data(), static_cast<DWORD>(lineBytes), &written, nullptr);
            }
        };
        const long count = bench::CountFor(debugAndFile, kDebuggerRoundMilliseconds);
        logLines(count);
        const auto times = bench::ByTurns(
            kDebuggerRounds, [&] { return bench::TimePerCall(debugAndFile, count); },
            [&] {
                return loggerRound("mode 3", [&] { return bench::TimePerCall(logLines, count); }, count);
            });
        bench::Report("debugger and file line, mode 3", bench::CompareSums(times[1], times[0]),
                      "OutputDebugStringW+WriteFile", 1.1);
    }
    else
    {
        std::printf("mode 3 could not be applied\n");
        ++checks.failed;
    }

    // Below the level: what a host pays for a line it does not write.
    if (SetDword(kLevelValue, LogLevel::kMessages - 1) && log->ApplySettings() != 0 &&
        log->GetLevel() < LogLevel::kMessages)
    {
        auto filtered = [&](long count) {
            for (long i = 0; i < count; ++i)
            {
                if (log->GetLevel() >= LogLevel::kMessages)
                {
                    LogTypicalLine(log, i);
                }
            }
        };
        // Every call is summed, so none can be left out, and the sum says each returned the level.
        const int level = log->GetLevel();
        floorLog->level = level;
        long levels = 0;
        auto getLevel = [&](long count) {
            long sum = 0;
            for (long i = 0; i < count; ++i)
            {
                sum += log->GetLevel();
            }
            levels += sum;
        };
        auto emptyCall = [&](long count) {
            long sum = 0;
            for (long i = 0; i < count; ++i)
            {
                sum += floorLog->Level();
            }
            levels += sum;
        };
        const long count = bench::CountFor(emptyCall, kCallRoundMilliseconds);
        const uint64_t before = FileSize(logPath);
        levels = 0;
        const auto times = bench::ByTurns(
            kRounds, [&] { return bench::TimePerCall(emptyCall, count); },
            [&] { return bench::TimePerCall(getLevel, count); });
        checks.Expect("GetLevel returned the level", static_cast<uint64_t>(levels),
                      static_cast<uint64_t>(level) * count * kRounds * 2);
        bench::Report("GetLevel, level 2", bench::Compare(times[1], times[0]), "an empty call into a DLL",
                      1.5);
        const long filteredCount = bench::CountFor(filtered, kCallRoundMilliseconds);
        const double cost = bench::Median(
            bench::ByTurns(kRounds, [&] { return bench::TimePerCall(filtered, filteredCount); })[0]);
        checks.Expect("below level 3", FileSize(logPath) - before, 0);
        bench::Figure("GetLevel() < 3, skipped (a filtered line)", cost,
                      "through the DLL; against spdlog: logger_bench");
    }
    else
    {
        std::printf("level 2 could not be applied\n");
        ++checks.failed;
    }

    // Level 0: a line nobody wants, through the interface's variadic LogFormat, against the same
    // call of an empty variadic operation. Every call is counted as succeeded, and the log must
    // not grow.
    if (SetDword(kLevelValue, LogLevel::kOff) && log->ApplySettings() != 0 &&
        log->GetLevel() == LogLevel::kOff)
    {
        long succeeded = 0;
        auto disabledLine = [&](long count) {
            long sum = 0;
            for (long i = 0; i < count; ++i)
            {
                sum += LogTypicalLine(log, i) == S_OK ? 1 : 0;
            }
            succeeded += sum;
        };
        auto emptyVariadic = [&](long count) {
            long sum = 0;
            for (long i = 0; i < count; ++i)
            {
                sum += floorLog->Format(L"client %ls sent request %6ld, answered with status %d", L"alpha",
                                        i % 1000000, 200) == S_OK
                           ? 1
                           : 0;
            }
            succeeded += sum;
        };
        const long count = bench::CountFor(emptyVariadic, kCallRoundMilliseconds);
        const uint64_t before = FileSize(logPath);
        succeeded = 0;
        const auto times = bench::ByTurns(
            kRounds, [&] { return bench::TimePerCall(emptyVariadic, count); },
            [&] { return bench::TimePerCall(disabledLine, count); });
        checks.Expect("every disabled LogFormat succeeded", static_cast<uint64_t>(succeeded),
                      static_cast<uint64_t>(count) * kRounds * 2);
        checks.Expect("level 0", FileSize(logPath) - before, 0);
        bench::Report("LogFormat, level 0", bench::Compare(times[1], times[0]), "an empty variadic DLL call",
                      3.0);
    }
    else
    {
        std::printf("level 0 could not be applied\n");
        ++checks.failed;
    }

    std::printf("logger rounds checked: %d, failed: %d\n", checks.rounds, checks.failed);
    return checks.failed == 0 ? 0 : 1;
}

}  // namespace

int main()
{
    const int result = Run();
    // The logger is gone with the DLL by now, and with it the open log file.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    RemoveFolder(std::wstring(temp) + kFolderName);
    RegDeleteTreeW(HKEY_CURRENT_USER, kBenchKey);
    return result;
}
