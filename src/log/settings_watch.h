// SettingsWatch: waits for changes of the settings key and hands each to its owner, on a thread of
// its own or, for embedding code that waits on the event itself, through ChangeSink::OnChange. It
// owns the change event and the one key the log keeps open (a notification lasts only as long as
// its key) and arms the notification again before every application, so that a change made while
// one is applied signals once more.
//
// Lifetime: a member of the logger. The thread is the logger's own WorkerThread base, with the
// watch as its delegate: a running watch thus holds a count on the logger itself (and, with the
// module held, a reference on the module), so the logger cannot go while its watch runs.
//
// Threading: Start and Stop come from the logger's Init and Release, IsRunning from any thread;
// the loop runs on the watch thread, OnChange on the embedding code's. The watch takes no lock of
// its own: what it hands on takes the logger's.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/unique_handle.h"
#include "log/log_settings_store.h"
#include "pagebridge/log.h"
#include "thread/runnable.h"
#include "thread/worker_thread.h"

namespace pagebridge
{

class SettingsWatch final : public ChangeSink, public Runnable
{
public:
    // Called on the thread that saw the change, after the notification was armed again.
    using Changed = void (*)(void* context);

    SettingsWatch(WorkerThread& thread, const LogSettingsStore& store, Changed changed, void* context)
        : thread(thread), store(store), changed(changed), context(context)
    {}
    SettingsWatch(const SettingsWatch&) = delete;
    SettingsWatch& operator=(const SettingsWatch&) = delete;

    bool HasEvent() const { return static_cast<bool>(changeEvent); }
    HANDLE Event() const { return changeEvent.get(); }
    // Creates the auto-reset event the registry signals; false, with the last error set, when it
    // could not.
    bool MakeEvent();
    // Asks for the next change of the key to signal the event; 0 without an event or a key.
    int Arm();

    // Starts the watch thread and waits, bounded, until it has armed the notification.
    void Start();
    // Asks the watch to stop and waits, bounded, for its run to end and its thread to leave.
    void Stop();
    // True while the watch thread's run has not ended.
    bool IsRunning() { return thread.IsRunning(0) != FALSE; }

    // The loop, on the watch thread.
    uint32_t Run(uintptr_t parameter) override;

    LONG OnChange(LPARAM value) override;
    LONG Accept(WPARAM, LPARAM) override { return 0; }

private:
    WorkerThread& thread;
    const LogSettingsStore& store;
    const Changed changed;
    void* const context;
    UniqueHandle changeEvent;  // auto-reset; the registry signals it
    UniqueHkey watchedKey;     // the key whose notification is armed; touched by whoever arms
};

}  // namespace pagebridge
