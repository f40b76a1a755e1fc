/*
 * Turns a provider id, or an object given directly, into an EventSource and has it post or send a
 * window message to its subscribers. The two keyed entry points share one helper, so the order and
 * the wParam are the same in both.
 */
#include "hub/window_notifier.h"

#include "base/guard.h"
#include "hub/provider_hold.h"
#include "hub/query_event_source.h"

namespace pagebridge::hub
{
namespace
{

void DeliverKeyedThenAll(EventSource& source, Delivery delivery, UINT message, LPARAM lParam, uint32_t key,
                         BOOL alsoAll)
{
    // Both broadcasts carry the key: with key 7, windows subscribed for all events also get wParam
    // 7. A window subscribed both ways is addressed by both, since nothing here filters it out.
    const WPARAM wParam = key;
    BroadcastToKeyedWindows(source, delivery, message, wParam, lParam, key);
    if (alsoAll)
    {
        BroadcastToWindows(source, delivery, message, wParam, lParam);
    }
}

}  // namespace

HRESULT WindowNotifier::Broadcast(const GUID& id, Delivery delivery, UINT message, WPARAM wParam,
                                  LPARAM lParam)
{
    return Guarded(E_FAIL, [&] {
        // Declared before source, so it is destroyed after it: the provider stays held until the
        // reference to its EventSource is gone.
        const ProviderHold provider = registry.Hold(id);
        const ForeignRef<EventSource> source = QueryEventSource(provider.Get());
        return source ? BroadcastToWindows(*source.Get(), delivery, message, wParam, lParam) : E_FAIL;
    });
}

HRESULT WindowNotifier::KeyedBroadcast(const GUID& id, Delivery delivery, UINT message, LPARAM lParam,
                                       uint32_t key, BOOL alsoAll)
{
    return Guarded(E_FAIL, [&] {
        const ProviderHold provider = registry.Hold(id);
        const ForeignRef<EventSource> source = QueryEventSource(provider.Get());
        if (!source)
        {
            return E_FAIL;
        }
        DeliverKeyedThenAll(*source.Get(), delivery, message, lParam, key, alsoAll);
        return S_OK;
    });
}

HRESULT WindowNotifier::ObjectBroadcast(InterfaceTable* object, Delivery delivery, UINT message,
                                        WPARAM wParam, LPARAM lParam, uint32_t key, BOOL alsoAll)
{
    return Guarded(E_FAIL, [&] {
        const ForeignRef<EventSource> source = QueryEventSource(object);
        if (!source)
        {
            return E_FAIL;
        }
        // With a key, the caller's wParam is dropped and the key takes its place; it reaches
        // windows only on the branch without a key.
        if (key != EventHub::kNoKey)
        {
            DeliverKeyedThenAll(*source.Get(), delivery, message, lParam, key, alsoAll);
        }
        else if (alsoAll)
        {
            BroadcastToWindows(*source.Get(), delivery, message, wParam, lParam);
        }
        // Also the result when key is kNoKey and alsoAll is 0, where no message goes out.
        return S_OK;
    });
}

}  // namespace pagebridge::hub
