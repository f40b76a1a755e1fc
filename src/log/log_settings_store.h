// LogSettingsStore: the log's settings key in the registry: reading it as the log applies it,
// writing back what a load did not find, switching temporary logging on and off, and timing the
// once-a-minute re-read of the level. It keeps no key open and knows nothing of the logger, so
// another program (a settings tool) reads and writes the same values by the same rules.
//
// Lifetime: a member of the logger, configured by its Init. Threading: Read, ReadFolder, the
// writes and the re-read's test may run on any thread. Load and WriteBack share what the last
// load found, so the logger runs them one at a time (under its apply lock); the store's only lock
// is the tick stamp's own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "log/log_clock.h"
#include "log/log_settings.h"
#include "log/system_uptime.h"
#include "log/tick_stamp.h"

namespace pagebridge
{

enum class Stored
{
    kDword,
    kAbsent,
    kOtherType,  // present, but not as REG_DWORD: never read as one, never written over
};

// The level is read again at most this often, in seconds, to see whether it was changed.
inline constexpr int64_t kLevelRecheckSeconds = 60;

// The key of the settings below the key path an embedding program gives Init.
std::wstring SettingsKeyPath(const wchar_t* keyPath);

class LogSettingsStore
{
public:
    LogSettingsStore() = default;
    // keyPath is the settings key itself (SettingsKeyPath). With writeBack false the store never
    // writes what a load did not find, nor a level.
    LogSettingsStore(HKEY root, std::wstring keyPath, bool writeBack);
    LogSettingsStore(const LogSettingsStore&) = delete;
    LogSettingsStore& operator=(const LogSettingsStore&) = delete;

    // Once, before any other thread uses the store.
    void Configure(HKEY newRoot, std::wstring newKeyPath, bool newWriteBack);

    HKEY Root() const { return root; }
    const std::wstring& KeyPath() const { return keyPath; }
    bool WritesBack() const { return writeBack.load(std::memory_order_relaxed); }

    // One DWORD value, as the load reads it; value is untouched unless kDword.
    Stored Read(const wchar_t* valueName, DWORD& value) const;
    // The folder setting; false when it is not set.
    bool ReadFolder(std::wstring& folder) const;
    // True when the stored level is a DWORD other than level: the once-a-minute re-read's test.
    bool StoredLevelDiffers(int level) const;

    // The settings as the log applies them: the defaults and range rules of kLogSettingTable,
    // and a start of temporary logging set to now when none is stored. A missing level is
    // written as off at once; the other gaps are remembered for WriteBack.
    LogSettings Load(int64_t now);
    // Writes what the last load did not find, with loaded's values, and the start it set itself.
    void WriteBack(const LogSettings& loaded);
    // One DWORD value; true without writing when the store does not write back.
    bool StoreDword(const wchar_t* valueName, DWORD value);
    // The level, as SaveLevel stores it; nothing when the store does not write back.
    void StoreLevel(int level);

    // The seconds of the store's clock.
    int64_t Now() const { return clock(); }

    // The once-a-minute re-read of the level. The test every message makes: true while the
    // system's uptime says that the minute cannot be over, without a call. A clock of a test's
    // leaves the stamp at 0, so that every test goes on to the exact one. The high part is read
    // before the low one, which the system writes before it: that gives the whole uptime or,
    // across a carry, one a carry early, which only sends this call on.
    bool LevelRecheckNotDue() const
    {
        const volatile SharedSystemTime* const uptime = SharedInterruptTime();
        return levelCheckDue.IsAfter(uptime->high1Time, uptime->lowPart);
    }
    // The exact test, once LevelRecheckNotDue has let the caller through: true for the one caller
    // that wins a due re-read and finds a stored level other than level.
    bool RecheckLevel(int level);
    // The minute starts now, as Init starts it.
    void StartLevelRechecks();
    // The uptime (SystemUptime) before which the level is not looked at again.
    ULONGLONG LevelCheckDue() const { return levelCheckDue.Value(); }

    // Temporary logging on, as the log's EnableTemporaryLogging asks: a day of level 3, with the
    // folder below the common documents when one is named. Written whatever writeBack says: it is
    // an explicit request.
    void StartTemporary(const wchar_t* folder);
    // Temporary logging off, as its end after a day does: the start and the switch go (unless
    // the store does not write back) and the level is stored as off.
    void EndTemporary();

private:
    // What the last load did not find, and whether it started temporary logging's day itself.
    struct LoadGaps
    {
        bool mode = false;
        bool rotation = false;
        bool temporary = false;
        bool start = false;
        bool startSet = false;
    };

    friend class LogTestAccess;

    // A clock of a test's takes every level test to the exact one, in its seconds.
    void SetClock(LogClock newClock)
    {
        clock = newClock;
        levelCheckDue.Reset();
    }
    // The system's clock only: a clock of a test's moves on its own.
    void MarkLevelChecked();

    HKEY root = HKEY_CURRENT_USER;
    std::wstring keyPath;
    // Read on any thread; a switch with nothing published through it.
    std::atomic<bool> writeBack{true};
    LoadGaps gaps;  // written by Load, read by WriteBack; their caller runs them one at a time
    // The time of the last level re-read: the one thread whose compare-exchange moves it re-reads.
    // Relaxed: it elects, it publishes nothing.
    std::atomic<int64_t> lastLevelCheck{0};
    // The uptime before which the level cannot be due for a re-read; a second early, so the exact
    // test in seconds always has the last word. Moved by the thread that wins lastLevelCheck (and
    // by StartLevelRechecks), read by every message; 0 with a clock of a test's.
    TickStamp levelCheckDue;
    LogClock clock = DefaultLogClock;  // set before any other thread uses the store
};

}  // namespace pagebridge
