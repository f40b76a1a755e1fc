// Subscription: one subscriber of an id's events, as data: a listener or a window, for every
// event or for one key's. The hub routes it to the EventSource of the id's provider, or, while
// the id has none, to the id's pending Topic; the operations here are the one place where its
// kind picks the EventSource slot.
//
// A value type; it holds no count of its subscriber.
#pragma once

#include <windows.h>

#include <cstdint>

#include "hub/foreign_ref.h"
#include "pagebridge/event_hub.h"
#include "pagebridge/topic.h"

namespace pagebridge::hub
{

class Subscription
{
public:
    static Subscription Listener(InterfaceTable* listener)
    {
        return Subscription(Kind::Listener, listener, 0);
    }
    static Subscription KeyedListener(InterfaceTable* listener, uint32_t key)
    {
        return Subscription(Kind::KeyedListener, listener, key);
    }
    static Subscription Window(HWND window) { return Subscription(Kind::Window, window, 0); }
    static Subscription KeyedWindow(HWND window, uint32_t key)
    {
        return Subscription(Kind::KeyedWindow, window, key);
    }

    const void* Subscriber() const { return subscriber; }

    HRESULT AddTo(EventSource& source) const;
    HRESULT RemoveFrom(EventSource& source) const;
    // Removes it from a pending Topic, which the hub owns. A listener's entry is detached with
    // its count, handed to released, so that the count goes once no lock is held.
    HRESULT RemoveFromPending(Topic& topic, ForeignRef<InterfaceTable>* released) const;

private:
    enum class Kind
    {
        Listener,
        KeyedListener,
        Window,
        KeyedWindow
    };

    Subscription(Kind kind, const void* subscriber, uint32_t key)
        : kind(kind), subscriber(subscriber), key(key)
    {}

    InterfaceTable* AsListener() const { return static_cast<InterfaceTable*>(const_cast<void*>(subscriber)); }
    HWND AsWindow() const { return static_cast<HWND>(const_cast<void*>(subscriber)); }

    Kind kind;
    const void* subscriber;
    uint32_t key;  // for the keyed kinds
};

}  // namespace pagebridge::hub
