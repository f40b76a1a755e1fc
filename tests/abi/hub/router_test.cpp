// Subscriptions routed to the EventSource of the id's provider: each slot reaches its operation
// by slot through a QueryInterface whose count the hub gives back, and the source's results are
// passed on where one operation is forwarded.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "abi_check.h"
#include "cases.h"
#include "harness.h"
#include "hub_abi_support.h"
#include "hub_count.h"
#include "listener_set.h"
#include "provider.h"
#include "provider_module.h"
#include "row_scope.h"
#include "window_thread.h"

namespace hubabi
{

namespace
{

// The hub, the provider module, listeners L0..., windows W0... and a provider registered for
// an id of the case's own, with what the registration journaled taken.
struct RouterFixture
{
    RouterFixture(size_t listeners, int windows, uint32_t options = kStandard)
        : l(listeners), w(windows), options(options)
    {}

    bool SetUp()
    {
        if (!ABI_CHECK(hub.Ready() && w.Ready()) || !module.Ready())
        {
            return false;
        }
        // Made only now, since the constructor of Provider calls the module's create export, which
        // is null if the module failed to load.
        p.emplace(module, id, options);
        // From here on Count is 2, the case's and the hub's, until the case unregisters the id.
        ABI_CHECK_EQ(hub->RegisterService(id, p->get()), S_OK);
        p->Take();
        return true;
    }

