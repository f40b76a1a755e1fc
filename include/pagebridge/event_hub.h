// The process-wide event hub and the EventSource interface of event providers.
//
// Other modules reach the hub through AcquireEventHub and ReleaseEventHub (exports.h); once
// created it lives until the process ends. Any thread may call any operation. Listeners and
// providers are objects of the model passed by their query interface (InterfaceTable); any
// interface pointer of such an object converts to it. Delivery: the Post operations post with
// PostMessageW and return at once; the Send operations send with SendMessageW, so the window
// procedures have run when they return. Slots are the order of declaration.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pagebridge/object_model.h"

namespace pagebridge
{

// The position of a listener iteration: names the list and the entry. Opaque to callers.
struct ListenerCursor
{
    void* list;
    void* position;
};

// Keeps the subscribers of one event provider: listeners and windows, for all events or for a
// key. Listeners are only kept; the provider walks them with Begin/Next and calls them itself.
// Begin and Next follow one protocol: clear the out value, call Next until it returns E_FAIL and
// use the value only when Next wrote it; every begun iteration must run to its E_FAIL.
class EventSource : public virtual Interface
{
public:
    virtual HRESULT AddListener(InterfaceTable* listener) = 0;
    virtual HRESULT RemoveListener(InterfaceTable* listener) = 0;
    virtual HRESULT AddWindow(HWND window) = 0;
    virtual HRESULT RemoveWindow(HWND window) = 0;
    virtual HRESULT PostToWindows(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual HRESULT SendToWindows(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual HRESULT AddKeyedListener(InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT RemoveKeyedListener(InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT AddKeyedWindow(HWND window, uint32_t key) = 0;
    virtual HRESULT RemoveKeyedWindow(HWND window, uint32_t key) = 0;
    virtual HRESULT PostToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) = 0;
    virtual HRESULT SendToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) = 0;
    virtual HRESULT BeginListeners(ListenerCursor* cursor) = 0;
    // No count is added to the listener written to *listener.
    virtual HRESULT NextListener(ListenerCursor* cursor, InterfaceTable** listener) = 0;
    virtual HRESULT BeginKeyedListeners(ListenerCursor* cursor, uint32_t key) = 0;
    virtual HRESULT NextKeyedListener(ListenerCursor* cursor, InterfaceTable** listener, uint32_t key) = 0;
    // Erases the dead entries of a listener list; the list is named by a cursor's list field.
    virtual HRESULT Compact(void* entries) = 0;
};

// The hub: a service registry (for the process or for a 32-bit key), a subscription router and
// a window notifier, each keyed by an id. Its count is kept by AcquireEventHub/ReleaseEventHub.
class EventHub : public virtual SignedObject
{
public:
    virtual HRESULT QueryService(GUID id, void** out) = 0;
    virtual HRESULT QueryKeyedService(GUID id, void** out, uint32_t key) = 0;
    virtual HRESULT RegisterServiceAndAdopt(GUID id, InterfaceTable* object) = 0;
    virtual HRESULT RegisterService(GUID id, InterfaceTable* object) = 0;
    virtual HRESULT RegisterKeyedService(GUID id, InterfaceTable* object, uint32_t key) = 0;
    virtual HRESULT FindService(GUID id, InterfaceTable** out) = 0;
    virtual HRESULT ReplaceService(GUID id, InterfaceTable* provider) = 0;
    virtual HRESULT ReplaceKeyedService(GUID id, InterfaceTable* provider, uint32_t key) = 0;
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
    virtual HRESULT PostToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll) = 0;
    virtual HRESULT SendToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual HRESULT SendToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll) = 0;
    virtual HRESULT PostToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                        uint32_t key, BOOL alsoAll) = 0;
    virtual HRESULT SendToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                        uint32_t key, BOOL alsoAll) = 0;
};

}  // namespace pagebridge
