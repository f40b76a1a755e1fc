// Logger: the library's single diagnostic log, shared by the whole process through LogInterface.
// It is the front that composes the log's parts:
//   LogSettingsStore  the settings key: load, write-back, the once-a-minute re-read of the level
//   LogFile           the file: opening, header, size, rotation and the group commit
//   SettingsWatch     the watch of the settings key, on the logger's own thread
// and holds the settings every line reads.
//
// Created by the first GetLogger (LogMessage calls it) and destroyed when its last count is given
// back; Release and ReleaseLogger are serialised with GetLogger by the process-wide logger lock.
// Any thread may log: lines are composed on the caller's stack and handed to the file's group
// commit. With watching on, the watch holds a count and a reference on the library's module while
// it runs; it is stopped, never terminated, when only the library's own counts (its own and
// LogMessage's) are left, so that the library can unload once its callers have let go.
//
// Lock order, from who calls whom: the process logger's lock (GetLogger, ReleaseLogger, Release),
// then applyLock (an apply loads the settings and opens the file), then LogFile's fileLock, then
// settingsLock. The store's and the tick stamp's locks are taken alone. No lock is held across a
// call out of the log.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "base/lock.h"
#include "base/process_singleton.h"
#include "log/log_file.h"
#include "log/log_settings.h"
#include "log/log_settings_store.h"
#include "log/settings_watch.h"
#include "pagebridge/log.h"
#include "thread/worker_thread.h"

namespace pagebridge
{

// GetLogger and ReleaseLogger, the DLL's exports: the process's one logger, created by the first
// acquisition and given back through the second, serialised with the logger's own Release.
HRESULT AcquireProcessLogger(LogInterface** out);
HRESULT ReleaseProcessLogger(LogInterface* logger);

// For DllMain when the process is ending: the other threads are gone, possibly inside the
// logger's locks, so LogMessage's holder lets go of its count without giving it back, and the
// module's exit list takes no lock and waits for nothing.
void AbandonProcessLog();

// Nothing derives from the logger, so no constructor of a further class can call its overrides
// through a virtual base placed elsewhere: the logger adds no displacement to its virtual bases
// (those its bases need stay), and a call through LogInterface enters the override itself, which
// finds the logger at a constant offset, instead of a thunk that loads the offset first.
#if defined(_MSC_VER)
#pragma vtordisp(push, 0)
#endif
class Logger final : public SingletonBase,
                     public virtual SignedObject,
                     public virtual RefCounted,
                     public virtual LogInterface,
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
    // Every message asks: the store's look at the system's uptime tells, without a call, that the
    // minute cannot be over yet.
    int GetLevel() override
    {
        if (store.LevelRecheckNotDue())
        {
            return settings.level;
        }
        return RecheckLevel();
    }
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

private:
    friend class LogTestAccess;

    // LogV's line, composed and written: out of line, so that a call with nothing to write pays
    // neither for its stack nor for its guard.
    __attribute__((noinline)) HRESULT ComposeAndWrite(const wchar_t* format, va_list arguments);
    // GetLevel once the minute may be over: the exact test, and the apply when the stored level
    // changed.
    __attribute__((noinline)) int RecheckLevel();
    int ApplySettingsLocked();
    // Where the settings put the file: the folder setting, created when missing, or the host's
    // folder; 0 when the folder cannot be used.
    int PlaceFile();
    // Ends temporary logging once its day is over; 0 when it just ended.
    int CheckExpiry();
    // The watch's and the embedding code's hand-over of a change.
    static void OnSettingsChanged(void* context);

    // Written by the reloads (one at a time, under applyLock), by SetLevel, SaveLevel and
    // SetSizeLimit on their caller's thread and by the end of temporary logging (under
    // settingsLock). Every line reads level, mode and size limit without a lock: a line must not
    // queue to learn that it is not wanted.
    LogSettings settings;
    LogSettingsStore store;  // its loads and write-backs run under applyLock
    LogFile file{settings};
    SettingsWatch watch{*this, store, &Logger::OnSettingsChanged, this};
    Lockable applyLock;     // serialises the loads (ApplySettings, ReloadSettings), so one change
                            // opens the file once; taken first
    Lockable settingsLock;  // guards the switch-off of temporary logging; taken last
    // Raised by Init, dropped when a reload fails; every file write reads it. Release order on
    // raising, acquire on reading: whoever sees it raised sees what Init stored before.
    std::atomic<bool> initialised{false};
    // Raised once Init has succeeded, never dropped: a change applied by the watch or by embedding
    // code raises initialised again after a failed one, but never for an Init that failed.
    std::atomic<bool> initCompleted{false};
    // Set by Init before the watch starts; Release reads it on any thread.
    // Relaxed: the watch's own state is asked of the thread (IsRunning).
    std::atomic<bool> watching{false};
};
#if defined(_MSC_VER)
#pragma vtordisp(pop)
#endif

}  // namespace pagebridge
