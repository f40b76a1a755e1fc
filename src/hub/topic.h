// Topic: the module's EventSource. Keeps listener and window subscriptions, for all events and
// per 32-bit key, lets a provider walk its listeners while they change, and broadcasts window
// messages itself.
//
// Lifetime: an object of the model. The hub owns its pending topics outright (count 0, deleted
// directly); a provider that embeds or derives from a Topic lets its own count decide.
// Destruction releases every listener still subscribed and sends no message.
//
// Threading: any thread may call any operation. Each lock guards its own lists (see the fields).
// Lock order: keyedListenersLock before listenersLock (a keyed iteration that ends compacts its
// list under both); no other lock of the Topic is held together with another. Callbacks run
// under these locks: listeners' Release, and window procedures of sent messages, which may call
// back into the Topic on the same thread.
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

#include "base/lock.h"
#include "pagebridge/event_hub.h"

namespace pagebridge::hub
{

struct ListenerEntry
{
    explicit ListenerEntry(InterfaceTable* subscribed) : listener(subscribed) {}
    ListenerEntry(const ListenerEntry&) = delete;
    ListenerEntry& operator=(const ListenerEntry&) = delete;

    bool IsDead() const { return active == 0 || listener == nullptr; }

    // One count, taken when the entry is made; emptied with an interlocked exchange on removal.
    InterfaceTable* volatile listener;
    volatile uint8_t active = 1;
};

struct ListenerList
{
    std::list<ListenerEntry> entries;
    // Iterations begun and not yet run to their end; changed only with interlocked operations.
    volatile LONG busy = 0;
    // The last entry (null when empty), stored after every change under the list's lock: the
    // link of this entry is the only one an append may still write.
    std::atomic<const ListenerEntry*> last{nullptr};
};

using WindowList = std::list<HWND>;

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

    // Entries still kept, removed ones not yet erased included. For diagnostics.
    size_t ListenerEntryCount();
    size_t KeyedListenerEntryCount(uint32_t key);

private:
    using Position = std::list<ListenerEntry>::iterator;

    static HRESULT Append(ListenerList& list, InterfaceTable* listener);
    static InterfaceTable* MarkRemoved(ListenerList& list, InterfaceTable* listener);
    static void EraseDead(ListenerList& list);
    inline HRESULT Advance(ListenerList& list, Lockable& lock, ListenerCursor* cursor, InterfaceTable** out);
    ListenerList* KeyedList(uint32_t key);
    HRESULT Deliver(const WindowList& list, bool send, UINT message, WPARAM wParam, LPARAM lParam);

    ListenerList listeners;
    std::map<uint32_t, ListenerList*> keyedListeners;  // lists owned; each lives as long as the Topic
    WindowList windows;
    std::map<uint32_t, WindowList*> keyedWindows;  // lists owned; each lives as long as the Topic
    // Removals of window handles so far: a sent broadcast that sees it change re-checks each
    // remaining handle, since a window procedure may have unsubscribed it on this thread.
    // Changed under windowsLock or keyedWindowsLock, read by the broadcast under the same lock.
    volatile LONG windowRemovals = 0;

    Lockable listenersLock;       // guards listeners; taken inside keyedListenersLock by Compact
    Lockable windowsLock;         // guards windows; held alone
    Lockable keyedListenersLock;  // guards keyedListeners and its lists; taken before listenersLock
    Lockable keyedWindowsLock;    // guards keyedWindows and its lists; held alone
};

}  // namespace pagebridge::hub
