// Topic, the SDK's EventSource helper. This source is part of the SDK: pagebridge.dll compiles it
// for its pending topics, and a provider module compiles it with its own compiler and standard
// library (the pagebridge::topic target), so it uses C++17 and the SDK's headers only, and
// compiles with exceptions on or off.
#include "pagebridge/topic.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "pagebridge/ids.h"

// The step of an iteration sits on a provider's hottest path; the compilers that would otherwise
// call it out of line are told to inline it.
#if defined(__clang__) || defined(__GNUC__)
#define PAGEBRIDGE_TOPIC_INLINE [[gnu::always_inline]] inline
#define PAGEBRIDGE_TOPIC_NOINLINE [[gnu::noinline]]
#else
#define PAGEBRIDGE_TOPIC_INLINE __forceinline
#define PAGEBRIDGE_TOPIC_NOINLINE __declspec(noinline)
#endif

namespace pagebridge
{
namespace
{

// Returns body(), or fallback when it throws (a container's allocation failing). Without
// exceptions the allocator ends the process instead, and there is nothing to catch.
template <class Result, class Body>
Result Attempt(Result fallback, Body&& body) noexcept
{
#if PAGEBRIDGE_EXCEPTIONS
    try
    {
        return std::forward<Body>(body)();
    }
    catch (...)
    {
        return fallback;
    }
#else
    static_cast<void>(fallback);
    return std::forward<Body>(body)();
#endif
}

using Position = std::list<ListenerEntry>::iterator;

// The cursor keeps the list's iterator itself in its position field.
static_assert(sizeof(Position) == sizeof(void*) && std::is_trivially_copyable_v<Position>,
              "a list iterator fits a cursor's position");

// A position and its bits, both ways; std::bit_cast is C++20, and the SDK's sources compile at
// C++17.
void* PositionBits(Position position)
{
    void* bits = nullptr;
    std::memcpy(&bits, &position, sizeof(bits));
    return bits;
}

Position BitsPosition(void* bits)
{
    // Trivially copyable (asserted above), so its bytes may be copied in; through void*, since
    // GCC warns of any memcpy into a class with a constructor of its own.
    Position position;
    std::memcpy(static_cast<void*>(&position), &bits, sizeof(position));
    return position;
}

void StoreCursor(ListenerCursor* cursor, ListenerList& list, Position position)
{
    cursor->list = &list.entries;
    cursor->position = PositionBits(position);
}

Position CursorPosition(const ListenerCursor* cursor)
{
    return BitsPosition(cursor->position);
}

// Out of line, so that the steps that need no lock carry no unwinding state for the guard; the
// position goes in and out as a plain pointer, which needs no stack slot (and no stack check).
PAGEBRIDGE_TOPIC_NOINLINE void* StepUnderLock(Lockable& lock, void* position)
{
    ScopedLock guard(lock);
    return PositionBits(std::next(BitsPosition(position)));
}

void PublishLast(ListenerList& list)
{
    list.last.store(list.entries.empty() ? nullptr : &list.entries.back(), std::memory_order_release);
}

// Marks entry removed and hands back the count it held, or null when it held none.
InterfaceTable* TakeListener(ListenerEntry& entry)
{
    entry.active.store(0, std::memory_order_release);
    return static_cast<InterfaceTable*>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&entry.listener), nullptr));
}

void ReleaseEntries(ListenerList& list)
{
    for (ListenerEntry& entry : list.entries)
    {
        if (InterfaceTable* const old = TakeListener(entry))
        {
            old->Release();
        }
    }
    list.entries.clear();
    PublishLast(list);
}

// The list kept for key, or null: a key never subscribed and an empty owner are alike.
template <class List>
List* ExistingList(const std::map<uint32_t, std::unique_ptr<List>>& lists, uint32_t key)
{
    const auto found = lists.find(key);
    return found == lists.end() ? nullptr : found->second.get();
}

// The list for key, made empty when there is none; null when either allocation fails, which may
// leave an empty owner behind.
template <class List>
List* ListFor(std::map<uint32_t, std::unique_ptr<List>>& lists, uint32_t key)
{
    return Attempt<List*>(nullptr, [&] {
        std::unique_ptr<List>& list = lists[key];
        if (list == nullptr)
        {
            list = std::make_unique<List>();
        }
        return list.get();
    });
}