    HubCount hub;
    ProviderModule module;
    ListenerSet l;
    WindowThread w;
    const uint32_t options;
    const GUID id = NewId();
    // Declared last and so destroyed first: the provider must be released, with the counts it
    // holds on listeners, while the module is still loaded and the listeners still exist.
    std::optional<Provider> p;
};

// Subscriptions reach the provider's EventSource by slot, each through a QueryInterface whose
// count the hub gives back, and the listener carries one count per entry the provider keeps.
struct Routing
{
    HubSlots* hub;
    GUID id;
    // The fixture's own sets, by pointer, so that a step can pick its listener or window by index.
    ListenerSet* l;
    WindowThread* w;
};

// One row of the routing table. It has no result column, because every step must return S_OK.
struct RoutingStep
{
    const char* name;
    // Includes the one count the case itself holds, so 3 means two entries kept by the provider.
    LONG firstCount;   // of L0
    LONG secondCount;  // of L1
    // The journal lines in the order of the calls, joined by a semicolon and a space.
    const char* calls;
    HRESULT (*call)(Routing& c);
};

// An EventSource that refuses every call: the hub passes its result on where it forwards one
// operation, and ignores it where it calls a keyed broadcast or an object's broadcasts.
struct Refusal
{
    HubSlots* hub;
    GUID id;
    // The object broadcasts are given the provider itself in place of its id.
    InterfaceTable* provider;
    InterfaceTable* listener;
    HWND window;
};

struct RefusalRow
{
    const char* name;
    // The source's own failure code where it is passed on, S_OK where it is ignored.
    HRESULT expected;
    const char* calls;
    HRESULT (*call)(Refusal& c);
};

}  // namespace

// The steps build on one another. L0 is added twice and goes from 1 to 2 to 3, as a repeated
// listener is an entry of its own; each removal takes off one, back to 2 and then 1. L1 goes to 2
// with its keyed entry and back. Windows have no count, so their steps leave both numbers alone.
void SubscriptionSlotsReachTheProvidersEventSource()
{
    RouterFixture f(2, 2);
    if (!f.SetUp())
    {
        return;
    }
    // Gives the handle a name, by which the last two steps expect it in the journal.
    Name(kNoWindow, "N");
    Routing c = {f.hub.get(), f.id, &f.l, &f.w};
    // The key 0xFFFFFFFE has to arrive as 4294967294, which shows that all 32 bits get through and
    // stay unsigned. A handle that is no window is forwarded like any other, and the step still
    // returns S_OK.
    const RoutingStep steps[] = {
        {"AddListener", 2, 1, "QueryInterface EventSource; AddListener L0",
         [](Routing& c) { return c.hub->AddListener(c.id, (*c.l)[0]); }},
        {"AddListener again", 3, 1, "QueryInterface EventSource; AddListener L0",
         [](Routing& c) { return c.hub->AddListener(c.id, (*c.l)[0]); }},
        {"AddKeyedListener", 3, 2, "QueryInterface EventSource; AddKeyedListener L1 key 4",
         [](Routing& c) { return c.hub->AddKeyedListener(c.id, (*c.l)[1], 4); }},
        {"RemoveListener", 2, 2, "QueryInterface EventSource; RemoveListener L0",
         [](Routing& c) { return c.hub->RemoveListener(c.id, (*c.l)[0]); }},
        {"RemoveKeyedListener", 2, 1, "QueryInterface EventSource; RemoveKeyedListener L1 key 4",
         [](Routing& c) { return c.hub->RemoveKeyedListener(c.id, (*c.l)[1], 4); }},
        {"AddWindow", 2, 1, "QueryInterface EventSource; AddWindow W0",
         [](Routing& c) { return c.hub->AddWindow(c.id, (*c.w)[0]); }},
        {"AddKeyedWindow", 2, 1, "QueryInterface EventSource; AddKeyedWindow W1 key 4294967294",
         [](Routing& c) { return c.hub->AddKeyedWindow(c.id, (*c.w)[1], 0xFFFFFFFE); }},
        {"RemoveWindow", 2, 1, "QueryInterface EventSource; RemoveWindow W0",
         [](Routing& c) { return c.hub->RemoveWindow(c.id, (*c.w)[0]); }},
        {"RemoveKeyedWindow", 2, 1, "QueryInterface EventSource; RemoveKeyedWindow W1 key 4294967294",
         [](Routing& c) { return c.hub->RemoveKeyedWindow(c.id, (*c.w)[1], 0xFFFFFFFE); }},
        {"RemoveListener of the last entry", 1, 1, "QueryInterface EventSource; RemoveListener L0",
         [](Routing& c) { return c.hub->RemoveListener(c.id, (*c.l)[0]); }},
        {"AddWindow of a handle that is no window", 1, 1, "QueryInterface EventSource; AddWindow N",
         [](Routing& c) { return c.hub->AddWindow(c.id, kNoWindow); }},
        {"RemoveWindow of a handle that is no window", 1, 1, "QueryInterface EventSource; RemoveWindow N",
         [](Routing& c) { return c.hub->RemoveWindow(c.id, kNoWindow); }},
    };
    for (const RoutingStep& step : steps)
    {
        RowScope row(step.name);
        ABI_CHECK_EQ(step.call(c), S_OK);
        CHECK_CALLS(f.p->Take(), step.calls);
        // The parentheses keep the preprocessor from splitting the braced list into two macro
        // arguments at its comma.
        CHECK_SAME(f.l.Counts(), (CountList{step.firstCount, step.secondCount}));
        // Still 2 after each step: the count that came with the EventSource query has been given
        // back.
        ABI_CHECK_EQ(f.p->Count(), 2);
    }
    // The real windows were removed again: a broadcast reaches the provider and no window.
    ABI_CHECK_EQ(f.hub->PostToWindows(f.id, kMessage, 1, 2), S_OK);
    CHECK_LINES(f.w.Take(), {});
    CHECK_CALLS(f.p->Take(), "QueryInterface EventSource; PostToWindows 0x8101 1 2");
    ABI_CHECK_EQ(f.hub->UnregisterService(f.id), S_OK);
    // Only the case's own count is left.
    ABI_CHECK_EQ(f.p->Count(), 1);
}

// Here the rows do not build on one another: the source refuses each subscription, so no entry is
// kept and the counts are the same after every row.
void SourceResultsArePassedOnOrIgnored()
{
    // The option makes the EventSource operations fail, but not QueryInterface, so the provider
    // can still be registered and each row still reaches its source.
    RouterFixture f(1, 1, kStandard | kFailsEveryCall);
    if (!f.SetUp())
    {
        return;
    }
    Refusal c = {f.hub.get(), f.id, f.p->get(), f.l[0], f.w[0]};
    // The keyed broadcasts pass 2, then key 3, then TRUE. The source gets the key as the first
    // message value and the 2 as the second, hence "3 2 key 3". TRUE asks for the windows of all
    // events as well, and that second broadcast is made although the keyed one has just failed.
    // The 1 that the object broadcasts take before these values does not reach the journal.
    const RefusalRow rows[] = {
        {"AddListener", kSourceFailure, "QueryInterface EventSource; AddListener L0",
         [](Refusal& c) { return c.hub->AddListener(c.id, c.listener); }},
        {"AddKeyedListener", kSourceFailure, "QueryInterface EventSource; AddKeyedListener L0 key 2",
         [](Refusal& c) { return c.hub->AddKeyedListener(c.id, c.listener, 2); }},
        {"RemoveListener", kSourceFailure, "QueryInterface EventSource; RemoveListener L0",
         [](Refusal& c) { return c.hub->RemoveListener(c.id, c.listener); }},
        {"RemoveKeyedListener", kSourceFailure, "QueryInterface EventSource; RemoveKeyedListener L0 key 2",
         [](Refusal& c) { return c.hub->RemoveKeyedListener(c.id, c.listener, 2); }},
        {"AddWindow", kSourceFailure, "QueryInterface EventSource; AddWindow W0",
         [](Refusal& c) { return c.hub->AddWindow(c.id, c.window); }},
        {"AddKeyedWindow", kSourceFailure, "QueryInterface EventSource; AddKeyedWindow W0 key 2",
         [](Refusal& c) { return c.hub->AddKeyedWindow(c.id, c.window, 2); }},
        {"RemoveWindow", kSourceFailure, "QueryInterface EventSource; RemoveWindow W0",
         [](Refusal& c) { return c.hub->RemoveWindow(c.id, c.window); }},
        {"RemoveKeyedWindow", kSourceFailure, "QueryInterface EventSource; RemoveKeyedWindow W0 key 2",
         [](Refusal& c) { return c.hub->RemoveKeyedWindow(c.id, c.window, 2); }},
        {"PostToWindows", kSourceFailure, "QueryInterface EventSource; PostToWindows 0x8101 1 2",
         [](Refusal& c) { return c.hub->PostToWindows(c.id, kMessage, 1, 2); }},
        {"SendToWindows", kSourceFailure, "QueryInterface EventSource; SendToWindows 0x8101 1 2",
         [](Refusal& c) { return c.hub->SendToWindows(c.id, kMessage, 1, 2); }},
        {"PostToKeyedWindows", S_OK,
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 3 2 key 3; PostToWindows 0x8101 3 2",
         [](Refusal& c) { return c.hub->PostToKeyedWindows(c.id, kMessage, 2, 3, TRUE); }},
        {"SendToKeyedWindows", S_OK,
         "QueryInterface EventSource; SendToKeyedWindows 0x8101 3 2 key 3; SendToWindows 0x8101 3 2",
         [](Refusal& c) { return c.hub->SendToKeyedWindows(c.id, kMessage, 2, 3, TRUE); }},
        {"PostToObjectWindows", S_OK,
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 3 2 key 3; PostToWindows 0x8101 3 2",
         [](Refusal& c) { return c.hub->PostToObjectWindows(c.provider, kMessage, 1, 2, 3, TRUE); }},
        {"SendToObjectWindows", S_OK,
         "QueryInterface EventSource; SendToKeyedWindows 0x8101 3 2 key 3; SendToWindows 0x8101 3 2",
         [](Refusal& c) { return c.hub->SendToObjectWindows(c.provider, kMessage, 1, 2, 3, TRUE); }},
    };
    for (const RefusalRow& row : rows)
    {
        RowScope scope(row.name);
        ABI_CHECK_EQ(row.call(c), row.expected);
        // For the rows that return S_OK, only the journal shows that the source was called, and
        // that a refusal did not stop the second broadcast.
        CHECK_CALLS(f.p->Take(), row.calls);
        // A refused subscription leaves no count behind on the listener, from the source or from
        // the hub.
        CHECK_COUNTS(f.l.Counts(), {1});
        ABI_CHECK_EQ(f.p->Count(), 2);
    }
    // Checked once for the whole table: no row may have delivered a message to the window.
    CHECK_LINES(f.w.Take(), {});
    ABI_CHECK_EQ(f.hub->UnregisterService(f.id), S_OK);
}

}  // namespace hubabi
