// The log file against real files read back byte by byte: its header and closing text, rotation
// and its archives, the fallbacks of an opening, folders, and writers that meet at a reopening.
#include "log/log_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_handle.h"
#include "log/log_path.h"
#include "log_test_support.h"

using namespace pagebridge;
using namespace pagebridge::logtest;
using pagebridge::testing::Exists;

namespace
{

class LogFileTest : public LogFixture
{};

TEST_F(LogFileTest, TheFileIsContinuedWithAHeaderAtEveryOpeningAndClosedWithItsText)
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

TEST_F(LogFileTest, RotationArchivesOnceForEachCrossingOfTheLimit)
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

TEST_F(LogFileTest, AccessDeniedMovesTheFileToTheUsersDataFolderForGood)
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

TEST_F(LogFileTest, ALineThatDidNotReachTheFileWholeIsReportedAsAFailure)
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

TEST_F(LogFileTest, LinesThatArriveDuringAWriteGoOutTogetherAndWhole)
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

TEST_F(LogFileTest, AFileThatCannotBeMovedKeepsItsLimitAndIsReopenedOncePerLimit)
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

TEST_F(LogFileTest, ASecondWriterOfTheSameLogKeepsAndRotatesAFileOfItsOwn)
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

TEST_F(LogFileTest, ANewFolderTakesEffectAtTheNextOpeningAndThePathNamesTheFileBeingWritten)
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

TEST_F(LogFileTest, FoldersAreCreatedOrRefused)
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

TEST_F(LogFileTest, ConcurrentWritersLoseAndTearNothingAcrossRotations)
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

TEST_F(LogFileTest, WritersThatCrossTheLimitTogetherRotateOnce)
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

TEST_F(LogFileTest, AReopeningUnderLoadKeepsEveryLineWholeAndEachFilesHeaderFirst)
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

TEST_F(LogFileTest, ADirectoryInAnArchivesPlaceIsPassedOverAndTheLimitKeepsWorking)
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

TEST_F(LogFileTest, AFolderThatCannotBeMadeWholeLeavesNothingBehind)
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

TEST(LogPathTest, ArchivesAndFallbacksAreNamedAfterTheFileNameAlone)
{
    struct Case
    {
        const wchar_t* path;
        int rotationCount;
        uint32_t number;
        const wchar_t* archive;
        const wchar_t* perProcess;  // for process 1234
    };
    const Case cases[] = {
        {L"C:\\logs\\app.log", 0, 1, L"", L"C:\\logs\\app-1234.log"},
        {L"C:\\logs\\app.log", 1, 7, L"C:\\logs\\app.bak", L"C:\\logs\\app-1234.log"},
        {L"C:\\logs\\app.log", -1, 7, L"C:\\logs\\app.bak", L"C:\\logs\\app-1234.log"},
        {L"C:\\logs\\app.log", 3, 2, L"C:\\logs\\app-2.bak", L"C:\\logs\\app-1234.log"},
        {L"C:\\logs.d\\app", 2, 1, L"C:\\logs.d\\app-1.bak", L"C:\\logs.d\\app-1234"},
        {L"C:\\logs\\app.x.log", 1, 1, L"C:\\logs\\app.bak", L"C:\\logs\\app-1234.x.log"},
        {L"app.log", 1, 1, L"app.bak", L"app-1234.log"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(ArchivePath(c.path, c.rotationCount, c.number), c.archive);
        EXPECT_EQ(PerProcessPath(c.path, 1234), c.perProcess);
    }
    EXPECT_EQ(LogPathInFolder(L"C:\\logs", L"app.log"), L"C:\\logs\\app.log");
    EXPECT_EQ(LogPathInFolder(L"C:\\logs\\", L"app.log"), L"C:\\logs\\app.log");
    std::wstring folder = L"unchanged";
    EXPECT_TRUE(FolderOfModule(L"C:\\host\\host.exe", folder));
    EXPECT_EQ(folder, L"C:\\host\\");
    folder = L"unchanged";
    EXPECT_FALSE(FolderOfModule(L"host.exe", folder));
    EXPECT_EQ(folder, L"unchanged");
}

}  // namespace
