#include "log/settings_watch.h"

#include "log/trace.h"

namespace pagebridge
{
namespace
{

// How long a start waits for the watch to arm, and a stop for the watch to end its run and then
// for its thread to leave, which gives back its reference on the module. No wait ends in
// termination.
constexpr DWORD kWatchArmTimeout = 5000;
constexpr DWORD kWatchStopWait = 10000;
constexpr DWORD kWatchExitWait = 1000;

}  // namespace

bool SettingsWatch::MakeEvent()
{
    changeEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    return static_cast<bool>(changeEvent);
}

int SettingsWatch::Arm()
{
    if (!changeEvent)
    {
        return 0;
    }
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

void SettingsWatch::Start()
{
    // The watch thread arms the notification itself and this returns once it has, so a change
    // written right after is seen; a run that cannot arm ends, which frees the wait as well.
    thread.StartAndWait(nullptr, kWatchArmTimeout, 0, this);
}

void SettingsWatch::Stop()
{
    // Never terminated: a watch still running after the wait keeps its count and its module
    // reference, so nothing is freed or unmapped under it, and it ends when it sees the stop.
    thread.RequestStop();
    UniqueHandle exiting;
    const HANDLE current = thread.GetThreadHandle();
    if (current != nullptr)
    {
        DuplicateHandle(GetCurrentProcess(), current, GetCurrentProcess(), exiting.put(), 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    }
    if (thread.IsRunning(kWatchStopWait))
    {
        Trace(L"the watch did not stop within %lu ms", static_cast<unsigned long>(kWatchStopWait));
        return;
    }
    // Once the thread is out, the library's module count is the callers' again, so a FreeLibrary
    // that follows unloads it. A caller inside the loader lock, which the leaving thread needs,
    // gets only this short wait.
    if (exiting)
    {
        WaitForSingleObject(exiting.get(), kWatchExitWait);
    }
}

uint32_t SettingsWatch::Run(uintptr_t)
{
    // Armed here rather than by the starter: before Windows 8 a notification ends with the
    // thread that asked for it. A run that cannot arm ends at once, which frees Start's wait too.
    if (Arm() == 0)
    {
        return 0;
    }
    thread.SignalStarted();
    const HANDLE handles[] = {thread.GetStopEvent(), changeEvent.get()};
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
            Arm();
            changed(context);
        }
        else if (woken == WAIT_FAILED)
        {
            // Waiting again at once would spin a core on the same failure.
            Trace(L"the watch ends, wait error %lu", static_cast<unsigned long>(GetLastError()));
            return 0;
        }
    }
}

LONG SettingsWatch::OnChange(LPARAM)
{
    // Armed before reading, as the loop does, so a change made during the reload signals the
    // embedding code again.
    Arm();
    changed(context);
    return 0;
}

}  // namespace pagebridge
