// The logger's registry settings, their watch, temporary logging and the path of the file.
#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "base/guard.h"
#include "log/logger.h"
#include "registry/registry_access.h"
#include "system/data_folder.h"

namespace pagebridge
{
namespace
{

// The largest limit the 32-bit field holds: 4096 megabytes and more would wrap to a small one.
uint32_t MegabytesToLimit(DWORD megabytes)
{
    return megabytes >= 4096 ? 0xFFFFFFFFu : megabytes << 20;
}

enum class Stored
{
    kDword,
    kAbsent,
    kOtherType,  // present, but not as REG_DWORD
};

// A value of the settings key. One stored as another type (a QWORD, a string) is not read, since
// its bytes do not mean what a DWORD's would; but it is the user's, and nothing writes over it.
Stored ReadSetting(HKEY root, const std::wstring& keyPath, const wchar_t* valueName, DWORD& value)
{
    UniqueHkey key;
    if (RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
    {
        return Stored::kAbsent;
    }
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof data;
    const LONG status =
        RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (status == ERROR_FILE_NOT_FOUND)
    {
        return Stored::kAbsent;
    }
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data)
    {
        return Stored::kOtherType;
    }
    value = data;
    return Stored::kDword;
}

}  // namespace

int Logger::LoadSettings()
{
    // True when the value was read; missing tells whether there is no value of that name at all.
    auto read = [&](const wchar_t* valueName, DWORD& value, bool& missing) {
        const Stored stored = ReadSetting(root, keyPath, valueName, value);
        missing = stored == Stored::kAbsent;
        if (stored == Stored::kDword)
        {
            Trace(L"pagebridge log: %ls = %lu", valueName, static_cast<unsigned long>(value));
        }
        else
        {
            Trace(missing ? L"pagebridge log: %ls not found, default used"
                          : L"pagebridge log: %ls is not a DWORD, default used",
                  valueName);
        }
        return stored == Stored::kDword;
    };

    DWORD value = 0;
    bool missing = false;
    if (read(kLevelValue, value, missing))
    {
        settings.level =
            LogLevel::IsKnown(static_cast<int>(value)) ? static_cast<int>(value) : LogLevel::kOff;
    }
    else
    {
        settings.level = LogLevel::kOff;
        if (missing)
        {
            StoreDword(kLevelValue, LogLevel::kOff);
        }
    }
    LoadGaps gaps;
    const bool modeRead = read(kModeValue, value, gaps.mode);
    settings.mode = modeRead ? std::min<DWORD>(value, LogMode::kBoth) : LogMode::kBoth;
    const bool rotationRead = read(kRotationValue, value, gaps.rotation);
    settings.rotationCount = rotationRead ? static_cast<int>(value) : 1;
    const bool temporaryRead = read(kTemporaryValue, value, gaps.temporary);
    settings.temporary = temporaryRead ? value : 0;
    const bool startRead = read(kStartValue, value, gaps.start);
    settings.startTime = startRead ? static_cast<int64_t>(value) : 0;
    if (settings.temporary != 0 && settings.startTime == 0)
    {
        settings.startTime = timeSource();
        gaps.startSet = true;
    }
    settings.sizeLimit = read(kSizeValue, value, missing) && value != 0 ? MegabytesToLimit(value) : 0;
    loadGaps = gaps;
    Trace(L"pagebridge log: settings loaded");
    return 1;
}

int Logger::SaveSettings()
{
    if (noWriteBack.load(std::memory_order_relaxed))
    {
        return 1;
    }
    // Only what the logger adds to the key: the values the load did not find, with their
    // defaults, and the start it set itself. A value it read goes back untouched, since a writer
    // may have replaced it since. Each is tested again just before it is written, which narrows
    // the race with a writer that creates it in the meantime; the registry cannot close it.
    RegistryAccess registry;
    auto stored = [&](const wchar_t* valueName, DWORD& value) {
        return ReadSetting(root, keyPath, valueName, value) == Stored::kDword;
    };
    auto absent = [&](const wchar_t* valueName) {
        DWORD ignored = 0;
        return ReadSetting(root, keyPath, valueName, ignored) == Stored::kAbsent;
    };
    auto createIfMissing = [&](bool missing, const wchar_t* valueName, DWORD value) {
        if (missing && absent(valueName))
        {
            registry.WriteDword(root, keyPath.c_str(), valueName, value);
        }
    };
    createIfMissing(loadGaps.mode, kModeValue, settings.mode);
    createIfMissing(loadGaps.rotation, kRotationValue, static_cast<DWORD>(settings.rotationCount));
    if (loadGaps.startSet)
    {
        // The day goes in only while temporary logging is still asked for and has no start yet.
        DWORD temporary = 0;
        DWORD start = 0;
        if (stored(kTemporaryValue, temporary) && temporary != 0 &&
            (absent(kStartValue) || (stored(kStartValue, start) && start == 0)))
        {
            registry.WriteDword(root, keyPath.c_str(), kStartValue, static_cast<DWORD>(settings.startTime));
        }
    }
    else
    {
        createIfMissing(loadGaps.start, kStartValue, 0);
    }
    createIfMissing(loadGaps.temporary, kTemporaryValue, settings.temporary);
    return 1;
}

bool Logger::StoreDword(const wchar_t* valueName, DWORD value)
{
    if (noWriteBack.load(std::memory_order_relaxed))
    {
        return true;
    }
    return RegistryAccess().WriteDword(root, keyPath.c_str(), valueName, value);
}

int Logger::ApplySettings()
{
    // The watch thread, GetLevel and OnChange may all get here at once: one reload at a time, so
    // the file is never opened twice and no two reloads interleave.
    ScopedLock guard(applyLock);
    return Guarded(0, [this] { return ApplySettingsLocked(); });
}

int Logger::ApplySettingsLocked()
{
    Trace(L"pagebridge log: applying settings");
    LoadSettings();
    if (BuildLogPath() == 0)
    {
        return 0;
    }
    if (settings.level == openedLevel.load(std::memory_order_relaxed) &&
        settings.mode == openedMode.load(std::memory_order_relaxed))
    {
        return 1;
    }
    if (OpenLogFile() == 0)
    {
        return 0;
    }
    SaveSettings();
    Trace(L"pagebridge log: settings applied");
    return 1;
}

int Logger::ReloadSettings()
{
    // One load at a time: SaveSettings relies on what the last one found.
    ScopedLock guard(applyLock);
    LoadSettings();
    return 1;
}

int Logger::GetLevel()
{
    // Every message asks: a look at the system's uptime tells, without a call, that the minute
    // cannot be over yet. A clock of a test's leaves the stamp at 0, so that its calls all go on.
    // The high part is read before the low one, which the system writes before it: that gives
    // the whole uptime or, across a carry, one a carry early, which only sends this call on.
    const volatile SharedSystemTime* const uptime = SharedInterruptTime();
    if (levelCheckDue.IsAfter(uptime->high1Time, uptime->lowPart))
    {
        return settings.level;
    }
    return RecheckLevel();
}

int Logger::RecheckLevel()
{
    const int64_t now = timeSource();
    int64_t last = lastLevelCheck.load(std::memory_order_relaxed);
    if (now - last > kLevelRecheckSeconds &&
        lastLevelCheck.compare_exchange_strong(last, now, std::memory_order_relaxed))
    {
        MarkLevelChecked();
        DWORD stored = 0;
        const bool read = ReadSetting(root, keyPath, kLevelValue, stored) == Stored::kDword;
        if (read && static_cast<int>(stored) != settings.level)
        {
            ApplySettings();
        }
    }
    return settings.level;
}

int Logger::SetLevel(int level)
{
    if (level == settings.level)
    {
        return level;
    }
    settings.level = level;
    return OpenLogFile();
}

int Logger::SaveLevel(int level)
{
    settings.level = LogLevel::IsKnown(level) ? level : LogLevel::kOff;
    if (!noWriteBack.load(std::memory_order_relaxed))
    {
        RegistryAccess().WriteDword(root, keyPath.c_str(), kLevelValue, static_cast<DWORD>(level));
    }
    return 1;
}

uint32_t Logger::SetSizeLimit(uint32_t bytes)
{
    settings.sizeLimit = bytes;
    return bytes;
}

HRESULT Logger::GetRegistryLocation(HKEY* outRoot, wchar_t* outKeyPath, uint32_t capacity)
{
    if (root == nullptr || keyPath.empty() || outRoot == nullptr || outKeyPath == nullptr ||
        capacity <= keyPath.size())
    {
        return E_FAIL;
    }
    *outRoot = root;
    std::wmemcpy(outKeyPath, keyPath.c_str(), keyPath.size() + 1);
    return S_OK;
}

int Logger::CheckExpiry()
{
    if (settings.startTime == 0 || timeSource() <= settings.startTime + kTemporaryLifetime)
    {
        return 1;
    }
    ScopedLock guard(settingsLock);
    GuardedVoid([this] {
        settings.temporary = 0;
        settings.startTime = 0;
        settings.level = LogLevel::kOff;
        if (!noWriteBack.load(std::memory_order_relaxed))
        {
            RegistryAccess registry;
            registry.DeleteValue(root, keyPath.c_str(), kStartValue);
            registry.DeleteValue(root, keyPath.c_str(), kTemporaryValue);
        }
        StoreDword(kLevelValue, LogLevel::kOff);
    });
    return 0;
}

void LogInterface::EnableTemporaryLogging(const wchar_t* folder)
{
    GuardedVoid([&] {
        HKEY settingsRoot = nullptr;
        wchar_t settingsPath[1024] = {};
        GetRegistryLocation(&settingsRoot, settingsPath, 1024);
        RegistryAccess registry;
        UserDataFolder dataFolder;
        std::wstring path;
        if (dataFolder.Get(path, folder != nullptr ? folder : L"", CSIDL_COMMON_DOCUMENTS) == 0)
        {
            registry.WriteString(settingsRoot, settingsPath, kFolderValue, path);
        }
        registry.WriteDword(settingsRoot, settingsPath, kLevelValue, LogLevel::kMessages);
        registry.WriteDword(settingsRoot, settingsPath, kTemporaryValue, 1);
    });
}

int Logger::BuildLogPath()
{
    // Built without the file lock: creating the folder must not hold up the lines.
    std::wstring built;
    std::wstring folder;
    if (RegistryAccess().ReadStringAt(root, keyPath.c_str(), kFolderValue, folder))
    {
        if (EnsureFolder(folder) == 0)
        {
            Trace(L"pagebridge log: folder %ls cannot be used", folder.c_str());
            return 0;
        }
        built = folder;
        if (built.back() != L'\\')
        {
            built += L'\\';
        }
    }
    else
    {
        wchar_t executable[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(nullptr, executable, MAX_PATH);
        if (length != 0 && length < MAX_PATH)
        {
            const std::wstring text(executable, length);
            const size_t separator = text.find_last_of(L'\\');
            if (separator == std::wstring::npos)
            {
                Trace(L"pagebridge log: no folder in %ls", executable);
                return 0;
            }
            built = text.substr(0, separator + 1);
            Trace(L"pagebridge log: folder of the host %ls", built.c_str());
        }
    }
    built += name;
    Trace(L"pagebridge log: file %ls", built.c_str());
    // The path names the file being written: an open file stays where it is until the next
    // opening, and a fallback an opening chose stays while the setting is the same.
    ScopedLock guard(fileLock);
    if (built != configuredPath)
    {
        configuredPath = std::move(built);
        if (file)
        {
            movePending = true;
        }
        else
        {
            path = configuredPath;
            movePending = false;
        }
    }
    return 1;
}

int Logger::EnsureFolder(const std::wstring& folder)
{
    if (folder.empty())
    {
        return 0;
    }
    size_t separator = folder.find(L'\\');
    if (separator == std::wstring::npos)
    {
        Trace(L"pagebridge log: %ls is no folder path", folder.c_str());
        return 0;
    }
    // A folder that cannot be made whole leaves nothing behind: the levels this call created
    // go again, innermost first.
    std::vector<std::wstring> created;
    auto undo = [&created] {
        for (auto level = created.rbegin(); level != created.rend(); ++level)
        {
            RemoveDirectoryW(level->c_str());
        }
    };
    auto create = [&created](const std::wstring& partial) {
        if (CreateDirectoryW(partial.c_str(), nullptr))
        {
            created.push_back(partial);
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
        {
            Trace(L"pagebridge log: cannot create %ls", partial.c_str());
            return false;
        }
        return true;
    };
    while ((separator = folder.find(L'\\', separator + 1)) != std::wstring::npos)
    {
        if (!create(folder.substr(0, separator)))
        {
            undo();
            return 0;
        }
    }
    if (!create(folder))
    {
        undo();
        return 0;
    }
    Trace(L"pagebridge log: folder %ls", folder.c_str());
    return 1;
}

int Logger::ArmWatch()
{
    if (!changeEvent)
    {
        return 0;
    }
    // The one key the logger keeps open: the notification lasts only as long as its key.
    watchedKey.reset();
    const LONG opened = RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_NOTIFY, watchedKey.put());
    if (opened != ERROR_SUCCESS)
    {
        Trace(L"pagebridge log: cannot watch the settings, error %ld", opened);
        return 0;
    }
    const LONG armed =
        RegNotifyChangeKeyValue(watchedKey.get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, changeEvent.get(), TRUE);
    if (armed != ERROR_SUCCESS)
    {
        Trace(L"pagebridge log: cannot watch the settings, error %ld", armed);
        watchedKey.reset();
        return 0;
    }
    return 1;
}

uint32_t Logger::Run(uintptr_t)
{
    // Armed here rather than by Init's caller: before Windows 8 a notification ends with the
    // thread that asked for it. A run that cannot arm ends at once, which frees Init's wait too.
    if (ArmWatch() == 0)
    {
        return 0;
    }
    SignalStarted();
    const HANDLE handles[] = {GetStopEvent(), changeEvent.get()};
    for (;;)
    {
        const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0)
        {
            return 0;
        }
        if (woken == WAIT_OBJECT_0 + 1)
        {
            // Armed again before the settings are read: a change made while they are applied
            // signals the event once more and is applied in the next round.
            ArmWatch();
            if (ApplySettings() == 0)
            {
                initialised.store(false, std::memory_order_release);
            }
        }
        else if (woken == WAIT_FAILED)
        {
            // Waiting again at once would spin a core on the same failure.
            Trace(L"pagebridge log: the watch ends, wait error %lu",
                  static_cast<unsigned long>(GetLastError()));
            return 0;
        }
    }
}

HRESULT Logger::GetChangeNotification(ChangeSink** sink, HANDLE* event)
{
    if (sink == nullptr || event == nullptr)
    {
        LogFormat(L"pagebridge log: GetChangeNotification needs both out pointers");
        return E_FAIL;
    }
    // The event is the one a running watch waits on: replacing it would leave that watch deaf.
    if (changeEvent)
    {
        LogFormat(L"pagebridge log: the settings are already watched");
        return E_FAIL;
    }
    changeEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!changeEvent)
    {
        LogFormat(L"pagebridge log: no change event, error %lu", static_cast<unsigned long>(GetLastError()));
        return E_FAIL;
    }
    if (ArmWatch() == 0)
    {
        return E_FAIL;
    }
    *sink = this;
    *event = changeEvent.get();
    return S_OK;
}

LONG Logger::OnChange(LPARAM)
{
    // Armed before reading, as the watch loop does, so a change made during the reload signals
    // the embedding code again.
    ArmWatch();
    if (ApplySettings() == 0)
    {
        initialised.store(false, std::memory_order_release);
    }
    return 0;
}

}  // namespace pagebridge
