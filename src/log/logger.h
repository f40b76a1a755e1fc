// Logger: the library's single diagnostic log, shared by the whole process through LogInterface.
//
// Created by the first GetLogger (LogMessage calls it) and destroyed when its last count is given
// back; Release and ReleaseLogger are serialised with GetLogger by the process-wide logger lock.
// Any thread may log: lines are composed on the caller's stack and handed to the group commit,
// which writes them under fileLock. With watching on, the logger's own worker thread waits for changes of
// its registry key and applies them. That watch holds a count and a reference on the library's
// module while it runs; it is stopped, never terminated, when only the library's own counts (its
// own and LogMessage's) are left, so that the library can unload once its callers have let go.
//
// Lock order: the process logger's lock (GetLogger, ReleaseLogger, Release), then applyLock, then
// fileLock, then settingsLock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/lock.h"
#include "base/unique_handle.h"
#include "log/group_commit.h"
#include "log/log_settings.h"
#include "log/log_settings_store.h"
#include "log/trace.h"
#include "pagebridge/log.h"
#include "thread/worker_thread.h"

namespace pagebridge
{

// The logger reads time through this one seam: seconds as _time64 counts them. The default
// reads the wall clock once and then follows the tick count, which costs nanoseconds, so the
// level re-read test can sit on every message. Tests set their own.
using LogClock = int64_t (*)();
int64_t DefaultLogClock();

// The logger writes its file through this one seam, WriteFile unless a test sets another.
using LogFileWriter = BOOL(WINAPI*)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                    LPOVERLAPPED overlapped);

// GetLogger and ReleaseLogger, the DLL's exports: the process's one logger, created by the first
// acquisition and given back through the second, serialised with the logger's own Release.
HRESULT AcquireProcessLogger(LogInterface** out);
HRESULT ReleaseProcessLogger(LogInterface* logger);

// For DllMain when the process is ending: the other threads are gone, possibly inside the
// logger's locks, so LogMessage's holder lets go of its count without giving it back, and the
// module's exit list takes no lock and waits for nothing.
void AbandonProcessLog();

// The ANSI form of length characters of text in the given code page, sized by the conversion
// itself; empty when there is nothing to convert.
std::string ToAnsi(const wchar_t* text, size_t length, UINT codePage = CP_ACP);

inline constexpr wchar_t kClosingText[] = L"==== log closed ====\r\n";
inline constexpr int64_t kLevelRecheckSeconds = 60;

// The time since the system started, in 100-ns units: the interrupt time of the page the system
// shares with every process (KUSER_SHARED_DATA, at the same address in every process of every
// version), which the system's own tick count is read from. Three loads, where GetTickCount64 is a
// call through two modules: the level test of every message and the prefix of every line look at
// it. The system writes High2Time, LowPart and then High1Time; both high parts agree on a whole
// value.
struct SharedSystemTime
{
    ULONG lowPart;
    ULONG high1Time;
    ULONG high2Time;
};

inline const volatile SharedSystemTime* SharedInterruptTime()
{
    return reinterpret_cast<const volatile SharedSystemTime*>(0x7FFE0008);
}

inline ULONGLONG SystemUptime()
{
    const volatile SharedSystemTime* const interruptTime = SharedInterruptTime();
    for (;;)
    {
        const ULONG high = interruptTime->high1Time;
        const ULONG low = interruptTime->lowPart;
        if (interruptTime->high2Time == high)
        {
            return (ULONGLONG{high} << 32) | low;
        }
    }
}

inline constexpr ULONGLONG kUptimeUnitsPerSecond = 10000000;

// A tick count that only moves forward, compared with by any thread without a lock. It is kept
// in two 32-bit halves: a 64-bit atomic load costs an x87 round trip on this target, and the
// level test of every message must stay as cheap as two loads. Writers queue for storeLock; the
// high half is stored last with release order and read first with acquire order, so a reader
// sees the value stored last or an earlier one, never a later one: an early value only sends
// the reader on to the exact test.
class TickStamp
{
public:
    // Moves the stamp to tick, unless it is already there or later.
    void Store(ULONGLONG tick)
    {
        ScopedLock guard(storeLock);
        if (tick <= Load())
        {
            return;
        }
        low.store(static_cast<uint32_t>(tick), std::memory_order_relaxed);
        high.store(static_cast<uint32_t>(tick >> 32), std::memory_order_release);
    }

    // True while tick is before the stamp.
    bool IsAfter(ULONGLONG tick) const { return tick < Load(); }
    // The same, with the high half read first: on the way of every message.
    bool IsAfter(ULONG tickHigh, const volatile ULONG& tickLow) const
    {
        const uint32_t stampHigh = high.load(std::memory_order_acquire);
        if (tickHigh != stampHigh)
        {
            return tickHigh < stampHigh;
        }
        return tickLow < low.load(std::memory_order_relaxed);
    }

