// What every slot gives for what it refuses: its result, nothing written to an out value, no
// message to any window, and every count given back.
#include <windows.h>

#include <vector>

#include "abi_check.h"
#include "cases.h"
#include "harness.h"
#include "hub_abi_support.h"
#include "hub_count.h"
#include "listener_set.h"
#include "provider_module.h"
#include "row_scope.h"
#include "window_thread.h"

namespace hubabi
{

namespace
{

// The hub, the provider module, the listener F0 and the window V0 for the length of a case.
struct FailureFixture
{
    // The rows need all three parts, so the case ends early unless hub, windows and module are
    // ready; the module is not asked when one of the first two is not.
    bool SetUp() { return ABI_CHECK(hub.Ready() && w.Ready()) && module.Ready(); }

    HubCount hub;
    ProviderModule module;
    ListenerSet l{1, "F"};
    WindowThread w{1, "V"};
};

// Failures, each on an id of its own. After every row: nothing was written to the out value,
// no window received anything, and once the id is unregistered every provider the row made and
// the listener are back at the count of the row's own.
struct Failure
{
    HubSlots* hub;
    ProviderModule* module;
    // New for every row, so whatever one row leaves registered or waiting cannot decide the result
    // of the next.
    GUID id;
    // Shared by all rows, unlike the id: each row must leave it with a count of 1, or the
    // following rows start from a wrong count.
    InterfaceTable* listener;
    HWND window;
    // Starts as kSentinel and is compared with it after the row. Rows whose call is meant to fail
    // pass its address to the hub, while look-ups made for setup or checking use locals.
    void* out;
    // In order of creation, which the holds functions rely on: made[0] is the row's first provider
    // and made[1] its second. Each entry carries one count of the row's own, given back at the end
    // of the row.
    std::vector<InterfaceTable*> made;

