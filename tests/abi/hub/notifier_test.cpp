// The delivery slots: the EventSource operations each one calls, with their arguments, and what
// real windows receive, posted or sent.
#include <windows.h>

#include <optional>

#include "abi_check.h"
#include "cases.h"
#include "harness.h"
#include "hub_abi_support.h"
#include "hub_count.h"
#include "provider.h"
#include "provider_module.h"
#include "row_scope.h"
#include "window_thread.h"

namespace hubabi
{

namespace
{

// The hub, the provider module and a provider registered for an id of the case's own, with the
// windows W0 subscribed for all events, W1 for key 9 and W2 for key 4, and what that journaled
// taken.
struct NotifierFixture
{
    // Fills p only on the way to returning true, so after false the caller must stop without
    // touching p.
    bool SetUp()
    {
        if (!ABI_CHECK(hub.Ready() && w.Ready()) || !module.Ready())
        {
            return false;
        }
        // Built here and not with the other members, so that no provider is made on a module that
        // is not ready.
        p.emplace(module, id);
        ABI_CHECK_EQ(hub->RegisterService(id, p->get()), S_OK);
        // The provider is registered before any window is added, so these subscriptions go to its
        // EventSource instead of waiting for a provider to appear.
        ABI_CHECK_EQ(hub->AddWindow(id, w[0]), S_OK);
        ABI_CHECK_EQ(hub->AddKeyedWindow(id, w[1], 9), S_OK);
        ABI_CHECK_EQ(hub->AddKeyedWindow(id, w[2], 4), S_OK);
        // CheckCalls compares the whole journal, so setup calls left in it would fail the first
        // row.
        p->Take();
        return true;
    }

    // Members are destroyed in reverse order: the provider goes first, then the windows and the
    // module, and the hub's count is given back last.
    HubCount hub;
    ProviderModule module;
    WindowThread w{3};
    const GUID id = NewId();
    std::optional<Provider> p;
};

// Every delivery slot with the EventSource operations it calls, their arguments, and what real
// windows receive: W0 is subscribed for all events, W1 for key 9, W2 for key 4.
struct Delivery
{
    HubSlots* hub;
    GUID id;
    InterfaceTable* provider;
};

// Both expected strings hold a whole sequence joined with "; ", in order; an empty one means that
// nothing may arrive.
struct DeliveryRow
{
    const char* name;
    const char* calls;
    const char* received;
    // A plain function pointer, so the row lambdas capture nothing and get the hub, id and
    // provider through c.
    HRESULT (*call)(Delivery& c);
};

}  // namespace

void DeliverySlotsCallTheirEventSourceOperationsAndReachTheWindows()
{
    NotifierFixture f;
    if (!f.SetUp())
    {
        return;
    }
    Delivery c = {f.hub.get(), f.id, f.p->get()};
    // A key takes the place of the message's first argument, also in the delivery to all that
    // follows the keyed one: slot 22 called with 5, 6 and key 4 gives "4 6" to W2 and then to W0.
    // With kNoKey the 5 stays and the keyed operation is left out. A delivery to all reaches W0
    // alone, since W1 and W2 are subscribed by key.
    const DeliveryRow rows[] = {
        {"slot 18, PostToWindows", "QueryInterface EventSource; PostToWindows 0x8101 5 6",
         "W0 0x8101 5 6 posted", [](Delivery& c) { return c.hub->PostToWindows(c.id, kMessage, 5, 6); }},
        {"slot 20, SendToWindows", "QueryInterface EventSource; SendToWindows 0x8101 5 6",
         "W0 0x8101 5 6 sent", [](Delivery& c) { return c.hub->SendToWindows(c.id, kMessage, 5, 6); }},
        {"slot 19, PostToKeyedWindows, also to all",
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 9 6 key 9; PostToWindows 0x8101 9 6",
         "W1 0x8101 9 6 posted; W0 0x8101 9 6 posted",
         [](Delivery& c) { return c.hub->PostToKeyedWindows(c.id, kMessage, 6, 9, TRUE); }},
        {"slot 19, PostToKeyedWindows, the key only",
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 4 -6 key 4", "W2 0x8101 4 -6 posted",
         [](Delivery& c) { return c.hub->PostToKeyedWindows(c.id, kMessage, -6, 4, FALSE); }},
        {"slot 19, PostToKeyedWindows, a key without windows: the source's failure is ignored",
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 8 6 key 8", "",
         [](Delivery& c) { return c.hub->PostToKeyedWindows(c.id, kMessage, 6, 8, FALSE); }},
        {"slot 21, SendToKeyedWindows, also to all",
         "QueryInterface EventSource; SendToKeyedWindows 0x8101 9 6 key 9; SendToWindows 0x8101 9 6",
         "W1 0x8101 9 6 sent; W0 0x8101 9 6 sent",
         [](Delivery& c) { return c.hub->SendToKeyedWindows(c.id, kMessage, 6, 9, TRUE); }},
        {"slot 21, SendToKeyedWindows, the key only",
         "QueryInterface EventSource; SendToKeyedWindows 0x8101 4 6 key 4", "W2 0x8101 4 6 sent",
         [](Delivery& c) { return c.hub->SendToKeyedWindows(c.id, kMessage, 6, 4, FALSE); }},
        {"slot 22, PostToObjectWindows, a key and all",
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 4 6 key 4; PostToWindows 0x8101 4 6",
         "W2 0x8101 4 6 posted; W0 0x8101 4 6 posted",
         [](Delivery& c) { return c.hub->PostToObjectWindows(c.provider, kMessage, 5, 6, 4, TRUE); }},
        {"slot 22, PostToObjectWindows, no key and not all", "QueryInterface EventSource", "",
         [](Delivery& c) { return c.hub->PostToObjectWindows(c.provider, kMessage, 5, 6, kNoKey, FALSE); }},
        {"slot 22, PostToObjectWindows, no key, all", "QueryInterface EventSource; PostToWindows 0x8101 5 6",
         "W0 0x8101 5 6 posted",
         [](Delivery& c) { return c.hub->PostToObjectWindows(c.provider, kMessage, 5, 6, kNoKey, TRUE); }},
        {"slot 23, SendToObjectWindows, the key only",
         "QueryInterface EventSource; SendToKeyedWindows 0x8101 9 6 key 9", "W1 0x8101 9 6 sent",
         [](Delivery& c) { return c.hub->SendToObjectWindows(c.provider, kMessage, 5, 6, 9, FALSE); }},
        {"slot 23, SendToObjectWindows, no key, all", "QueryInterface EventSource; SendToWindows 0x8101 5 6",
         "W0 0x8101 5 6 sent",
         [](Delivery& c) { return c.hub->SendToObjectWindows(c.provider, kMessage, 5, 6, kNoKey, TRUE); }},
    };
    // The rows share one fixture, so each must take both the journal and the received messages, or
    // they would show up in the next row.
    for (const DeliveryRow& row : rows)
    {
        RowScope scope(row.name);
        // S_OK is expected of every row, also of the one for key 8, where the source's own
        // operation fails.
        ABI_CHECK_EQ(row.call(c), S_OK);
        CHECK_CALLS(f.p->Take(), row.calls);
        CHECK_CALLS(f.w.Take(), row.received);
        // The count has to be back at 2 after each row; a slot that kept the interface it got from
        // QueryInterface would leave it higher.
        ABI_CHECK_EQ(f.p->Count(), 2);
    }
    // Ends the registration while the provider still exists: f destroys p before its other
    // members, and the hub would otherwise keep an entry for it.
    ABI_CHECK_EQ(f.hub->UnregisterService(f.id), S_OK);
}

}  // namespace hubabi