// The subscription as it would be made for window now; threadId 0 when the handle names no window.
WindowEntry EntryFor(HWND window)
{
    WindowEntry entry = {window, 0, 0};
    if (window != nullptr)
    {
        entry.threadId = GetWindowThreadProcessId(window, &entry.processId);
    }
    return entry;
}

bool SameSubscription(const WindowEntry& left, const WindowEntry& right)
{
    return left.window == right.window && left.threadId == right.threadId &&
           left.processId == right.processId;
}

// Whether the window an entry subscribed still exists: a handle value that came back for a window
// of another thread or process is not it.
bool IsGone(const WindowEntry& entry)
{
    const WindowEntry now = EntryFor(entry.window);
    return now.threadId == 0 || !SameSubscription(now, entry);
}

bool IsSubscribed(const WindowList& list, const WindowEntry& target)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const WindowEntry& entry) { return SameSubscription(entry, target); });
}

}  // namespace

Topic::Topic()
{
    RegisterInterface(EventSourceId, static_cast<EventSource*>(this));
}

Topic::~Topic()
{
    ReleaseEntries(listeners);
    for (auto& [key, list] : keyedListeners)
    {
        if (list != nullptr)
        {
            ReleaseEntries(*list);
        }
    }
}

HRESULT Topic::Append(ListenerList& list, InterfaceTable* listener)
{
    const HRESULT appended = Attempt(E_FAIL, [&] {
        list.entries.emplace_back(listener);
        return S_OK;
    });
    if (FAILED(appended))
    {
        return appended;
    }
    // Counted before the entry is published to iterations that walk without the lock.
    listener->AddRef();
    PublishLast(list);
    return S_OK;
}

// Marks the first entry of listener dead and hands back its count for the caller to release
// once the list is consistent again: the release may re-enter the Topic on this thread.
InterfaceTable* Topic::MarkRemoved(ListenerList& list, InterfaceTable* listener)
{
    for (ListenerEntry& entry : list.entries)
    {
        // Dead entries hold null, so they never match.
        if (entry.listener == listener)
        {
            return TakeListener(entry);
        }
    }
    return nullptr;
}

void Topic::EraseDead(ListenerList& list)
{
    if (list.busy.load(std::memory_order_acquire) != 0)
    {
        return;
    }
    list.entries.remove_if([](const ListenerEntry& entry) { return entry.IsDead(); });
    PublishLast(list);
}

HRESULT Topic::AddListener(InterfaceTable* listener)
{
    if (!IsLive(listener))
    {
        return E_FAIL;
    }
    ScopedLock lock(listenersLock);
    return Append(listeners, listener);
}

InterfaceTable* Topic::DetachListener(InterfaceTable* listener)
{
    if (listener == nullptr)
    {
        return nullptr;
    }
    ScopedLock lock(listenersLock);
    InterfaceTable* const removed = MarkRemoved(listeners, listener);
    if (removed != nullptr)
    {
        EraseDead(listeners);
    }
    return removed;
}

HRESULT Topic::RemoveListener(InterfaceTable* listener)
{
    if (listener == nullptr)
    {
        return E_FAIL;
    }
    if (InterfaceTable* const removed = DetachListener(listener))
    {
        removed->Release();
    }
    return S_OK;
}

namespace
{

// Every step but the common one: the end of the iteration, the last entry (whose link an append
// may be writing) and removed entries. Out of line, so that the common step saves no registers
// and sets up no frame for them.
PAGEBRIDGE_TOPIC_NOINLINE HRESULT StepSlowly(Topic& topic, ListenerList& list, Lockable& lock,
                                             ListenerCursor* cursor, InterfaceTable** out)
{
    Position position = CursorPosition(cursor);
    const Position end = list.entries.end();
    if (position == end)
    {
        cursor->list = nullptr;
        cursor->position = nullptr;
        if (list.busy.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            topic.Compact(&list.entries);
        }
        return E_FAIL;
    }
    while (position != end)
    {
        const ListenerEntry& entry = *position;
        if (&entry == list.last.load(std::memory_order_acquire))
        {
            // An append may be writing this entry's link right now.
            position = BitsPosition(StepUnderLock(lock, PositionBits(position)));
        }
        else
        {
            ++position;
        }
        InterfaceTable* const found =
            entry.active.load(std::memory_order_acquire) != 0 ? entry.listener : nullptr;
        if (found != nullptr)
        {
            cursor->position = PositionBits(position);
            *out = found;
            return S_OK;
        }
    }
    // Only removed entries were left: nothing written, the next call ends the iteration.
    cursor->position = PositionBits(position);
    return S_OK;
}

}  // namespace

