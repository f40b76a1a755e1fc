// LogSettingsStore: the log's settings key in the registry: reading it as the log applies it,
// writing back what a load did not find, and switching temporary logging on and off. It keeps no
// key open and knows nothing of the logger, so another program (a settings tool) reads and
// writes the same values by the same rules.
//
// Lifetime: a value; the logger keeps one from its Init on. Threading: Read, ReadFolder and the
// writes may run on any thread. Load and WriteBack share what the last load found, so the logger
// runs them one at a time (under its apply lock); the store has no lock of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "log/log_settings.h"

namespace pagebridge
{

enum class Stored
{
    kDword,
    kAbsent,
    kOtherType,  // present, but not as REG_DWORD: never read as one, never written over
};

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

    // The settings as the log applies them: the defaults and range rules of kLogSettingSpecs,
    // and a start of temporary logging set to now when none is stored. A missing level is
    // written as off at once; the other gaps are remembered for WriteBack.
    LogSettings Load(int64_t now);
    // Writes what the last load did not find, with loaded's values, and the start it set itself.
    void WriteBack(const LogSettings& loaded);
    // One DWORD value; true without writing when the store does not write back.
    bool StoreDword(const wchar_t* valueName, DWORD value);
    // The level, as SaveLevel stores it; nothing when the store does not write back.
    void StoreLevel(int level);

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

    HKEY root = HKEY_CURRENT_USER;
    std::wstring keyPath;
    // Read on any thread; a switch with nothing published through it.
    std::atomic<bool> writeBack{true};
    LoadGaps gaps;  // written by Load, read by WriteBack; their caller runs them one at a time
};

}  // namespace pagebridge
