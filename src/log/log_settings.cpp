// The logger's registry settings, their watch, temporary logging and the path of the file.
#include <windows.h>

#include "base/guard.h"
#include "log/log_path.h"
#include "log/logger.h"

namespace pagebridge
{

int Logger::LoadSettings()
{
    settings = store.Load(timeSource());
    return 1;
}

int Logger::SaveSettings()
{
    store.WriteBack(settings);
    return 1;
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
    Trace(L"applying settings");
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
    Trace(L"settings applied");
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
        if (store.StoredLevelDiffers(settings.level))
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
    store.StoreLevel(level);
    return 1;
}

uint32_t Logger::SetSizeLimit(uint32_t bytes)
{
    settings.sizeLimit = bytes;
    return bytes;
}

HRESULT Logger::GetRegistryLocation(HKEY* outRoot, wchar_t* outKeyPath, uint32_t capacity)
{
    const HKEY root = store.Root();
    const std::wstring& keyPath = store.KeyPath();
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
        store.EndTemporary();
    });
    return 0;
}

void LogInterface::EnableTemporaryLogging(const wchar_t* folder)
{
    GuardedVoid([&] {
        HKEY settingsRoot = nullptr;
        wchar_t settingsPath[1024] = {};
        GetRegistryLocation(&settingsRoot, settingsPath, 1024);
        LogSettingsStore(settingsRoot, settingsPath, true).StartTemporary(folder);
    });
}

int Logger::BuildLogPath()
{
    // Built without the file lock: creating the folder must not hold up the lines.
    std::wstring built;
    std::wstring folder;
    if (store.ReadFolder(folder))
    {
        if (!CreateLogFolder(folder))
        {
            Trace(L"folder %ls cannot be used", folder.c_str());
            return 0;
        }
        built = LogPathInFolder(folder, name);
    }
    else
    {
        wchar_t executable[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(nullptr, executable, MAX_PATH);
        if (length != 0 && length < MAX_PATH)
        {
            if (!FolderOfModule(std::wstring(executable, length), built))
            {
                Trace(L"no folder in %ls", executable);
                return 0;
            }
            Trace(L"folder of the host %ls", built.c_str());
        }
        built += name;
    }
    Trace(L"file %ls", built.c_str());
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

int Logger::ArmWatch()
{
    if (!changeEvent)
    {
        return 0;
    }
    // The one key the logger keeps open: the notification lasts only as long as its key.
    watchedKey.reset();
    const LONG opened = RegOpenKeyExW(store.Root(), store.KeyPath().c_str(), 0, KEY_NOTIFY, watchedKey.put());
    if (opened != ERROR_SUCCESS)
    {
        Trace(L"cannot watch the settings, error %ld", opened);
        return 0;
    }
    const LONG armed =
        RegNotifyChangeKeyValue(watchedKey.get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, changeEvent.get(), TRUE);
    if (armed != ERROR_SUCCESS)
    {
        Trace(L"cannot watch the settings, error %ld", armed);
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
            Trace(L"the watch ends, wait error %lu", static_cast<unsigned long>(GetLastError()));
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