// One step of an iteration of list, whose lock the caller may or may not hold. The common step,
// a subscribed entry that is not the last, reads its link without the lock.
PAGEBRIDGE_TOPIC_INLINE HRESULT Topic::Advance(ListenerList& list, Lockable& lock, ListenerCursor* cursor,
                                               InterfaceTable** out)
{
    const Position position = CursorPosition(cursor);
    if (position != list.entries.end())
    {
        const ListenerEntry& entry = *position;
        if (&entry != list.last.load(std::memory_order_acquire) &&
            entry.active.load(std::memory_order_acquire) != 0)
        {
            InterfaceTable* const found = entry.listener;
            if (found != nullptr)
            {
                cursor->position = PositionBits(std::next(position));
                *out = found;
                return S_OK;
            }
        }
    }
    return StepSlowly(*this, list, lock, cursor, out);
}

HRESULT Topic::BeginListeners(ListenerCursor* cursor)
{
    if (cursor == nullptr)
    {
        return E_FAIL;
    }
    ScopedLock lock(listenersLock);
    listeners.busy.fetch_add(1, std::memory_order_acq_rel);
    StoreCursor(cursor, listeners, listeners.entries.begin());
    return S_OK;
}

HRESULT Topic::NextListener(ListenerCursor* cursor, InterfaceTable** listener)
{
    // A spent cursor names no list: it cannot end its iteration a second time.
    if (cursor == nullptr || listener == nullptr || cursor->list != &listeners.entries)
    {
        return E_FAIL;
    }
    return Advance(listeners, listenersLock, cursor, listener);
}

HRESULT Topic::Compact(void* entries)
{
    if (entries == &listeners.entries)
    {
        ScopedLock lock(listenersLock);
        EraseDead(listeners);
        return S_OK;
    }
    ScopedLock keyedLock(keyedListenersLock);
    for (auto& [key, list] : keyedListeners)
    {
        if (list != nullptr && &list->entries == entries)
        {
            ScopedLock lock(listenersLock);
            EraseDead(*list);
            return S_OK;
        }
    }
    return E_FAIL;
}

ListenerList* Topic::KeyedList(uint32_t key)
{
    return ExistingList(keyedListeners, key);
}

HRESULT Topic::AddKeyedListener(InterfaceTable* listener, uint32_t key)
{
    if (!IsLive(listener))
    {
        return E_FAIL;
    }
    ScopedLock lock(keyedListenersLock);
    ListenerList* const list = ListFor(keyedListeners, key);
    return list == nullptr ? E_FAIL : Append(*list, listener);
}

InterfaceTable* Topic::DetachKeyedListener(InterfaceTable* listener, uint32_t key)
{
    if (listener == nullptr)
    {
        return nullptr;
    }
    ScopedLock keyedLock(keyedListenersLock);
    ListenerList* const list = KeyedList(key);
    if (list == nullptr)
    {
        return nullptr;
    }
    InterfaceTable* const removed = MarkRemoved(*list, listener);
    // A key that is never iterated would otherwise keep every removed entry for good.
    if (removed != nullptr)
    {
        ScopedLock lock(listenersLock);
        EraseDead(*list);
    }
    return removed;
}

HRESULT Topic::RemoveKeyedListener(InterfaceTable* listener, uint32_t key)
{
    if (listener == nullptr)
    {
        return E_FAIL;
    }
    if (InterfaceTable* const removed = DetachKeyedListener(listener, key))
    {
        removed->Release();
    }
    return S_OK;
}

