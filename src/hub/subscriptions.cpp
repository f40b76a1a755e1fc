// Subscription routing and window notification: each subscription goes to the EventSource of
// the provider registered for its id, or waits in a pending Topic until one is adopted.
#include <new>

#include "hub/event_hub.h"
#include "hub/topic.h"
#include "pagebridge/interface_ptr.h"

namespace pagebridge::hub
{

template <class Operation>
HRESULT EventHub::RouteAdd(GUID id, const void* subscriber, Operation operation)
{
    if (subscriber == nullptr)
    {
        return E_FAIL;
    }
    ScopedLock lock(providersLock);
    if (InterfaceTable* const provider = RegisteredProvider(id))
    {
        InterfacePtr<EventSource> source;
        *source.Put() = QueryEventSource(provider);
        return source ? operation(source.Get()) : E_FAIL;
    }
    ScopedLock topics(topicsLock);
    const InterfaceId name(id);
    const auto found = pendingTopics.find(name);
    if (found != pendingTopics.end())
    {
        return operation(found->second);
    }
    Topic* const topic = new (std::nothrow) Topic;
    if (topic == nullptr)
    {
        return E_FAIL;
    }
    try
    {
        pendingTopics.emplace(name, topic);
    }
    catch (const std::bad_alloc&)
    {
        delete topic;
        return E_FAIL;
    }
    return operation(topic);
}

template <class Operation>
HRESULT EventHub::RouteRemove(GUID id, const void* subscriber, Operation operation)
{
    if (subscriber == nullptr)
    {
        return E_FAIL;
    }
    ScopedLock lock(providersLock);
    if (InterfaceTable* const provider = RegisteredProvider(id))
    {
        InterfacePtr<EventSource> source;
        *source.Put() = QueryEventSource(provider);
        // A provider without an EventSource holds no subscriptions: nothing to remove.
        return source ? operation(source.Get()) : S_OK;
    }
    ScopedLock topics(topicsLock);
    const auto found = pendingTopics.find(InterfaceId(id));
    return found == pendingTopics.end() ? E_FAIL : operation(found->second);
}

HRESULT EventHub::AddListener(GUID id, InterfaceTable* listener)
{
    try
    {
        return RouteAdd(id, listener, [&](EventSource* source) { return source->AddListener(listener); });
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::AddKeyedListener(GUID id, InterfaceTable* listener, uint32_t key)
{
    try
    {
        return RouteAdd(id, listener,
                        [&](EventSource* source) { return source->AddKeyedListener(listener, key); });
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::RemoveListener(GUID id, InterfaceTable* listener)
{
    try
    {
        return RouteRemove(id, listener,
                           [&](EventSource* source) { return source->RemoveListener(listener); });
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::RemoveKeyedListener(GUID id, InterfaceTable* listener, uint32_t key)
{
    try
    {
        return RouteRemove(id, listener,
                           [&](EventSource* source) { return source->RemoveKeyedListener(listener, key); });
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::AddWindow(GUID id, HWND window)
{
    try
    {
        return RouteAdd(id, window, [&](EventSource* source) { return source->AddWindow(window); });
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::AddKeyedWindow(GUID id, HWND window, uint32_t key)
{
    try
    {
        return RouteAdd(id, window, [&](EventSource* source) { return source->AddKeyedWindow(window, key); });
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::RemoveWindow(GUID id, HWND window)
{
    try
    {
        return RouteRemove(id, window, [&](EventSource* source) { return source->RemoveWindow(window); });
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::RemoveKeyedWindow(GUID id, HWND window, uint32_t key)
{
    try
    {
        return RouteRemove(id, window,
                           [&](EventSource* source) { return source->RemoveKeyedWindow(window, key); });
    }
    catch (...)
    {
        return E_FAIL;
    }
}

// The whole operation holds providersLock, so no other thread can subscribe to or unsubscribe
// from the new provider while the pending subscriptions are still on their way to it.
HRESULT EventHub::RegisterServiceAndAdopt(GUID id, InterfaceTable* object)
{
    try
    {
        ScopedLock lock(providersLock);
        // Adoption follows even a refused registration: the pending subscriptions could reach
        // no other provider.
        const HRESULT registered = AddProvider(object, id);
        ScopedLock topics(topicsLock);
        const auto found = pendingTopics.find(InterfaceId(id));
        if (found == pendingTopics.end())
        {
            return registered;
        }
        Topic* const topic = found->second;
        InterfacePtr<EventSource> source;
        *source.Put() = QueryEventSource(object);
        if (source)
        {
            topic->TransferTo(source.Get());
        }
        source.Reset();
        pendingTopics.erase(found);
        // The receiving EventSource took its own counts; the Topic gives back its own.
        delete topic;
        return registered;
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::Broadcast(GUID id, Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam)
{
    ScopedLock lock(providersLock);
    InterfacePtr<EventSource> source;
    *source.Put() = QueryEventSource(RegisteredProvider(id));
    if (!source)
    {
        return E_FAIL;
    }
    return delivery == Delivery::Post ? source->PostToWindows(message, wParam, lParam)
                                      : source->SendToWindows(message, wParam, lParam);
}

HRESULT EventHub::KeyedBroadcast(GUID id, Delivery delivery, UINT message, LPARAM lParam, uint32_t key,
                                 BOOL alsoAll)
{
    ScopedLock lock(providersLock);
    InterfacePtr<EventSource> source;
    *source.Put() = QueryEventSource(RegisteredProvider(id));
    if (!source)
    {
        return E_FAIL;
    }
    const WPARAM wParam = key;
    if (delivery == Delivery::Post)
    {
        source->PostToKeyedWindows(message, wParam, lParam, key);
        if (alsoAll)
        {
            source->PostToWindows(message, wParam, lParam);
        }
    }
    else
    {
        source->SendToKeyedWindows(message, wParam, lParam, key);
        if (alsoAll)
        {
            source->SendToWindows(message, wParam, lParam);
        }
    }
    return S_OK;
}

HRESULT EventHub::ObjectBroadcast(InterfaceTable* object, Delivery delivery, UINT message, WPARAM wParam,
                                  LPARAM lParam, uint32_t key, BOOL alsoAll)
{
    InterfacePtr<EventSource> source;
    *source.Put() = QueryEventSource(object);
    if (!source)
    {
        return E_FAIL;
    }
    const bool post = delivery == Delivery::Post;
    if (key != kNoKey)
    {
        wParam = key;
        post ? source->PostToKeyedWindows(message, wParam, lParam, key)
             : source->SendToKeyedWindows(message, wParam, lParam, key);
    }
    if (alsoAll)
    {
        post ? source->PostToWindows(message, wParam, lParam)
             : source->SendToWindows(message, wParam, lParam);
    }
    return S_OK;
}

HRESULT EventHub::PostToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam)
{
    try
    {
        return Broadcast(id, Delivery::Post, message, wParam, lParam);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::SendToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam)
{
    try
    {
        return Broadcast(id, Delivery::Send, message, wParam, lParam);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::PostToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll)
{
    try
    {
        return KeyedBroadcast(id, Delivery::Post, message, lParam, key, alsoAll);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::SendToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll)
{
    try
    {
        return KeyedBroadcast(id, Delivery::Send, message, lParam, key, alsoAll);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::PostToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                      uint32_t key, BOOL alsoAll)
{
    try
    {
        return ObjectBroadcast(object, Delivery::Post, message, wParam, lParam, key, alsoAll);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::SendToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                      uint32_t key, BOOL alsoAll)
{
    try
    {
        return ObjectBroadcast(object, Delivery::Send, message, wParam, lParam, key, alsoAll);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

}  // namespace pagebridge::hub
