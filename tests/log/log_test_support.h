// What the log's tests share: a logger of the test's own against a fresh registry key and a
// temporary folder, the debugger output captured as a debugger receives it, a clock the test sets,
// and the readers of what reached the file. Each test file derives its fixture from LogFixture.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "debug_capture.h"
#include "log/log_seams.h"
#include "log/log_test_access.h"
#include "log/logger.h"
#include "pagebridge/exports.h"
#include "registry/registry_access.h"
#include "scoped_temp_folder.h"

namespace pagebridge::logtest
{

using pagebridge::testing::ScopedTempFolder;
using pagebridge::testing::UniqueName;
using testhost::DebugCapture;

// The log file's path as a caller's buffer receives it.
inline std::wstring LogPathOf(LogInterface* logger)
{
    wchar_t buffer[MAX_PATH];
    return logger->GetLogPath(buffer, MAX_PATH) == S_OK ? std::wstring(buffer) : std::wstring(L"<no path>");
}

inline constexpr int64_t kStartOfTime = 1700000000;

inline std::atomic<int64_t> fakeNow{kStartOfTime};

inline int64_t FakeClock()
{
    return fakeNow;
}

inline std::string ReadBytes(const std::wstring& path)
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
inline bool HoldsArchives(const std::wstring& folder)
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

inline size_t Count(const std::string& text, const std::string& part)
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
inline std::string AfterPrefix(const std::string& line)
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
inline void CountWriterLine(const std::string& line, int threads, int lines, std::vector<int>& seen,
                            size_t& torn)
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

class LogFixture : public ::testing::Test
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

}  // namespace pagebridge::logtest
