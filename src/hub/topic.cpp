#include "hub/topic.h"

#include <algorithm>
#include <bit>
#include <new>
#include <type_traits>
#include <vector>

#include "pagebridge/ids.h"

namespace pagebridge::hub
{
namespace
{

using Position = std::list<ListenerEntry>::iterator;

// The cursor keeps the list's iterator itself in its position field.
static_assert(sizeof(Position) == sizeof(void*) && std::is_trivially_copyable_v<Position>,
              "a list iterator fits a cursor's position");

void StoreCursor(ListenerCursor* cursor, ListenerList& list, Position position)
{
    cursor->list = &list.entries;
    cursor->position = std::bit_cast<void*>(position);
}

Position CursorPosition(const ListenerCursor* cursor)
{
    return std::bit_cast<Position>(cursor->position);
}

void PublishLast(ListenerList& list)
{
    list.last.store(list.entries.empty() ? nullptr : &list.entries.back(), std::memory_order_release);
}

void ReleaseEntries(ListenerList& list)
{
    for (ListenerEntry& entry : list.entries)
    {
        entry.active = 0;
        InterfaceTable* const old = static_cast<InterfaceTable*>(
            InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&entry.listener), nullptr));
        if (old != nullptr)
        {
            old->Release();
        }
    }
    list.entries.clear();
    PublishLast(list);
}

bool IsSubscribed(const WindowList& list, HWND window)
{
    return std::find(list.begin(), list.end(), window) != list.end();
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
            delete list;
        }
    }
    for (auto& [key, list] : keyedWindows)
    {
        delete list;
    }
}

HRESULT Topic::Append(ListenerList& list, InterfaceTable* listener)
{
    try
    {
        list.entries.emplace_back(listener);
    }
    catch (const std::bad_alloc&)
    {
        return E_FAIL;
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
            entry.active = 0;
            return static_cast<InterfaceTable*>(
                InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&entry.listener), nullptr));
        }
    }
    return nullptr;
}