HRESULT Topic::BeginKeyedListeners(ListenerCursor* cursor, uint32_t key)
{
    if (cursor == nullptr)
    {
        return E_FAIL;
    }
    ScopedLock lock(keyedListenersLock);
    ListenerList* const list = KeyedList(key);
    if (list == nullptr)
    {
        return E_FAIL;
    }
    list->busy.fetch_add(1, std::memory_order_acq_rel);
    StoreCursor(cursor, *list, list->entries.begin());
    return S_OK;
}

HRESULT Topic::NextKeyedListener(ListenerCursor* cursor, InterfaceTable** listener, uint32_t key)
{
    if (cursor == nullptr || listener == nullptr)
    {
        return E_FAIL;
    }
    ScopedLock lock(keyedListenersLock);
    ListenerList* const list = KeyedList(key);
    if (list == nullptr || cursor->list != &list->entries)
    {
        return E_FAIL;
    }
    return Advance(*list, keyedListenersLock, cursor, listener);
}

HRESULT Topic::AddWindow(HWND window)
{
    const WindowEntry entry = EntryFor(window);
    if (entry.threadId == 0)
    {
        return E_FAIL;
    }
    ScopedLock lock(windowsLock);
    return Attempt(E_FAIL, [&] {
        windows.push_back(entry);
        return S_OK;
    });
}

// A handle that no longer names a window is still removed where it was subscribed: its window
// went without unsubscribing.
HRESULT Topic::RemoveWindow(HWND window)
{
    if (window == nullptr)
    {
        return E_FAIL;
    }
    const bool exists = IsWindow(window) != FALSE;
    ScopedLock lock(windowsLock);
    const size_t before = windows.size();
    windows.remove_if([window](const WindowEntry& entry) { return entry.window == window; });
    if (!exists && windows.size() == before)
    {
        return E_FAIL;
    }
    windowRemovals.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
}

HRESULT Topic::AddKeyedWindow(HWND window, uint32_t key)
{
    const WindowEntry entry = EntryFor(window);
    if (entry.threadId == 0)
    {
        return E_FAIL;
    }
    ScopedLock lock(keyedWindowsLock);
    WindowList* const list = ListFor(keyedWindows, key);
    if (list == nullptr)
    {
        return E_FAIL;
    }
    return Attempt(E_FAIL, [&] {
        list->push_back(entry);
        return S_OK;
    });
}

HRESULT Topic::RemoveKeyedWindow(HWND window, uint32_t key)
{
    ScopedLock lock(keyedWindowsLock);
    if (WindowList* const list = ExistingList(keyedWindows, key))
    {
        list->remove_if([window](const WindowEntry& entry) { return entry.window == window; });
        windowRemovals.fetch_add(1, std::memory_order_relaxed);
    }
    return S_OK;
}

// Posts and sends with no lock held: a window procedure, run here for a sent message or on its
// own thread, may call back into the Topic or the hub. Once a subscription has been removed
// meanwhile, each remaining target is delivered to only if the list still holds it. Subscriptions
// whose windows are gone are dropped afterwards.
HRESULT Topic::Deliver(WindowList& list, Lockable& lock, Delivery delivery, UINT message, WPARAM wParam,
                       LPARAM lParam)
{
    std::vector<WindowEntry> targets;
    LONG removals = 0;
    {
        ScopedLock guard(lock);
        const HRESULT copied = Attempt(E_FAIL, [&] {
            targets.assign(list.begin(), list.end());
            return S_OK;
        });
        if (FAILED(copied))
        {
            return copied;
        }
        removals = windowRemovals.load(std::memory_order_relaxed);
    }
    bool anyGone = false;
    for (const WindowEntry& target : targets)
    {
        if (IsGone(target))
        {
            anyGone = true;
            continue;
        }
        if (windowRemovals.load(std::memory_order_relaxed) != removals)
        {
            ScopedLock guard(lock);
            if (!IsSubscribed(list, target))
            {
                continue;
            }
        }
        if (delivery == Delivery::Post)
        {
            PostMessageW(target.window, message, wParam, lParam);
        }
        else
        {
            SendMessageW(target.window, message, wParam, lParam);
        }
    }
    if (anyGone)
    {
        ScopedLock guard(lock);
        list.remove_if(IsGone);
        windowRemovals.fetch_add(1, std::memory_order_relaxed);
    }
    return S_OK;
}