    InterfaceTable* Make(uint32_t options)
    {
        InterfaceTable* provider = nullptr;
        module->create(id, options, &provider);
        // Recorded at once, so the provider is counted and released even when the hub then refuses
        // it.
        made.push_back(provider);
        return provider;
    }
    InterfaceTable* Registered(uint32_t options)
    {
        InterfaceTable* const provider = Make(options);
        // The result is not looked at, since this is setup. Once registered, the provider carries
        // the hub's count besides the row's own until the id is unregistered or replaced.
        hub->RegisterService(id, provider);
        return provider;
    }
    // True when the id has neither a provider nor waiting subscriptions.
    bool Empty()
    {
        void* answer = nullptr;
        // Both halves are needed. QueryService fails just the same when subscriptions wait without
        // a provider, but RemoveListener then gives S_OK, so only its E_FAIL shows that nothing
        // waits either.
        return hub->QueryService(id, &answer) == E_FAIL && hub->RemoveListener(id, listener) == E_FAIL;
    }
};

struct FailureRow
{
    const char* name;
    HRESULT expected;
    // Plain function pointers: the lambdas in the table capture nothing, and everything a row uses
    // must come in through the Failure.
    HRESULT (*call)(Failure& c);
    // What else must hold afterwards, or null.
    bool (*holds)(Failure& c);
};

}  // namespace

void FailuresGiveTheirResultsAndWriteNothing()
{
    FailureFixture f;
    if (!f.SetUp())
    {
        return;
    }
    const FailureRow rows[] = {
        {"QueryService with a null out", E_FAIL,
         [](Failure& c) {
             // With a provider in place, the null out is the only reason left for the call to
             // fail.
             c.Registered(kStandard);
             return c.hub->QueryService(c.id, nullptr);
         },
         nullptr},
        {"QueryService for an id without a provider", E_FAIL,
         [](Failure& c) { return c.hub->QueryService(c.id, &c.out); }, nullptr},
        {"FindService for an id without a provider", E_FAIL,
         [](Failure& c) { return c.hub->FindService(c.id, &c.out); }, nullptr},
        {"QueryKeyedService for a key never used", E_FAIL,
         [](Failure& c) {
             // The id does have a keyed provider, under key 1, so the failure for key 2 shows that
             // the key is part of the look-up.
             c.hub->RegisterKeyedService(c.id, c.Make(kStandard), 1);
             return c.hub->QueryKeyedService(c.id, &c.out, 2);
         },
         nullptr},
        {"QueryKeyedService with a null out", E_FAIL,
         [](Failure& c) {
             c.hub->RegisterKeyedService(c.id, c.Make(kStandard), 1);
             return c.hub->QueryKeyedService(c.id, nullptr, 1);
         },
         nullptr},
        {"QueryService of a provider that is no longer live", E_FAIL,
         [](Failure& c) {
             InterfaceTable* const provider = c.Registered(kStandard);
             // The provider is live when it registers and stops being so only afterwards, so this
             // tests the check made at the query. It is made live again before the row ends, so
             // that the clean-up meets an ordinary provider.
             c.module->setLive(provider, FALSE);
             const HRESULT result = c.hub->QueryService(c.id, &c.out);
             c.module->setLive(provider, TRUE);
             return result;
         },
         nullptr},
        {"RegisterService of null", E_FAIL, [](Failure& c) { return c.hub->RegisterService(c.id, nullptr); },
         [](Failure& c) { return c.Empty(); }},
        {"RegisterService of an object that refuses the id", E_FAIL,
         [](Failure& c) { return c.hub->RegisterService(c.id, c.Make(kWithoutService)); },
         [](Failure& c) { return c.Empty(); }},
        {"RegisterService of an object that is not live", E_FAIL,
         [](Failure& c) {
             InterfaceTable* const provider = c.Make(kStandard);
             // Here the provider stops being live before it is registered, so the registration
             // itself must refuse it.
             c.module->setLive(provider, FALSE);
             const HRESULT result = c.hub->RegisterService(c.id, provider);
             c.module->setLive(provider, TRUE);
             return result;
         },
         [](Failure& c) {
             // Not even asked: a provider that is not live is never called.
             char calls[64];
             return c.module->takeCalls(c.made[0], calls, sizeof calls) == 0 && c.Empty();
         }},
        {"RegisterService for an id that has a provider", E_FAIL,
         [](Failure& c) {
             c.Registered(kStandard);
             // The second provider is otherwise acceptable, so it is refused only because the id
             // is taken. The holds function then checks that the first one still answers.
             return c.hub->RegisterService(c.id, c.Make(kStandard));
         },
         [](Failure& c) {
             void* answer = nullptr;
             // Asks the first provider directly for its interface; the hub must hand out the same
             // address, which tells the first provider from the refused one.
             c.made[0]->QueryInterface(c.id, &answer);
             void* registered = nullptr;
             const bool first = c.hub->QueryService(c.id, &registered) == S_OK && registered == answer;
             // Both successful queries took a count on the first provider. They are given back
             // here, or the count check after the row would find more than 1.
             for (void* given : {answer, registered})
             {
                 if (given != nullptr)
                 {
                     static_cast<Service*>(given)->Release();
                 }
             }
             return first;
         }},
        {"RegisterKeyedService of null", E_FAIL,
         [](Failure& c) { return c.hub->RegisterKeyedService(c.id, nullptr, 1); }, nullptr},
        {"RegisterKeyedService of an object that refuses the id", E_FAIL,
         [](Failure& c) { return c.hub->RegisterKeyedService(c.id, c.Make(kWithoutService), 1); },
         [](Failure& c) {
             void* answer = nullptr;
             return c.hub->QueryKeyedService(c.id, &answer, 1) == E_FAIL;
         }},
        {"RegisterKeyedService for an id and key that have a provider", E_FAIL,
         [](Failure& c) {
             // Both registrations use key 1, as a different key would not collide.
             c.hub->RegisterKeyedService(c.id, c.Make(kStandard), 1);
             return c.hub->RegisterKeyedService(c.id, c.Make(kStandard), 1);
         },
         nullptr},
        {"ReplaceService with an object that refuses the id", E_FAIL,
         [](Failure& c) {
             c.Registered(kStandard);
             // Replacing drops the old provider before the new one is accepted, so a refusal
             // leaves the id with none.
             return c.hub->ReplaceService(c.id, c.Make(kWithoutService));
         },
         [](Failure& c) {
             // The old provider is gone all the same.
             return c.made[0]->Count() == 1 && c.Empty();
         }},
        {"ReplaceKeyedService with an object that refuses the id", E_FAIL,
         [](Failure& c) {
             c.hub->RegisterKeyedService(c.id, c.Make(kStandard), 1);
             return c.hub->ReplaceKeyedService(c.id, c.Make(kWithoutService), 1);
         },
         [](Failure& c) {
             void* answer = nullptr;
             // As for the unkeyed call: the old provider is down to the row's own count and key 1
             // has no provider any more.
             return c.made[0]->Count() == 1 && c.hub->QueryKeyedService(c.id, &answer, 1) == E_FAIL;
         }},
        {"UnregisterService of an id never registered", S_OK,
         [](Failure& c) { return c.hub->UnregisterService(c.id); }, nullptr},
        {"UnregisterKeyedService of an id never registered", S_OK,
         [](Failure& c) { return c.hub->UnregisterKeyedService(c.id, 1); }, nullptr},
        // A refused registration is reported, though the waiting subscriptions still move.
        {"RegisterServiceAndAdopt of an object that refuses the id", E_FAIL,
         [](Failure& c) { return c.hub->RegisterServiceAndAdopt(c.id, c.Make(kWithoutService)); },
         [](Failure& c) { return c.Empty(); }},
        {"RegisterServiceAndAdopt for an id that has a provider", E_FAIL,
         [](Failure& c) {
             c.Registered(kStandard);
             // The refused provider is made[1]; its count of 1 afterwards shows that the hub kept
             // nothing of it.
             return c.hub->RegisterServiceAndAdopt(c.id, c.Make(kStandard));
         },
         [](Failure& c) { return c.made[1]->Count() == 1; }},
        {"AddListener of null", E_FAIL, [](Failure& c) { return c.hub->AddListener(c.id, nullptr); },
         [](Failure& c) { return c.Empty(); }},
        {"AddKeyedListener of null", E_FAIL,
         [](Failure& c) { return c.hub->AddKeyedListener(c.id, nullptr, 1); },
         [](Failure& c) { return c.Empty(); }},
        {"AddWindow of null", E_FAIL, [](Failure& c) { return c.hub->AddWindow(c.id, nullptr); },
         [](Failure& c) { return c.Empty(); }},
        {"AddKeyedWindow of null", E_FAIL, [](Failure& c) { return c.hub->AddKeyedWindow(c.id, nullptr, 1); },
         [](Failure& c) { return c.Empty(); }},
        {"AddWindow of a handle that is no window, without a provider", E_FAIL,
         [](Failure& c) { return c.hub->AddWindow(c.id, kNoWindow); },
         [](Failure& c) {
             // The subscriptions that wait were set up all the same.
             return c.hub->RemoveListener(c.id, c.listener) == S_OK;
         }},
        {"RemoveListener of null", E_FAIL,
         [](Failure& c) {
             // Gives the id a waiting subscription first. Without one the call would fail for that
             // reason alone, and the row would say nothing about null.
             c.hub->AddListener(c.id, c.listener);
             return c.hub->RemoveListener(c.id, nullptr);
         },
         nullptr},
        {"RemoveKeyedListener of null", E_FAIL,
         [](Failure& c) {
             // An unkeyed subscription serves as setup for the keyed call too; it only has to make
             // something wait for the id.
             c.hub->AddListener(c.id, c.listener);
             return c.hub->RemoveKeyedListener(c.id, nullptr, 1);
         },
         nullptr},
        {"RemoveWindow of null", E_FAIL,
         [](Failure& c) {
             c.hub->AddListener(c.id, c.listener);
             return c.hub->RemoveWindow(c.id, nullptr);
         },
         nullptr},
        {"RemoveKeyedWindow of null", E_FAIL,
         [](Failure& c) {
             c.hub->AddListener(c.id, c.listener);
             return c.hub->RemoveKeyedWindow(c.id, nullptr, 1);
         },
         nullptr},
        {"RemoveListener with neither a provider nor waiting subscriptions", E_FAIL,
         [](Failure& c) { return c.hub->RemoveListener(c.id, c.listener); },
         [](Failure& c) { return c.Empty(); }},
        {"RemoveKeyedListener with neither a provider nor waiting subscriptions", E_FAIL,
         [](Failure& c) { return c.hub->RemoveKeyedListener(c.id, c.listener, 1); },
         [](Failure& c) { return c.Empty(); }},
        {"RemoveWindow with neither a provider nor waiting subscriptions", E_FAIL,
         [](Failure& c) { return c.hub->RemoveWindow(c.id, c.window); },
         [](Failure& c) { return c.Empty(); }},
        {"RemoveKeyedWindow with neither a provider nor waiting subscriptions", E_FAIL,
         [](Failure& c) { return c.hub->RemoveKeyedWindow(c.id, c.window, 1); },
         [](Failure& c) { return c.Empty(); }},
        {"AddListener through a provider without an EventSource", E_FAIL,
         [](Failure& c) {
             // The id has a provider, so the subscription has nowhere to wait and must fail. The
             // listener's count of 1 shows that it was not kept.
             c.Registered(kWithoutEventSource);
             return c.hub->AddListener(c.id, c.listener);
         },
         [](Failure& c) { return c.listener->Count() == 1; }},
        {"AddKeyedWindow through a provider without an EventSource", E_FAIL,
         [](Failure& c) {
             c.Registered(kWithoutEventSource);
             return c.hub->AddKeyedWindow(c.id, c.window, 1);
         },
         nullptr},
        {"RemoveListener through a provider without an EventSource", S_OK,
         [](Failure& c) {
             // Unlike adding, removing through such a provider succeeds, even though this listener
             // was never added.
             c.Registered(kWithoutEventSource);
             return c.hub->RemoveListener(c.id, c.listener);
         },
         nullptr},
        {"RemoveWindow through a provider without an EventSource", S_OK,
         [](Failure& c) {
             c.Registered(kWithoutEventSource);
             return c.hub->RemoveWindow(c.id, c.window);
         },
         nullptr},
        {"PostToWindows without a provider", E_FAIL,
         [](Failure& c) {
             // The window is waiting when the message is posted. The call must fail, and the empty
             // list of received messages after the row shows that nothing went to the waiting
             // window.
             c.hub->AddWindow(c.id, c.window);
             return c.hub->PostToWindows(c.id, kMessage, 1, 2);
         },
         nullptr},
        {"SendToWindows without a provider", E_FAIL,
         [](Failure& c) {
             c.hub->AddWindow(c.id, c.window);
             return c.hub->SendToWindows(c.id, kMessage, 1, 2);
         },
         nullptr},
        {"PostToKeyedWindows without a provider", E_FAIL,
         [](Failure& c) { return c.hub->PostToKeyedWindows(c.id, kMessage, 2, 1, TRUE); }, nullptr},
        {"SendToKeyedWindows without a provider", E_FAIL,
         [](Failure& c) { return c.hub->SendToKeyedWindows(c.id, kMessage, 2, 1, TRUE); }, nullptr},
        {"PostToWindows through a provider without an EventSource", E_FAIL,
         [](Failure& c) {
             c.Registered(kWithoutEventSource);
             return c.hub->PostToWindows(c.id, kMessage, 1, 2);
         },
         nullptr},
        {"SendToKeyedWindows through a provider without an EventSource", E_FAIL,
         [](Failure& c) {
             c.Registered(kWithoutEventSource);
             return c.hub->SendToKeyedWindows(c.id, kMessage, 2, 1, TRUE);
         },
         nullptr},
        {"PostToWindows through a provider that is no longer live", E_FAIL,
         [](Failure& c) {
             InterfaceTable* const provider = c.Registered(kStandard);
             // Subscribed while the provider is live, so there is a window the message could reach
             // if the hub did not check again at delivery.
             c.hub->AddWindow(c.id, c.window);
             c.module->setLive(provider, FALSE);
             const HRESULT result = c.hub->PostToWindows(c.id, kMessage, 1, 2);
             c.module->setLive(provider, TRUE);
             return result;
         },
         nullptr},
        {"PostToObjectWindows of null", E_FAIL,
         [](Failure& c) { return c.hub->PostToObjectWindows(nullptr, kMessage, 1, 2, kNoKey, TRUE); },
         nullptr},
        {"SendToObjectWindows of an object without an EventSource", E_FAIL,
         [](Failure& c) {
             // This slot takes the object itself, so the provider is made but never registered.
             return c.hub->SendToObjectWindows(c.Make(kWithoutEventSource), kMessage, 1, 2, kNoKey, TRUE);
         },
         nullptr},
    };
    for (const FailureRow& row : rows)
    {
        RowScope scope(row.name);
        // Aggregate initialisation goes by position, so the values must follow the order of
        // Failure's fields.
        Failure c = {f.hub.get(), &f.module, NewId(), f.l[0], f.w[0], kSentinel, {}};
        // A wrong result is noted but does not end the row, so the clean-up below still runs and
        // the next row starts from a known state.
        ABI_CHECK_EQ(row.call(c), row.expected);
        ABI_CHECK(c.out == kSentinel);
        if (row.holds != nullptr)
        {
            // Runs before the unregistering below, because it examines the state the failed call
            // left in the hub.
            ABI_CHECK(row.holds(c));
        }
        CHECK_LINES(f.w.Take(), {});
        // Also has to drop a listener that still waits, as in the rows that remove null; otherwise
        // the listener's count below would not be 1. Key 1 is the only key under which a row
        // registers a provider.
        f.hub->UnregisterService(c.id);
        f.hub->UnregisterKeyedService(c.id, 1);
        CountList counts;
        for (InterfaceTable* provider : c.made)
        {
            // Read after the unregistering, when the hub should hold nothing, so a count above 1
            // means the failed call leaked one.
            counts.push_back(provider->Count());
        }
        CheckSame(counts, CountList(c.made.size(), 1), "every provider is back at the row's own count",
                  __FILE__, __LINE__);
        CHECK_COUNTS(f.l.Counts(), {1});
        for (InterfaceTable* provider : c.made)
        {
            // Gives up the row's own count, so it comes after the last use of the providers.
            provider->Release();
        }
    }
}

}  // namespace hubabi
