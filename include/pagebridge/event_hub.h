// The process-wide event hub and the EventSource interface of event providers.
//
// Other modules reach the hub through AcquireEventHub and ReleaseEventHub (exports.h); once
// created it lives while pagebridge.dll stays loaded. Any thread may call any operation. Listeners and
// providers are objects of the model passed by their query interface (InterfaceTable); any
// interface pointer of such an object converts to it. Slots are the order of declaration.
//
// Delivery (the enum below): every operation named Post... posts with PostMessageW and returns at
// once; every operation named Send... sends with SendMessageW, so the window procedures have run
// when it returns. The hub holds none of its locks while it posts, sends or calls a provider, so
// any thread, a thread that owns subscribed windows included, may call the hub at any time, and
// window procedures may call it back. A subscription is made for the window that has the handle
// then: once that window is destroyed the subscription receives nothing, even when the handle
// value comes back for another window of another thread, and the first broadcast that meets it
// drops it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pagebridge/object_model.h"
#include "pagebridge/platform.h"

namespace pagebridge
{

// The position of one listener iteration, held by the caller between calls and opaque to it.
// While the iteration runs, list names the list being walked (the value Compact takes); once
// the iteration has returned its E_FAIL, list is null and the cursor is spent.
struct ListenerCursor
{
    void* list;
    void* position;
};
static_assert(sizeof(ListenerCursor) == 8, "a cursor is 8 bytes on x86");

// Keeps the subscribers of one event provider: listeners and windows, for all events or for a
// key. Listeners are only kept; the provider walks them with Begin/Next and calls them itself.
//
// Iteration protocol: clear the out value, call Next until it returns E_FAIL and use the value
// only when Next wrote it (Next may return S_OK without writing when only removed entries were
// left). Every begun iteration must run to its E_FAIL: removed entries are erased only when no
// iteration of their list is running. The listener written carries no count; it stays valid
// only while it stays subscribed.
//
// Slots 4, 10: post. Slots 5, 11: send.
class EventSource : public virtual Interface
{
public:
    virtual HRESULT AddListener(InterfaceTable* listener) = 0;
    // Removes the first entry of the listener; S_OK also when it had none.
    virtual HRESULT RemoveListener(InterfaceTable* listener) = 0;
    // E_FAIL for a handle IsWindow refuses.
    virtual HRESULT AddWindow(HWND window) = 0;
    // Removes every occurrence; E_FAIL for a handle IsWindow refuses that is not subscribed.
    virtual HRESULT RemoveWindow(HWND window) = 0;
    virtual HRESULT PostToWindows(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual HRESULT SendToWindows(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual HRESULT AddKeyedListener(InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT RemoveKeyedListener(InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT AddKeyedWindow(HWND window, uint32_t key) = 0;
    // Removes every occurrence, also of handles of windows that no longer exist; always S_OK.
    virtual HRESULT RemoveKeyedWindow(HWND window, uint32_t key) = 0;
    // E_FAIL for a key that never had a window.
    virtual HRESULT PostToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) = 0;
    virtual HRESULT SendToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) = 0;
    virtual HRESULT BeginListeners(ListenerCursor* cursor) = 0;
    virtual HRESULT NextListener(ListenerCursor* cursor, InterfaceTable** listener) = 0;
    // E_FAIL for a key that never had a listener.
    virtual HRESULT BeginKeyedListeners(ListenerCursor* cursor, uint32_t key) = 0;
    virtual HRESULT NextKeyedListener(ListenerCursor* cursor, InterfaceTable** listener, uint32_t key) = 0;
    // Erases the removed entries of the list a running cursor names (its list field). Erases
    // nothing while any iteration of that list runs; E_FAIL for a list of another source.
    virtual HRESULT Compact(void* entries) = 0;
};

// How a broadcast reaches its windows, the one spelling of the choice between the two groups of
// slots: Post queues the message (PostMessageW) and returns at once; Send calls each window
// procedure (SendMessageW), which has run when the broadcast returns. A fixed 32-bit type, so it
// may cross between modules by value.
enum class Delivery : uint32_t
{
    Post,
    Send
};

// The broadcast of source's windows by delivery: the one place where a delivery picks between
// the posting and the sending slot of an EventSource.
inline HRESULT BroadcastToWindows(EventSource& source, Delivery delivery, UINT message, WPARAM wParam,
                                  LPARAM lParam)
{
    return delivery == Delivery::Send ? source.SendToWindows(message, wParam, lParam)
                                      : source.PostToWindows(message, wParam, lParam);
}

inline HRESULT BroadcastToKeyedWindows(EventSource& source, Delivery delivery, UINT message, WPARAM wParam,
                                       LPARAM lParam, uint32_t key)
{
    return delivery == Delivery::Send ? source.SendToKeyedWindows(message, wParam, lParam, key)
                                      : source.PostToKeyedWindows(message, wParam, lParam, key);
}

// The hub: a service registry (for the process or for a 32-bit key), a subscription router and
// a window notifier, each keyed by an id. Its count is kept by AcquireEventHub/ReleaseEventHub.
// Subscriptions for an id without a provider wait in the hub until RegisterServiceAndAdopt
// hands them to the provider's EventSource.
//
// Slots 18, 19, 22: post. Slots 20, 21, 23: send.
class EventHub : public virtual SignedObject
{
public:
    // The provider's answer to QueryInterface(id), with its count.
    virtual HRESULT QueryService(GUID id, void** out) = 0;
    virtual HRESULT QueryKeyedService(GUID id, void** out, uint32_t key) = 0;
    // Registers as RegisterService does and returns its result; either way, the subscriptions
    // waiting for id move to the object's EventSource, or are dropped when it has none.
    virtual HRESULT RegisterServiceAndAdopt(GUID id, InterfaceTable* object) = 0;
    // E_FAIL when the object refuses QueryInterface(id) or id already has a provider.
    virtual HRESULT RegisterService(GUID id, InterfaceTable* object) = 0;
    virtual HRESULT RegisterKeyedService(GUID id, InterfaceTable* object, uint32_t key) = 0;
    // As QueryService.
    virtual HRESULT FindService(GUID id, void** out) = 0;
    // Unregisters, then registers: on failure id is left without a provider.
    virtual HRESULT ReplaceService(GUID id, InterfaceTable* provider) = 0;
    virtual HRESULT ReplaceKeyedService(GUID id, InterfaceTable* provider, uint32_t key) = 0;
    // Also drops the subscriptions waiting for id. Always S_OK.
    virtual HRESULT UnregisterService(GUID id) = 0;
    virtual HRESULT UnregisterKeyedService(GUID id, uint32_t key) = 0;
    virtual HRESULT AddListener(GUID id, InterfaceTable* listener) = 0;
    virtual HRESULT AddKeyedListener(GUID id, InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT RemoveListener(GUID id, InterfaceTable* listener) = 0;
    virtual HRESULT RemoveKeyedListener(GUID id, InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT AddWindow(GUID id, HWND window) = 0;
    virtual HRESULT AddKeyedWindow(GUID id, HWND window, uint32_t key) = 0;
    virtual HRESULT RemoveWindow(GUID id, HWND window) = 0;
    virtual HRESULT RemoveKeyedWindow(GUID id, HWND window, uint32_t key) = 0;
    virtual HRESULT PostToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Delivers with wParam = key to the key's windows, then, when alsoAll is nonzero, to the
    // windows subscribed for all events.
    virtual HRESULT PostToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll) = 0;
    virtual HRESULT SendToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual HRESULT SendToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll) = 0;
    // Through the object's own EventSource, without the hub's tables or locks. A key other than
    // kNoKey delivers to the key's windows first and replaces wParam by the key.
    virtual HRESULT PostToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                        uint32_t key, BOOL alsoAll) = 0;
    virtual HRESULT SendToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                        uint32_t key, BOOL alsoAll) = 0;

    // The key of the object-directed notifications that means "no key".
    static constexpr uint32_t kNoKey = 0xFFFFFFFF;
};

}  // namespace pagebridge
