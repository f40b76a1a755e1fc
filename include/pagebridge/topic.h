// Topic: a ready-made EventSource for event providers. It keeps listener and window
// subscriptions, for all events and per 32-bit key, lets the provider walk its listeners while
// they change, and broadcasts window messages itself. pagebridge.dll keeps the subscriptions that
// wait for a provider in Topics of its own; a provider module derives from Topic (registering its
// own id in its constructor beside EventSourceId, which Topic registers) and links the CMake target
// pagebridge::topic, which compiles this class's sources (src/pagebridge/topic.cpp and lock.cpp)
// into the module with the module's own compiler and standard library: the class holds standard
// containers, so the code that lays them out and the code that touches them must be one build.
// They compile at C++17 and later, with exceptions or without.
//
// Lifetime: an object of the model, starting at count 0. The hub owns its pending topics outright
// and deletes them directly; a provider that embeds or derives from a Topic lets its own count
// decide. Destruction releases every listener still subscribed and sends no message.
//
// Threading: any thread may call any operation. Each lock guards its own lists (see the fields).
// Lock order: keyedListenersLock before listenersLock (a keyed iteration that ends compacts its
// list under both); no other lock of the Topic is held together with another. The only foreign
// call made under these locks is a new listener's AddRef. A broadcast copies its window list
// under the lock and posts or sends with no lock held, so a window procedure may call back into
// the Topic, or into the hub, from any thread; a removed listener is released after its lock is
// let go, since its Release may re-enter the Topic.
//
// Windows: each subscription remembers the thread and process that owned its window when it was
// made. A handle that no longer names a window, or whose value now names a window of another
// thread or process (handle values come back after enough creations), is that subscription's
// window gone: a broadcast drops it and delivers nothing to it.
//
// Iterations: an entry is erased only while no iteration of its list runs (busy is 0), so a
// cursor always points at an entry that stays. NextListener on the list for all events walks
// without the lock: the only change a running iteration can meet is an append, and the tail is
// published so that the one link an append writes is read under the lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "pagebridge/event_hub.h"
#include "pagebridge/lock.h"
#include "pagebridge/platform.h"

namespace pagebridge
{

struct ListenerEntry
{
    explicit ListenerEntry(InterfaceTable* subscribed) : listener(subscribed) {}
    ListenerEntry(const ListenerEntry&) = delete;
    ListenerEntry& operator=(const ListenerEntry&) = delete;

    // Only for a caller that holds the list's lock, or is the only one who can reach the Topic.
    bool IsDead() const { return active.load(std::memory_order_acquire) == 0 || listener == nullptr; }

    // One count, taken when the entry is made. Emptied with an interlocked exchange on removal,
    // so an iteration that reads it without the lock sees the listener or null, whole.
    InterfaceTable* volatile listener;
    // 1 while subscribed, 0 once removed: written under the list's lock, read by iterations
    // without it (release, acquire).
    std::atomic<uint8_t> active{1};
};

struct ListenerList
{
    // In subscription order. Guarded by the lock of the list; while an iteration runs, the only
    // change is an append.
    std::list<ListenerEntry> entries;
    // Iterations begun and not yet run to their end: raised by Begin under the list's lock,
    // lowered by the Next that ends one without it, and read under the lock by whatever erases.
    // Acquire and release, so what an ending iteration read happens before an erasure that sees 0.
    std::atomic<LONG> busy{0};
    // The last entry (null when empty), stored after every change under the list's lock: the
    // link of this entry is the only one an append may still write.
    std::atomic<const ListenerEntry*> last{nullptr};
};

// One window subscription: the handle and who owned the window when it subscribed.
struct WindowEntry
{
    HWND window;
    DWORD threadId;
    DWORD processId;
};

using WindowList = std::list<WindowEntry>;

class Topic : public EventSource
{
public:
    Topic();
    Topic(const Topic&) = delete;
    Topic& operator=(const Topic&) = delete;
    ~Topic() override;