    // Back to 0, before every tick.
    void Reset()
    {
        ScopedLock guard(storeLock);
        high.store(0, std::memory_order_release);
        low.store(0, std::memory_order_relaxed);
    }

    ULONGLONG Value() const { return Load(); }

private:
    ULONGLONG Load() const
    {
        const uint32_t stampHigh = high.load(std::memory_order_acquire);
        const uint32_t stampLow = low.load(std::memory_order_relaxed);
        return (ULONGLONG{stampHigh} << 32) | stampLow;
    }

    std::atomic<uint32_t> high{0};
    std::atomic<uint32_t> low{0};
    Lockable storeLock;  // serialises Store; taken alone
};

class LoggerCreation
{
public:
    virtual HRESULT OnCreated() = 0;

protected:
    ~LoggerCreation() = default;
};

// Nothing derives from the logger, so no constructor of a further class can call its overrides
// through a virtual base placed elsewhere: the logger adds no displacement to its virtual bases
// (those its bases need stay), and a call through LogInterface enters the override itself, which
// finds the logger at a constant offset, instead of a thunk that loads the offset first.
#if defined(_MSC_VER)
#pragma vtordisp(push, 0)
#endif
class Logger final : public LoggerCreation,
                     public ChangeSink,
                     public virtual SignedObject,
                     public virtual RefCounted,
                     public virtual LogInterface,
                     public virtual Runnable,
                     public virtual WorkerThread
{
public:
    Logger();
    ~Logger() noexcept(false) override;

    HRESULT OnCreated() override { return S_OK; }

    // Serialised with GetLogger, so a logger whose count reached 0 is never handed out again.
    LONG Release() override;

    HRESULT Init(const wchar_t* fileName, HKEY root, const wchar_t* keyPath, BOOL watch, HMODULE module,
                 BOOL noWriteBack) override;
    HRESULT LogV(const wchar_t* format, va_list arguments) override;
    HRESULT LogText(const wchar_t* text) override;
    int GetLevel() override;
    int SetLevel(int level) override;
    int SaveLevel(int level) override;
    uint32_t SetSizeLimit(uint32_t bytes) override;
    int ApplySettings() override;
    int ReloadSettings() override;
    HRESULT GetChangeNotification(ChangeSink** sink, HANDLE* changeEvent) override;
    HRESULT GetRegistryLocation(HKEY* root, wchar_t* keyPath, uint32_t capacity) override;
    void HexDump(const void* data, uint32_t count) override;
    uint32_t GetMessageLimit() override { return 4000; }
    int WriteLine(const wchar_t* text, uint32_t length) override;
    HRESULT Flush() override;
    HRESULT GetLogPath(wchar_t* buffer, uint32_t capacity) override;

    LONG OnChange(LPARAM value) override;
    LONG Accept(WPARAM, LPARAM) override { return 0; }

    // The watch loop, on the logger's own thread.
    uint32_t Run(uintptr_t parameter) override;

    // A clock of a test's takes every level test to the exact one, in its seconds.
    void SetClock(LogClock newClock)
    {
        timeSource = newClock;
        levelCheckDue.Reset();
    }
    // The uptime (SystemUptime) before which the level is not looked at again.
    ULONGLONG LevelCheckDue() const { return levelCheckDue.Value(); }
    // Tests stand in for the system's WriteFile, to see what a short or failed write does.
    void SetFileWriter(LogFileWriter writer) { fileWriter = writer; }
    // Tests hold threads of the group commit and of a reopening at the points LogSeams names.
    void SetSeams(LogSeams* newSeams)
    {
        seams.store(newSeams, std::memory_order_release);
        commit.SetSeams(newSeams);
    }
    unsigned long FileWrites() const { return commit.Writes(); }
    const LogSettings& Settings() const { return settings; }
    bool IsInitialised() const { return initialised.load(std::memory_order_acquire); }

    // Settings (log_settings.cpp).
    int LoadSettings();
    int SaveSettings();
    int CheckExpiry();
    int BuildLogPath();
    int ArmWatch();

    // File (log_file.cpp).
    int OpenLogFile();
    int RotateLogFile();
    int BuildHeader();
    const std::wstring& Header() const { return header; }

private:
    // Composes prefix and text into line, cut to the line limit, terminated; returns its length.
    size_t ComposePrefix(wchar_t* line) const;
    // LogV's line, composed and written: out of line, so that a call with nothing to write pays
    // neither for its stack nor for its guard.
    __attribute__((noinline)) HRESULT ComposeAndWrite(const wchar_t* format, va_list arguments);
    // GetLevel once the minute may be over: the exact test, and the re-read when it is due.
    __attribute__((noinline)) int RecheckLevel();
    // The group commit's write: one batch of ANSI lines to the open file, under fileLock.
    static bool CommitBatch(void* context, const char* data, size_t size);
    // With fileLock held: writes the bytes to the open file and counts them; true when all of
    // them were written.
    bool WriteBytesLocked(const char* data, size_t size);
    bool WriteTextLocked(const wchar_t* text, size_t length);
    // Reopens the file when it has grown by the size limit since it was opened, deciding again
    // under fileLock so that one crossing of the limit makes one reopening.
    void RotateIfFull();
    bool IsFull() const;
    int ApplySettingsLocked();
    // Starts the watch thread and waits, bounded, until it has armed the notification.
    void StartWatch();
    // Asks the watch to stop and waits, bounded, for its run to end and its thread to leave.
    void StopWatch();
    // The system's clock only: a clock of a test's moves on its own.
    void MarkLevelChecked()
    {
        if (timeSource == DefaultLogClock)
        {
            levelCheckDue.Store(SystemUptime() + (kLevelRecheckSeconds - 1) * kUptimeUnitsPerSecond);
        }
    }

    // Written by the reloads (one at a time, under applyLock), by SetLevel, SaveLevel and
    // SetSizeLimit on their caller's thread and by the end of temporary logging (under
    // settingsLock). Every line reads level, mode and size limit without a lock: a line must not
    // queue to learn that it is not wanted.
    LogSettings settings;
    // The level and mode the file was last opened or closed for: an apply reopens when the loaded
    // settings differ from these, so that a level set in memory first (SaveLevel) still opens the
    // file when its registry change arrives. Written by OpenLogFile under fileLock; read by the
    // applies under applyLock, hence atomic.
    std::atomic<int> openedLevel{LogLevel::kOff};
    std::atomic<uint32_t> openedMode{LogMode::kBoth};
    // The settings key; its loads and write-backs run under applyLock.
    LogSettingsStore store;
    Lockable fileLock;         // guards file, path, closingWritten, rotationNumber and every write to the
                               // file; taken after applyLock, before settingsLock
    Lockable settingsLock;     // guards the switch-off of temporary logging; taken last
    Lockable applyLock;        // serialises the loads (ApplySettings, ReloadSettings), so one change
                               // opens the file once; guards the store's loads; taken first
    UniqueHandle file;         // guarded by fileLock, but read without it by the size test and Flush
    UniqueHandle changeEvent;  // auto-reset; the registry signals it
    HMODULE module = nullptr;
    // Raised by Init, dropped when a reload fails; every file write reads it. Release order on
    // raising, acquire on reading: whoever sees it raised sees what Init stored before.
    std::atomic<bool> initialised{false};
    bool closingWritten = false;  // guarded by fileLock
    // Set by Init before the watch starts; Release reads it on any thread.
    // Relaxed: the watch's own state is asked of the thread (IsRunning).
    std::atomic<bool> watch{false};
    std::wstring name;
    // The file being written, or the one the next opening starts from; a fallback chosen by an
    // opening (the user's data folder, a name with the process id) stays until the folder
    // setting itself changes.
    std::wstring path;  // guarded by fileLock
    // Where the settings put the file, as BuildLogPath found it last; moved to path by the next
    // opening when movePending says it changed. Both guarded by fileLock.
    std::wstring configuredPath;
    bool movePending = false;
    std::wstring header;
    std::wstring closingText = kClosingText;
    UniqueHkey watchedKey;
    // The time of the last level re-read: the one thread whose compare-exchange moves it re-reads.
    // Relaxed: it elects, it publishes nothing.
    std::atomic<int64_t> lastLevelCheck{0};
    // The uptime before which the level cannot be due for a re-read; a second early, so the exact
    // test in seconds always has the last word. Moved by the thread that wins lastLevelCheck (and
    // by Init), read by every message; 0 with a clock of a test's.
    TickStamp levelCheckDue;
    uint32_t rotationNumber = 1;  // guarded by fileLock
    GroupCommit commit;
    // The bytes in the open file as this logger wrote them, and their number when it was opened.
    // Written under fileLock, read without it by the size test of every line.
    std::atomic<uint32_t> fileSize{0};
    std::atomic<uint32_t> reopenBase{0};
    LogFileWriter fileWriter = WriteFile;
    std::atomic<LogSeams*> seams{nullptr};  // null but in tests
    LogClock timeSource = DefaultLogClock;
};
#if defined(_MSC_VER)
#pragma vtordisp(pop)
#endif

}  // namespace pagebridge