HRESULT Topic::Broadcast(Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Deliver(windows, windowsLock, delivery, message, wParam, lParam);
}

// A key's list, once made, lives as long as the Topic, so it may be walked after its lock goes.
HRESULT Topic::KeyedBroadcast(Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam, uint32_t key)
{
    WindowList* list = nullptr;
    {
        ScopedLock lock(keyedWindowsLock);
        list = ExistingList(keyedWindows, key);
    }
    return list == nullptr ? E_FAIL : Deliver(*list, keyedWindowsLock, delivery, message, wParam, lParam);
}

HRESULT Topic::PostToWindows(UINT message, WPARAM wParam, LPARAM lParam)
{
    return Broadcast(Delivery::Post, message, wParam, lParam);
}

HRESULT Topic::SendToWindows(UINT message, WPARAM wParam, LPARAM lParam)
{
    return Broadcast(Delivery::Send, message, wParam, lParam);
}

HRESULT Topic::PostToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key)
{
    return KeyedBroadcast(Delivery::Post, message, wParam, lParam, key);
}

HRESULT Topic::SendToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key)
{
    return KeyedBroadcast(Delivery::Send, message, wParam, lParam, key);
}

HRESULT Topic::TransferTo(EventSource* target)
{
    if (!IsLive(target))
    {
        return E_FAIL;
    }
    for (const ListenerEntry& entry : listeners.entries)
    {
        if (!entry.IsDead())
        {
            target->AddListener(entry.listener);
        }
    }
    for (const auto& [key, list] : keyedListeners)
    {
        if (list == nullptr)
        {
            continue;
        }
        for (const ListenerEntry& entry : list->entries)
        {
            if (!entry.IsDead())
            {
                target->AddKeyedListener(entry.listener, key);
            }
        }
    }
    // A window that went is not handed on: the target could only judge its handle, which may now
    // name a stranger's window.
    for (const WindowEntry& entry : windows)
    {
        if (!IsGone(entry))
        {
            target->AddWindow(entry.window);
        }
    }
    for (const auto& [key, list] : keyedWindows)
    {
        if (list == nullptr)
        {
            continue;
        }
        for (const WindowEntry& entry : *list)
        {
            if (!IsGone(entry))
            {
                target->AddKeyedWindow(entry.window, key);
            }
        }
    }
    return S_OK;
}

size_t Topic::ListenerEntryCount()
{
    ScopedLock lock(listenersLock);
    return listeners.entries.size();
}

size_t Topic::KeyedListenerEntryCount(uint32_t key)
{
    ScopedLock lock(keyedListenersLock);
    const ListenerList* const list = KeyedList(key);
    return list == nullptr ? 0 : list->entries.size();
}

bool Topic::IsEmpty()
{
    const auto hasLive = [](const ListenerList& list) {
        return std::any_of(list.entries.begin(), list.entries.end(),
                           [](const ListenerEntry& entry) { return !entry.IsDead(); });
    };
    {
        ScopedLock lock(listenersLock);
        if (hasLive(listeners))
        {
            return false;
        }
    }
    {
        ScopedLock lock(keyedListenersLock);
        for (const auto& [key, list] : keyedListeners)
        {
            if (list != nullptr && hasLive(*list))
            {
                return false;
            }
        }
    }
    {
        ScopedLock lock(windowsLock);
        if (!windows.empty())
        {
            return false;
        }
    }
    ScopedLock lock(keyedWindowsLock);
    return std::all_of(keyedWindows.begin(), keyedWindows.end(),
                       [](const auto& keyed) { return keyed.second == nullptr || keyed.second->empty(); });
}

size_t Topic::WindowEntryCount()
{
    ScopedLock lock(windowsLock);
    return windows.size();
}

size_t Topic::KeyedWindowEntryCount(uint32_t key)
{
    ScopedLock lock(keyedWindowsLock);
    const WindowList* const list = ExistingList(keyedWindows, key);
    return list == nullptr ? 0 : list->size();
}

}  // namespace pagebridge
