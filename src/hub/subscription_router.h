// SubscriptionRouter: where the hub's ProviderRegistry and its PendingTopics meet. Each
// subscription goes to the EventSource of the provider registered for its id, or, while the id
// has none, waits in the id's pending Topic until a provider registered with adoption takes the
// Topic over; unregistration drops what still waits.
//
// Lifetime: a member of the ProcessHub, beside the registry and the pending topics it is given,
// which outlive it.
//
// Threading: any thread. The only place where two of the hub's locks nest: the registry's
// providersLock, then, inside the step the router hands the registry, the pending topics'
// topicsLock. Providers and their EventSources are called with neither held; a subscription
// that meets an adoption under way on another thread waits for it with no lock held, then looks
// again.
#pragma once

#include <windows.h>

#include "hub/pending_topics.h"
#include "hub/provider_registry.h"
#include "hub/subscription.h"
#include "pagebridge/object_model.h"

namespace pagebridge::hub
{

class SubscriptionRouter
{
public:
    SubscriptionRouter(ProviderRegistry& registry, PendingTopics& pendingTopics)
        : registry(registry), pendingTopics(pendingTopics)
    {}
    SubscriptionRouter(const SubscriptionRouter&) = delete;
    SubscriptionRouter& operator=(const SubscriptionRouter&) = delete;

    // Hands a new subscription to the EventSource of id's provider, or, while id has none, to its
    // pending Topic, made if need be. A provider without an EventSource refuses it. Guarded.
    HRESULT Subscribe(const GUID& id, const Subscription& subscription);
    // Takes a subscription back from the EventSource of id's provider, or from its pending Topic,
    // which goes when it is left empty; never makes a Topic. A provider without an EventSource
    // has nothing to remove. Guarded.
    HRESULT Unsubscribe(const GUID& id, const Subscription& subscription);
    // Registers object for id and moves what waits for id to its EventSource, whether or not the
    // registration was refused; the result is the registration's. Guarded.
    HRESULT RegisterAndAdopt(const GUID& id, InterfaceTable* object);
    // Takes id's provider and its pending Topic out as one step; both go after the locks.
    void Unregister(const GUID& id);

private:
    template <class PendingStep, class SourceStep>
    HRESULT Route(const GUID& id, PendingStep pendingStep, SourceStep sourceStep);

    ProviderRegistry& registry;
    PendingTopics& pendingTopics;
};

}  // namespace pagebridge::hub
