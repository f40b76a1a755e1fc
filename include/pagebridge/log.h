// LogInterface: the library's diagnostic log, shared by the whole process, and the names of its
// settings.
//
// Obtained with GetLogger and given back with ReleaseLogger (exports.h). The embedding code calls
// Init once with the file name and the registry location of the settings. Any thread may log;
// lines are composed and written on the caller's thread. How much is written and where is set by
// the level (LogLevel) and the output mode (LogMode), read from the registry values named below.
// Slots are the order of declaration; LogFormat (1), LogV (2), GetLevel (4), ApplySettings (8),
// GetRegistryLocation (11) and WriteLine (14) are fixed.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>

#include "pagebridge/object_model.h"
#include "pagebridge/platform.h"

namespace pagebridge
{

// The settings live below the key path given to Init, in this sub-key. Every value is a
// REG_DWORD except the folder, a REG_SZ.
inline constexpr wchar_t kSettingsSubkey[] = L"Logging";
inline constexpr wchar_t kLevelValue[] = L"Level";             // a LogLevel
inline constexpr wchar_t kModeValue[] = L"Mode";               // a LogMode
inline constexpr wchar_t kRotationValue[] = L"RotationCount";  // 0 no archive, 1 one, more: numbered
inline constexpr wchar_t kSizeValue[] = L"SizeMB";             // megabytes that start a new file; 0 none
inline constexpr wchar_t kTemporaryValue[] = L"Temporary";     // nonzero: logging ends after a day
inline constexpr wchar_t kStartValue[] = L"TemporaryStart";    // that day's start, _time64's low half
inline constexpr wchar_t kFolderValue[] = L"Folder";           // where the file lies; default: the host's

// Levels run from kOff to kMost, each letting more through. They travel through the interface
// and the registry as plain integers (the slots take an int), so these are integer constants
// that name the levels which decide something.
struct LogLevel
{
    static constexpr int kOff = 0;
    static constexpr int kMessages = 3;        // the least at which the library writes its own lines
    static constexpr int kFlushEveryLine = 4;  // exactly this level flushes the file after each line
    static constexpr int kMost = 5;            // a stored level above it reads as kOff

    static constexpr bool IsKnown(int level) { return level >= kOff && level <= kMost; }
};

// Where lines go. Stored as a REG_DWORD; a stored mode above kBoth reads as kBoth.
struct LogMode
{
    static constexpr uint32_t kNone = 0;
    static constexpr uint32_t kDebugger = 1;
    static constexpr uint32_t kFile = 2;
    static constexpr uint32_t kBoth = 3;

    static constexpr bool WritesToDebugger(uint32_t mode) { return mode == kDebugger || mode == kBoth; }
    static constexpr bool WritesToFile(uint32_t mode) { return mode == kFile || mode == kBoth; }
};

// Handed out by GetChangeNotification to embedding code that watches the settings event itself.
class ChangeSink
{
public:
    // Reports a change seen on the event: reloads the settings. Returns 0.
    virtual LONG OnChange(LPARAM value) = 0;
    virtual LONG Accept(WPARAM first, LPARAM second) = 0;

protected:
    ~ChangeSink() = default;
};

class LogInterface : public virtual ObjectBase
{
public:
    virtual HRESULT Init(const wchar_t* fileName, HKEY root, const wchar_t* keyPath, BOOL watch,
                         HMODULE module, BOOL noWriteBack) = 0;
    // The format is always a literal of the caller's; outside text goes through LogText.
    virtual HRESULT LogFormat(const wchar_t* format, ...);
    virtual HRESULT LogV(const wchar_t* format, va_list arguments) = 0;
    virtual HRESULT LogText(const wchar_t* text) = 0;
    virtual int GetLevel() = 0;
    virtual int SetLevel(int level) = 0;
    virtual int SaveLevel(int level) = 0;
    virtual uint32_t SetSizeLimit(uint32_t bytes) = 0;
    // Nonzero on success.
    virtual int ApplySettings() = 0;
    virtual int ReloadSettings() = 0;
    virtual HRESULT GetChangeNotification(ChangeSink** sink, HANDLE* changeEvent) = 0;
    // The key path is written NUL-terminated within the capacity in characters.
    virtual HRESULT GetRegistryLocation(HKEY* root, wchar_t* keyPath, uint32_t capacity) = 0;
    virtual void HexDump(const void* data, uint32_t count) = 0;
    virtual uint32_t GetMessageLimit() = 0;
    // Read as a truth value: nonzero when the line reached every output of the current mode.
    virtual int WriteLine(const wchar_t* text, uint32_t length) = 0;
    virtual void EnableTemporaryLogging(const wchar_t* folder);
    virtual HRESULT Flush() = 0;
    // The full path of the log file, written NUL-terminated within the capacity in characters;
    // E_FAIL, and nothing written, when it does not fit.
    virtual HRESULT GetLogPath(wchar_t* buffer, uint32_t capacity) = 0;
};

}  // namespace pagebridge
