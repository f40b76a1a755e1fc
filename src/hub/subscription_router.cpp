#include "hub/subscription_router.h"

#include "base/guard.h"
#include "hub/foreign_ref.h"
#include "hub/provider_hold.h"
#include "hub/query_event_source.h"
#include "pagebridge/interface_id.h"

namespace pagebridge::hub
{

// Routes one subscription for id: pendingStep(name) when id has no provider, run under the
// registry's lock; else sourceStep(EventSource) with no lock held, once no adoption of id on
// another thread is under way. What a step leaves to release is declared by its caller, before
// this runs, so that it goes after the locks.
template <class PendingStep, class SourceStep>
HRESULT SubscriptionRouter::Route(const GUID& id, PendingStep pendingStep, SourceStep sourceStep)
{
    const InterfaceId name(id);
    for (;;)
    {
        // Declared before the registry's lock is taken, so that they go after it.
        ProviderHold provider;
        PendingTopics::AdoptionWait adoption;
        HRESULT pendingResult = E_FAIL;
        provider = registry.HoldAnd(id, [&](bool registered) {
            if (registered)
            {
                adoption = pendingTopics.AdoptionOnAnotherThread(name);
            }
            else
            {
                pendingResult = pendingStep(name);
            }
        });
        if (!provider)
        {
            return pendingResult;
        }
        if (adoption)
        {
            // With no lock held; then the provider, or its successor, is looked up again.
            adoption.Wait();
            continue;
        }
        return sourceStep(QueryEventSource(provider.Get()));
    }
}

HRESULT SubscriptionRouter::Subscribe(const GUID& id, const Subscription& subscription)
{
    if (subscription.Subscriber() == nullptr)
    {
        return E_FAIL;
    }
    return Guarded(E_FAIL, [&] {
        return Route(
            id, [&](const InterfaceId& name) { return pendingTopics.Add(name, subscription); },
            [&](const ForeignRef<EventSource>& source) {
                return source ? subscription.AddTo(*source.Get()) : E_FAIL;
            });
    });
}

HRESULT SubscriptionRouter::Unsubscribe(const GUID& id, const Subscription& subscription)
{
    if (subscription.Subscriber() == nullptr)
    {
        return E_FAIL;
    }
    return Guarded(E_FAIL, [&] {
        ForeignRef<InterfaceTable> released;
        PendingTopic emptied;
        return Route(
            id,
            [&](const InterfaceId& name) {
                return pendingTopics.Remove(name, subscription, &released, &emptied);
            },
            [&](const ForeignRef<EventSource>& source) {
                // A provider without an EventSource takes no subscriptions, so it has none to remove.
                return source ? subscription.RemoveFrom(*source.Get()) : S_OK;
            });
    });
}

// Registering and taking the pending Topic are one step under both locks, so a subscription made
// meanwhile goes either into the Topic before it is taken or to the new provider after. The move
// itself runs with no lock held; routing for the id on other threads waits for it to end, so a
// removal cannot reach the provider before the subscription it removes.
HRESULT SubscriptionRouter::RegisterAndAdopt(const GUID& id, InterfaceTable* object)
{
    return Guarded(E_FAIL, [&] {
        const InterfaceId name(id);
        PendingTopic topic;
        bool adopting = false;
        // The refusals are logged, the refused count given back and a displaced record dropped
        // before the move.
        const HRESULT registered = registry.RegisterAnd(object, id, [&](HRESULT stored) {
            topic = pendingTopics.TakeForAdoption(name, stored == S_OK, &adopting);
        });
        if (topic)
        {
            if (const ForeignRef<EventSource> source = QueryEventSource(object))
            {
                topic->TransferTo(source.Get());
            }
        }
        if (adopting)
        {
            pendingTopics.EndAdoption(name);
        }
        // The receiving EventSource took its own counts; the Topic gives back its own.
        topic.reset();
        return registered;
    });
}

// The provider and the pending Topic leave under the locks and go after them: a destructor may
// stop a thread that is calling the hub, or call the hub on another registry.
void SubscriptionRouter::Unregister(const GUID& id)
{
    PendingTopic topic;
    registry.UnregisterAnd(id, [&] { topic = pendingTopics.Take(InterfaceId(id)); });
}

}  // namespace pagebridge::hub