void Topic::EraseDead(ListenerList& list)
{
    if (list.busy != 0)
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

HRESULT Topic::RemoveListener(InterfaceTable* listener)
{
    if (listener == nullptr)
    {
        return E_FAIL;
    }
    InterfaceTable* removed = nullptr;
    {
        ScopedLock lock(listenersLock);
        removed = MarkRemoved(listeners, listener);
        if (removed != nullptr)
        {
            EraseDead(listeners);
        }
    }
    if (removed != nullptr)
    {
        removed->Release();
    }
    return S_OK;
}

// One step of an iteration of list, whose lock the caller may or may not hold.
[[gnu::always_inline]] inline HRESULT Topic::Advance(ListenerList& list, Lockable& lock,
                                                     ListenerCursor* cursor, InterfaceTable** out)
{
    Position position = CursorPosition(cursor);
    const Position end = list.entries.end();
    if (position == end)
    {
        cursor->list = nullptr;
        cursor->position = nullptr;
        if (InterlockedDecrement(&list.busy) == 0)
        {
            Compact(&list.entries);
        }
        return E_FAIL;
    }
    while (position != end)
    {
        const ListenerEntry& entry = *position;
        if (&entry == list.last.load(std::memory_order_acquire))
        {
            // An append may be writing this entry's link right now.
            ScopedLock guard(lock);
            ++position;
        }
        else
        {
            ++position;
        }
        InterfaceTable* const found = entry.active != 0 ? entry.listener : nullptr;
        if (found != nullptr)
        {
            cursor->position = std::bit_cast<void*>(position);
            *out = found;
            return S_OK;
        }
    }
    // Only removed entries were left: nothing written, the next call ends the iteration.
    cursor->position = std::bit_cast<void*>(position);
    return S_OK;
}

HRESULT Topic::BeginListeners(ListenerCursor* cursor)
{
    if (cursor == nullptr)
    {
        return E_FAIL;
    }
    ScopedLock lock(listenersLock);
    InterlockedIncrement(&listeners.busy);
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
    const auto found = keyedListeners.find(key);
    return found == keyedListeners.end() ? nullptr : found->second;
}

HRESULT Topic::AddKeyedListener(InterfaceTable* listener, uint32_t key)
{
    if (!IsLive(listener))
    {
        return E_FAIL;
    }
    ScopedLock lock(keyedListenersLock);
    try
    {
        ListenerList*& list = keyedListeners[key];
        if (list == nullptr)
        {
            list = new ListenerList;
        }
        return Append(*list, listener);
    }
    catch (const std::bad_alloc&)
    {
        return E_FAIL;
    }
}

HRESULT Topic::RemoveKeyedListener(InterfaceTable* listener, uint32_t key)
{
    if (listener == nullptr)
    {
        return E_FAIL;
    }
    InterfaceTable* removed = nullptr;
    {
        ScopedLock keyedLock(keyedListenersLock);
        ListenerList* const list = KeyedList(key);
        if (list == nullptr)
        {
            return S_OK;
        }
        removed = MarkRemoved(*list, listener);
        // A key that is never iterated would otherwise keep every removed entry for good.
        if (removed != nullptr)
        {
            ScopedLock lock(listenersLock);
            EraseDead(*list);
        }
    }
    if (removed != nullptr)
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
    InterlockedIncrement(&list->busy);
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
    if (window == nullptr || !IsWindow(window))
    {
        return E_FAIL;
    }
    ScopedLock lock(windowsLock);
    try
    {
        windows.push_back(window);
    }
    catch (const std::bad_alloc&)
    {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT Topic::RemoveWindow(HWND window)
{
    if (window == nullptr || !IsWindow(window))
    {
        return E_FAIL;
    }
    ScopedLock lock(windowsLock);
    windows.remove(window);
    InterlockedIncrement(&windowRemovals);
    return S_OK;
}

// The caller holds the list's lock. A sent message may run a window procedure on this thread
// that changes the list, so sending walks a copy, and once a handle has been removed meanwhile
// it delivers only to handles the list still holds.
HRESULT Topic::Deliver(const WindowList& list, bool send, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!send)
    {
        for (const HWND window : list)
        {
            if (window != nullptr && IsWindow(window))
            {
                PostMessageW(window, message, wParam, lParam);
            }
        }
        return S_OK;
    }
    std::vector<HWND> targets;
    try
    {
        targets.assign(list.begin(), list.end());
    }
    catch (const std::bad_alloc&)
    {
        return E_FAIL;
    }
    const LONG removals = windowRemovals;
    for (const HWND window : targets)
    {
        if (window == nullptr || !IsWindow(window))
        {
            continue;
        }
        if (windowRemovals != removals && !IsSubscribed(list, window))
        {
            continue;
        }
        SendMessageW(window, message, wParam, lParam);
    }
    return S_OK;
}

HRESULT Topic::PostToWindows(UINT message, WPARAM wParam, LPARAM lParam)
{
    ScopedLock lock(windowsLock);
    return Deliver(windows, false, message, wParam, lParam);
}

HRESULT Topic::SendToWindows(UINT message, WPARAM wParam, LPARAM lParam)
{
    ScopedLock lock(windowsLock);
    return Deliver(windows, true, message, wParam, lParam);
}

HRESULT Topic::AddKeyedWindow(HWND window, uint32_t key)
{
    if (window == nullptr || !IsWindow(window))
    {
        return E_FAIL;
    }
    ScopedLock lock(keyedWindowsLock);
    try
    {
        WindowList*& list = keyedWindows[key];
        if (list == nullptr)
        {
            list = new WindowList;
        }
        list->push_back(window);
    }
    catch (const std::bad_alloc&)
    {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT Topic::RemoveKeyedWindow(HWND window, uint32_t key)
{
    ScopedLock lock(keyedWindowsLock);
    const auto found = keyedWindows.find(key);
    if (found != keyedWindows.end() && found->second != nullptr)
    {
        found->second->remove(window);
        InterlockedIncrement(&windowRemovals);
    }
    return S_OK;
}

HRESULT Topic::PostToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key)
{
    ScopedLock lock(keyedWindowsLock);
    const auto found = keyedWindows.find(key);
    if (found == keyedWindows.end() || found->second == nullptr)
    {
        return E_FAIL;
    }
    return Deliver(*found->second, false, message, wParam, lParam);
}

HRESULT Topic::SendToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key)
{
    ScopedLock lock(keyedWindowsLock);
    const auto found = keyedWindows.find(key);
    if (found == keyedWindows.end() || found->second == nullptr)
    {
        return E_FAIL;
    }
    return Deliver(*found->second, true, message, wParam, lParam);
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
    for (const HWND window : windows)
    {
        if (window != nullptr)
        {
            target->AddWindow(window);
        }
    }
    for (const auto& [key, list] : keyedWindows)
    {
        if (list == nullptr)
        {
            continue;
        }
        for (const HWND window : *list)
        {
            if (window != nullptr)
            {
                target->AddKeyedWindow(window, key);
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

}  // namespace pagebridge::hub
