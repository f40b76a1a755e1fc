// The logger as its callers meet it through LogInterface: where lines go at each level and mode,
// its initialisation, the level's re-read, temporary logging, Flush and the process logger.
#include "log/logger.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_handle.h"
#include "log/log_message.h"
#include "log_test_support.h"

using namespace pagebridge;
using namespace pagebridge::logtest;
using pagebridge::testing::Exists;

namespace
{

class LoggerTest : public LogFixture
{};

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

}  // namespace
