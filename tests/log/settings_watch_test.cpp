// The watch of the settings key: changes reach a running logger through its own thread or through
// embedding code that waits on the event itself, and a change made during an apply is not lost.
#include "log/settings_watch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/unique_handle.h"
#include "log_test_support.h"

using namespace pagebridge;
using namespace pagebridge::logtest;
using pagebridge::testing::Exists;

namespace
{

class SettingsWatchTest : public LogFixture
{};

TEST_F(SettingsWatchTest, ARegistryChangeReachesTheRunningLoggerThroughItsWatch)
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

TEST_F(SettingsWatchTest, EmbeddingCodeCanWatchTheEventItself)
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

TEST_F(SettingsWatchTest, ChangesWrittenAtOnceAfterInitAreAppliedOneAfterTheOther)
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

TEST_F(SettingsWatchTest, AChangeMadeWhileAnotherIsAppliedIsAppliedAndNotRevertedInTheRegistry)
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

TEST_F(SettingsWatchTest, AChangeThatMendsAFailedOneBringsTheFileBack)
{
    // Through embedding code's OnChange, then through the logger's own watch.
    for (const bool ownWatch : {false, true})
    {
        SCOPED_TRACE(ownWatch ? "the logger's own watch" : "embedding code's OnChange");
        const std::wstring mended = folder.Path() + (ownWatch ? L"\\watched" : L"\\embedded");
        pagebridge::testing::RemoveMatching(folder.Path(), L"test.log");
        SetFolder(folder.Path());
        HRESULT initialised = E_FAIL;
        Logger* logger = Make(&initialised, ownWatch ? TRUE : FALSE);
        ASSERT_EQ(initialised, S_OK);
        ChangeSink* sink = nullptr;
        HANDLE event = nullptr;
        if (!ownWatch)
        {
            ASSERT_EQ(logger->GetChangeNotification(&sink, &event), S_OK);
        }
        auto applied = [&](bool expected) {
            if (!ownWatch)
            {
                EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
                sink->OnChange(0);
            }
            return Eventually([&] { return LogTestAccess::IsInitialised(*logger) == expected; });
        };

        // A folder without a path cannot be made: the apply fails and file output stops.
        SetFolder(L"no-path-at-all");
        ASSERT_TRUE(applied(false));
        EXPECT_EQ(logger->LogFormat(L"%ls", L"while broken"), E_FAIL);

        // Mended, the next apply succeeds, and lines reach the file again (the one open stays
        // until the next opening, as after any change of folder).
        SetFolder(mended);
        ASSERT_TRUE(applied(true));
        EXPECT_EQ(logger->LogFormat(L"%ls", L"after the mend"), S_OK);
        logger->Flush();
        const std::string written = ReadBytes(LogPathOf(logger));
        EXPECT_NE(written.find("after the mend"), std::string::npos);
        EXPECT_EQ(written.find("while broken"), std::string::npos);
        loggers.clear();
    }
}

TEST_F(SettingsWatchTest, AWatchWhoseWaitFailsEndsInsteadOfSpinning)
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

TEST_F(SettingsWatchTest, AChangeMadeWhileAnotherIsAppliedIsSeenByTheWatchOrTheEmbeddingCode)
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

}  // namespace
