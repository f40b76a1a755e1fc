// Subscription routing and window notification: each subscription goes to the EventSource of
// the provider registered for its id, or waits in a pending Topic until one is adopted.
#include <memory>
#include <new>
#include <type_traits>

#include "base/guard.h"
#include "hub/event_hub.h"
#include "hub/hub_messages.h"
#include "log/log_message.h"

namespace pagebridge::hub
{
namespace
{

// The key's windows with wParam = key, then, when alsoAll is nonzero, every window with the
// same wParam; the broadcasts' results are not passed on.
void DeliverKeyedThenAll(EventSource& source, Delivery delivery, UINT message, LPARAM lParam, uint32_t key,
                         BOOL alsoAll)
{
    const WPARAM wParam = key;
    BroadcastToKeyedWindows(source, delivery, message, wParam, lParam, key);
    if (alsoAll)
    {
        BroadcastToWindows(source, delivery, message, wParam, lParam);
    }
}

}  // namespace

Topic* EventHub::PendingTopicFor(const InterfaceId& name)
{
    const auto found = pendingTopics.find(name);
    if (found != pendingTopics.end())
    {
        return found->second.get();
    }
    PendingTopic topic(new (std::nothrow) Topic);
    if (topic == nullptr)
    {
        return nullptr;
    }
    Topic* const made = topic.get();
    // A Topic that cannot be stored goes again at once; it holds nothing yet.
    return Guarded<Topic*>(nullptr, [&] {
        pendingTopics.emplace(name, std::move(topic));
        return made;
    });
}

template <class Operation>
HRESULT EventHub::Route(GUID id, const void* subscriber, Change change, Operation operation)
{
    if (subscriber == nullptr)
    {
        return E_FAIL;
    }
    constexpr bool kDetaches = std::is_invocable_v<Operation, EventSource*, Topic*, InterfaceTable**>;
    const auto onSource = [&](EventSource* source) {
        if constexpr (kDetaches)
        {
            return operation(source, nullptr, nullptr);
        }
        else
        {
            return operation(source);
        }
    };
    return Guarded(E_FAIL, [&] {
        const InterfaceId name(id);
        for (;;)
        {
            // Declared before the locks, so that they go after them.
            ProviderHold provider;
            ForeignRef<InterfaceTable> released;
            PendingTopic emptied;
            UniqueHandle adoption;
            bool adopting = false;
            HRESULT pendingResult = E_FAIL;
            {
                ScopedSharedLock lock(providersLock);
                provider = HoldRegistered(id);
                ScopedLock topics(topicsLock);
                if (provider)
                {
                    const auto running = adoptions.find(name);
                    if (running != adoptions.end() && running->second.thread != GetCurrentThreadId())
                    {
                        adopting = true;
                        if (!DuplicateHandle(GetCurrentProcess(), running->second.done.get(),
                                             GetCurrentProcess(), adoption.put(), 0, FALSE,
                                             DUPLICATE_SAME_ACCESS))
                        {
                            *adoption.put() = nullptr;
                        }
                    }
                }
                else if (change == Change::Add)
                {
                    Topic* const topic = PendingTopicFor(name);
                    pendingResult = topic == nullptr ? E_FAIL : onSource(topic);
                }
                else
                {
                    // Removing makes no Topic, and one it leaves empty goes.
                    const auto found = pendingTopics.find(name);
                    if (found != pendingTopics.end())
                    {
                        Topic* const topic = found->second.get();
                        if constexpr (kDetaches)
                        {
                            InterfaceTable* detached = nullptr;
                            pendingResult = operation(topic, topic, &detached);
                            // The count the entry held, handed over as it is.
                            released = ForeignRef<InterfaceTable>(detached);
                        }
                        else
                        {
                            pendingResult = onSource(topic);
                        }
                        if (topic->IsEmpty())
                        {
                            emptied = TakePendingTopic(found);
                        }
                    }
                }
            }
            if (!provider)
            {
                return pendingResult;
            }
            if (adopting)
            {
                // With no lock held; then the provider, or its successor, is looked up again.
                // Without a handle to wait on, the adoption is given time to end.
                if (adoption)
                {
                    WaitForSingleObject(adoption.get(), INFINITE);
                }
                else
                {
                    Sleep(1);
                }
                continue;
            }
            const ForeignRef<EventSource> source = QueryEventSource(provider.Get());
            if (source)
            {
                return onSource(source.Get());
            }
            // A provider without an EventSource takes no subscriptions, so it has none to remove.
            return change == Change::Add ? E_FAIL : S_OK;
        }
    });
}

HRESULT EventHub::AddListener(GUID id, InterfaceTable* listener)
{
    return Route(id, listener, Change::Add,
                 [&](EventSource* source) { return source->AddListener(listener); });
}

HRESULT EventHub::AddKeyedListener(GUID id, InterfaceTable* listener, uint32_t key)
{
    return Route(id, listener, Change::Add,
                 [&](EventSource* source) { return source->AddKeyedListener(listener, key); });
}

HRESULT EventHub::RemoveListener(GUID id, InterfaceTable* listener)
{
    return Route(id, listener, Change::Remove,
                 [&](EventSource* source, Topic* pending, InterfaceTable** released) {
                     if (pending != nullptr)
                     {
                         *released = pending->DetachListener(listener);
                         return S_OK;
                     }
                     return source->RemoveListener(listener);
                 });
}

HRESULT EventHub::RemoveKeyedListener(GUID id, InterfaceTable* listener, uint32_t key)
{
    return Route(id, listener, Change::Remove,
                 [&](EventSource* source, Topic* pending, InterfaceTable** released) {
                     if (pending != nullptr)
                     {
                         *released = pending->DetachKeyedListener(listener, key);
                         return S_OK;
                     }
                     return source->RemoveKeyedListener(listener, key);
                 });
}

HRESULT EventHub::AddWindow(GUID id, HWND window)
{
    return Route(id, window, Change::Add, [&](EventSource* source) { return source->AddWindow(window); });
}

HRESULT EventHub::AddKeyedWindow(GUID id, HWND window, uint32_t key)
{
    return Route(id, window, Change::Add,
                 [&](EventSource* source) { return source->AddKeyedWindow(window, key); });
}

HRESULT EventHub::RemoveWindow(GUID id, HWND window)
{
    return Route(id, window, Change::Remove,
                 [&](EventSource* source) { return source->RemoveWindow(window); });
}

HRESULT EventHub::RemoveKeyedWindow(GUID id, HWND window, uint32_t key)
{
    return Route(id, window, Change::Remove,
                 [&](EventSource* source) { return source->RemoveKeyedWindow(window, key); });
}

// Registering and taking the pending Topic are one step under both locks, so a subscription made
// meanwhile goes either into the Topic before it is taken or to the new provider after. The move
// itself runs with no lock held; routing for the id on other threads waits for it to end, so a
// removal cannot reach the provider before the subscription it removes.
HRESULT EventHub::RegisterServiceAndAdopt(GUID id, InterfaceTable* object)
{
    return Guarded(E_FAIL, [&] {
        InterfaceId name(id);
        const bool answers = Answers(object, id);
        if (!answers)
        {
            LogMessage(ProviderRefusedText, name.Text());
        }
        InterfaceTable* refused = nullptr;
        ProviderRecord* displaced = nullptr;
        bool taken = false;
        HRESULT registered = E_FAIL;
        PendingTopic topic;
        bool adopting = false;
        {
            ScopedExclusiveLock lock(providersLock);
            if (answers)
            {
                registered = StoreProvider(object, id, &refused, &taken, &displaced);
            }
            ScopedLock topics(topicsLock);
            const auto found = pendingTopics.find(name);
            if (found != pendingTopics.end())
            {
                // Only a provider that now takes the routing can be overtaken; without an event
                // to wait on, nothing waits.
                if (registered == S_OK)
                {
                    Adoption made;
                    made.thread = GetCurrentThreadId();
                    *made.done.put() = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                    adopting = made.done && adoptions.emplace(name, std::move(made)).second;
                }
                topic = TakePendingTopic(found);
            }
        }
        if (taken)
        {
            LogMessage(ProviderExistsText, name.Text());
        }
        // The refused count, and the record of a provider that is no longer live, go with no
        // lock held.
        ForeignRef<InterfaceTable> giveBack(refused);
        giveBack.Reset();
        if (displaced != nullptr)
        {
            displaced->Drop();
        }
        if (topic)
        {
            if (const ForeignRef<EventSource> source = QueryEventSource(object))
            {
                topic->TransferTo(source.Get());
            }
        }
        if (adopting)
        {
            UniqueHandle done;
            {
                ScopedLock topics(topicsLock);
                const auto running = adoptions.find(name);
                done = std::move(running->second.done);
                adoptions.erase(running);
            }
            SetEvent(done.get());
        }
        // The receiving EventSource took its own counts; the Topic gives back its own.
        topic.reset();
        return registered;
    });
}

// The provider is counted under the lock; its EventSource is asked for and broadcasts with no
// lock held, so window procedures of sent messages may call the hub from any thread.
HRESULT EventHub::Broadcast(GUID id, Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Guarded(E_FAIL, [&] {
        const ProviderHold provider = HoldProvider(id);
        const ForeignRef<EventSource> source = QueryEventSource(provider.Get());
        return source ? BroadcastToWindows(*source.Get(), delivery, message, wParam, lParam) : E_FAIL;
    });
}

HRESULT EventHub::KeyedBroadcast(GUID id, Delivery delivery, UINT message, LPARAM lParam, uint32_t key,
                                 BOOL alsoAll)
{
    return Guarded(E_FAIL, [&] {
        const ProviderHold provider = HoldProvider(id);
        const ForeignRef<EventSource> source = QueryEventSource(provider.Get());
        if (!source)
        {
            return E_FAIL;
        }
        DeliverKeyedThenAll(*source.Get(), delivery, message, lParam, key, alsoAll);
        return S_OK;
    });
}

HRESULT EventHub::ObjectBroadcast(InterfaceTable* object, Delivery delivery, UINT message, WPARAM wParam,
                                  LPARAM lParam, uint32_t key, BOOL alsoAll)
{
    return Guarded(E_FAIL, [&] {
        const ForeignRef<EventSource> source = QueryEventSource(object);
        if (!source)
        {
            return E_FAIL;
        }
        if (key != kNoKey)
        {
            DeliverKeyedThenAll(*source.Get(), delivery, message, lParam, key, alsoAll);
        }
        else if (alsoAll)
        {
            BroadcastToWindows(*source.Get(), delivery, message, wParam, lParam);
        }
        return S_OK;
    });
}

HRESULT EventHub::PostToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Broadcast(id, Delivery::Post, message, wParam, lParam);
}

HRESULT EventHub::SendToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Broadcast(id, Delivery::Send, message, wParam, lParam);
}

HRESULT EventHub::PostToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll)
{
    return KeyedBroadcast(id, Delivery::Post, message, lParam, key, alsoAll);
}

HRESULT EventHub::SendToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll)
{
    return KeyedBroadcast(id, Delivery::Send, message, lParam, key, alsoAll);
}

HRESULT EventHub::PostToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                      uint32_t key, BOOL alsoAll)
{
    return ObjectBroadcast(object, Delivery::Post, message, wParam, lParam, key, alsoAll);
}

HRESULT EventHub::SendToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                      uint32_t key, BOOL alsoAll)
{
    return ObjectBroadcast(object, Delivery::Send, message, wParam, lParam, key, alsoAll);
}

}  // namespace pagebridge::hub