    HRESULT AddListener(InterfaceTable* listener) override;
    HRESULT RemoveListener(InterfaceTable* listener) override;
    HRESULT AddWindow(HWND window) override;
    HRESULT RemoveWindow(HWND window) override;
    HRESULT PostToWindows(UINT message, WPARAM wParam, LPARAM lParam) override;
    HRESULT SendToWindows(UINT message, WPARAM wParam, LPARAM lParam) override;
    HRESULT AddKeyedListener(InterfaceTable* listener, uint32_t key) override;
    HRESULT RemoveKeyedListener(InterfaceTable* listener, uint32_t key) override;
    HRESULT AddKeyedWindow(HWND window, uint32_t key) override;
    HRESULT RemoveKeyedWindow(HWND window, uint32_t key) override;
    HRESULT PostToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) override;
    HRESULT SendToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) override;
    HRESULT BeginListeners(ListenerCursor* cursor) override;
    HRESULT NextListener(ListenerCursor* cursor, InterfaceTable** listener) override;
    HRESULT BeginKeyedListeners(ListenerCursor* cursor, uint32_t key) override;
    HRESULT NextKeyedListener(ListenerCursor* cursor, InterfaceTable** listener, uint32_t key) override;
    HRESULT Compact(void* entries) override;

    // Copies the subscriptions into target: listeners for all events, keyed listeners by
    // ascending key, windows, keyed windows by ascending key, each in subscription order. Takes
    // no lock of its own: the caller is the only one who can reach the Topic. Keeps its counts.
    HRESULT TransferTo(EventSource* target);

    // RemoveListener and RemoveKeyedListener without the release: the removed entry's count is
    // handed to the caller (null when no entry matched), who gives it back once it holds no lock.
    InterfaceTable* DetachListener(InterfaceTable* listener);
    InterfaceTable* DetachKeyedListener(InterfaceTable* listener, uint32_t key);
    // Whether no listener and no window is subscribed, for any key.
    bool IsEmpty();

    // Entries still kept, removed ones not yet erased included. For diagnostics.
    size_t ListenerEntryCount();
    size_t KeyedListenerEntryCount(uint32_t key);
    size_t WindowEntryCount();
    size_t KeyedWindowEntryCount(uint32_t key);

private:
    static HRESULT Append(ListenerList& list, InterfaceTable* listener);
    static InterfaceTable* MarkRemoved(ListenerList& list, InterfaceTable* listener);
    static void EraseDead(ListenerList& list);
    inline HRESULT Advance(ListenerList& list, Lockable& lock, ListenerCursor* cursor, InterfaceTable** out);
    ListenerList* KeyedList(uint32_t key);
    // The broadcasts of both deliveries; the slots above only name their delivery.
    HRESULT Broadcast(Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam);
    HRESULT KeyedBroadcast(Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam, uint32_t key);
    // Delivers to a copy of list, taken under lock, which the caller does not hold.
    HRESULT Deliver(WindowList& list, Lockable& lock, Delivery delivery, UINT message, WPARAM wParam,
                    LPARAM lParam);

    ListenerList listeners;  // guarded by listenersLock
    // Guarded by keyedListenersLock. Each list is made by the first subscription for its key and
    // lives as long as the Topic; an empty owner (left by a failed allocation) counts as absent.
    std::map<uint32_t, std::unique_ptr<ListenerList>> keyedListeners;
    WindowList windows;  // guarded by windowsLock
    // Guarded by keyedWindowsLock; lists live as keyedListeners' do.
    std::map<uint32_t, std::unique_ptr<WindowList>> keyedWindows;
    // Removals of window subscriptions so far: a broadcast that sees it change re-checks each
    // remaining window under the list's lock, since a window procedure it ran, or another thread,
    // may have unsubscribed it. Raised under windowsLock or keyedWindowsLock, read without them.
    // Relaxed: a removal on another thread that races a broadcast may miss it either way; the
    // removals that must be seen ran on the broadcasting thread itself.
    std::atomic<LONG> windowRemovals{0};

    Lockable listenersLock;       // guards listeners; taken inside keyedListenersLock by Compact
    Lockable windowsLock;         // guards windows; held alone
    Lockable keyedListenersLock;  // guards keyedListeners and its lists; taken before listenersLock
    Lockable keyedWindowsLock;    // guards keyedWindows and its lists; held alone
};

}  // namespace pagebridge
