// Subscriptions made before their id has a provider: they wait, holding their counts, and move
// to the EventSource of the provider that adopts them, or are dropped with their counts given
// back where there is none.
#include <windows.h>

#include <optional>

#include "abi_check.h"
#include "cases.h"
#include "harness.h"
#include "hub_abi_support.h"
#include "hub_count.h"
#include "listener_set.h"
#include "provider.h"
#include "provider_module.h"
#include "window_thread.h"

namespace hubabi
{

namespace
{

// The hub, the listeners L0 and L1 and windows W0... for the length of a case; the provider
// module only once the case loads it, so that what the case subscribed before waits for it.
struct PendingFixture
{
    explicit PendingFixture(int windows) : w(windows) {}

    bool SetUp() { return ABI_CHECK(hub.Ready() && w.Ready()); }
    bool LoadModule()
    {
        module.emplace();
        return module->Ready();
    }

    HubCount hub;
    ListenerSet l{2};
    WindowThread w;
    std::optional<ProviderModule> module;
};

}  // namespace

// The host subscribes before the provider module is even loaded; the module's provider adopts
// the subscriptions, walks its listeners and notifies the adopted windows through the hub.
void WaitingSubscriptionsMoveToTheProviderModuleInOrder()
{
    PendingFixture f(3);
    if (!f.SetUp())
    {
        return;
    }
    const GUID id = NewId();
    ABI_CHECK_EQ(f.hub->AddListener(id, f.l[0]), S_OK);
    ABI_CHECK_EQ(f.hub->AddKeyedListener(id, f.l[1], 7), S_OK);
    ABI_CHECK_EQ(f.hub->AddKeyedListener(id, f.l[0], 3), S_OK);
    ABI_CHECK_EQ(f.hub->AddKeyedWindow(id, f.w[1], 9), S_OK);
    ABI_CHECK_EQ(f.hub->AddKeyedWindow(id, f.w[2], 4), S_OK);
    ABI_CHECK_EQ(f.hub->AddWindow(id, f.w[0]), S_OK);
    // The waiting subscriptions hold one count per entry.
    CHECK_COUNTS(f.l.Counts(), {3, 2});
    // Windows still waiting receive nothing.
    ABI_CHECK_EQ(f.hub->PostToWindows(id, kMessage, 1, 2), E_FAIL);
    ABI_CHECK_EQ(f.hub->SendToKeyedWindows(id, kMessage, 2, 9, TRUE), E_FAIL);
    CHECK_LINES(f.w.Take(), {});

    if (!f.LoadModule())
    {
        return;
    }
    Provider p(*f.module, id);
    ABI_CHECK_EQ(f.module->adopt(id, p.get()), S_OK);
    CHECK_LINES(p.Take(), {"QueryInterface service", "QueryInterface EventSource", "AddListener L0",
                           "AddKeyedListener L0 key 3", "AddKeyedListener L1 key 7", "AddWindow W0",
                           "AddKeyedWindow W2 key 4", "AddKeyedWindow W1 key 9"});
    ABI_CHECK_EQ(p.Count(), 2);  // the host's and the hub's
    // The provider's counts in place of those of the waiting subscriptions.
    CHECK_COUNTS(f.l.Counts(), {3, 2});

    // The provider walks its listeners with its own iteration operations...
    InterfaceTable* walked[4] = {};
    ABI_CHECK_EQ(f.module->walk(p.get(), kNoKey, walked, 4), 1u);
    ABI_CHECK(walked[0] == f.l[0]);
    ABI_CHECK_EQ(f.module->walk(p.get(), 7, walked, 4), 1u);
    ABI_CHECK(walked[0] == f.l[1]);
    CHECK_LINES(p.Take(), {"BeginListeners", "NextListener", "NextListener", "BeginKeyedListeners key 7",
                           "NextKeyedListener key 7", "NextKeyedListener key 7"});
    // ... and another module walks them through the slots of the same EventSource.
    CHECK_LINES(WalkThroughSlots(p, kNoKey), {"L0"});
    CHECK_LINES(WalkThroughSlots(p, 3), {"L0"});
    CHECK_LINES(p.Take(), {"QueryInterface EventSource", "BeginListeners", "NextListener", "NextListener",
                           "QueryInterface EventSource", "BeginKeyedListeners key 3",
                           "NextKeyedListener key 3", "NextKeyedListener key 3"});

    // The module notifies through the hub: the key's windows first, then those for all events.
    ABI_CHECK_EQ(f.module->notify(id, kMessage, 77, 9, TRUE, FALSE), S_OK);
    CHECK_LINES(f.w.Take(), {"W1 0x8101 9 77 posted", "W0 0x8101 9 77 posted"});
    ABI_CHECK_EQ(f.module->notify(id, kMessage, 78, 4, FALSE, TRUE), S_OK);
    CHECK_LINES(f.w.Take(), {"W2 0x8101 4 78 sent"});
    CHECK_LINES(p.Take(), {"QueryInterface EventSource", "PostToKeyedWindows 0x8101 9 77 key 9",
                           "PostToWindows 0x8101 9 77", "QueryInterface EventSource",
                           "SendToKeyedWindows 0x8101 4 78 key 4"});
    ABI_CHECK_EQ(p.Count(), 2);

    // Nothing waits any more: unregistering gives back the hub's count of the provider only.
    ABI_CHECK_EQ(f.hub->UnregisterService(id), S_OK);
    ABI_CHECK_EQ(p.Count(), 1);
    CHECK_COUNTS(f.l.Counts(), {3, 2});
    ABI_CHECK_EQ(f.hub->RemoveListener(id, f.l[0]), E_FAIL);
    p.Reset();
    CHECK_COUNTS(f.l.Counts(), {1, 1});
}

// A provider registered without adoption takes the routing while the earlier subscriptions wait;
// an adoption whose registration is then refused still moves them to the object it is given.
void RefusedAdoptionStillMovesTheWaitingSubscriptions()
{
    PendingFixture f(1);
    if (!f.SetUp() || !f.LoadModule())
    {
        return;
    }
    const GUID id = NewId();
    Provider registered(*f.module, id);
    Provider adopting(*f.module, id);
    ABI_CHECK_EQ(f.hub->AddListener(id, f.l[0]), S_OK);
    ABI_CHECK_EQ(f.hub->AddKeyedWindow(id, f.w[0], 2), S_OK);
    ABI_CHECK_EQ(f.hub->RegisterService(id, registered.get()), S_OK);
    ABI_CHECK_EQ(f.hub->AddListener(id, f.l[1]), S_OK);
    CHECK_LINES(registered.Take(),
                {"QueryInterface service", "QueryInterface EventSource", "AddListener L1"});
    CHECK_COUNTS(f.l.Counts(), {2, 2});

    // The registration is refused, which the adoption reports; the subscriptions move all the same.
    ABI_CHECK_EQ(f.module->adopt(id, adopting.get()), E_FAIL);
    CHECK_LINES(adopting.Take(), {"QueryInterface service", "QueryInterface EventSource", "AddListener L0",
                                  "AddKeyedWindow W0 key 2"});
    ABI_CHECK_EQ(adopting.Count(), 1);
    ABI_CHECK_EQ(registered.Count(), 2);
    CHECK_COUNTS(f.l.Counts(), {2, 2});
    void* answer = kSentinel;
    ABI_CHECK_EQ(f.hub->QueryService(id, &answer), S_OK);
    ABI_CHECK(answer == registered.ServiceInterface());
    if (answer != kSentinel)
    {
        static_cast<Service*>(answer)->Release();
    }
    ABI_CHECK_EQ(f.hub->UnregisterService(id), S_OK);
    ABI_CHECK_EQ(f.hub->RemoveListener(id, f.l[0]), E_FAIL);
    registered.Reset();
    adopting.Reset();
    CHECK_COUNTS(f.l.Counts(), {1, 1});
}

// The subscriptions that wait are dropped, their counts given back, when the id is unregistered
// or adopted by an object without an EventSource.
void WaitingSubscriptionsAreDroppedWithoutAnEventSource()
{
    PendingFixture f(1);
    if (!f.SetUp() || !f.LoadModule())
    {
        return;
    }
    const GUID unregistered = NewId();
    ABI_CHECK_EQ(f.hub->AddListener(unregistered, f.l[0]), S_OK);
    ABI_CHECK_EQ(f.hub->AddKeyedListener(unregistered, f.l[1], 2), S_OK);
    CHECK_COUNTS(f.l.Counts(), {2, 2});
    ABI_CHECK_EQ(f.hub->UnregisterService(unregistered), S_OK);
    CHECK_COUNTS(f.l.Counts(), {1, 1});
    ABI_CHECK_EQ(f.hub->RemoveListener(unregistered, f.l[0]), E_FAIL);

    const GUID id = NewId();
    Provider silent(*f.module, id, kWithoutEventSource);
    ABI_CHECK_EQ(f.hub->AddListener(id, f.l[0]), S_OK);
    ABI_CHECK_EQ(f.hub->AddKeyedListener(id, f.l[1], 2), S_OK);
    ABI_CHECK_EQ(f.hub->AddWindow(id, f.w[0]), S_OK);
    CHECK_COUNTS(f.l.Counts(), {2, 2});
    ABI_CHECK_EQ(f.module->adopt(id, silent.get()), S_OK);
    CHECK_LINES(silent.Take(), {"QueryInterface service", "QueryInterface EventSource"});
    ABI_CHECK_EQ(silent.Count(), 2);
    CHECK_COUNTS(f.l.Counts(), {1, 1});
    ABI_CHECK_EQ(f.hub->PostToWindows(id, kMessage, 1, 2), E_FAIL);
    CHECK_LINES(f.w.Take(), {});
    ABI_CHECK_EQ(f.hub->UnregisterService(id), S_OK);
    ABI_CHECK_EQ(silent.Count(), 1);
}

}  // namespace hubabi
