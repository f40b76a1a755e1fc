// The hub's provider registries through the SDK's slots: one provider per id for the process and
// per key, refusals that touch nothing, replacement, the tables' lifetime, what the registries
// log, and providers whose destructors call the hub while it unregisters them.
#include "hub/provider_registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "hub_test.h"
#include "listener_set.h"
#include "pagebridge/exports.h"
#include "pagebridge/ids.h"
#include "pagebridge/log.h"
#include "pagebridge/object_lifetime.h"
#include "recording_provider.h"
#include "registry/registry_access.h"
#include "window_thread.h"

using namespace pagebridge;
using namespace hubtest;

namespace
{

using ProviderRegistryTest = HubTest;

// The counts are traced throughout: the test's own hold makes 1, a registration makes it 2, and
// each answered query adds one for the caller. A provider refused because the id is taken must be
// left at 1, with nothing held for it.
TEST_F(ProviderRegistryTest, SecondProviderIsRefusedAndKeepsItsCount)
{
    const GUID id = TestId(1);
    Owned<RecordingProvider> first(id);
    Owned<RecordingProvider> second(id);
    ASSERT_EQ(hub->RegisterService(id, first.get()), S_OK);
    EXPECT_EQ(first->Count(), 2);
    EXPECT_EQ(hub->RegisterService(id, second.get()), E_FAIL);
    EXPECT_EQ(second->Count(), 1);

    for (const bool find : {false, true})
    {
        SCOPED_TRACE(find ? "FindService" : "QueryService");
        void* answer = nullptr;
        ASSERT_EQ(find ? hub->FindService(id, &answer) : hub->QueryService(id, &answer), S_OK);
        // The answer arrives as a void pointer, so it is compared with the EventSource base
        // pointer, which is what RecordingProvider's constructor registers for its id.
        EXPECT_EQ(answer, static_cast<EventSource*>(first.get()));
        EXPECT_EQ(first->Count(), 3);
        // Gives back the count the query added, 3 to 2, so that the second pass starts from the
        // same state as the first.
        first->Release();
    }

    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_EQ(first->Count(), 1);
    // Unregistering an id that is already empty still succeeds, and must not release the provider
    // a second time; the registry gave its count back in the call before.
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    void* answer = nullptr;
    EXPECT_EQ(hub->QueryService(id, &answer), E_FAIL);
}

// Each case runs against the same refusing provider and the same out pointer, so anything a failed
// call writes or retains shows up right after it. Queries need a valid out pointer and an entry;
// unregistering something absent counts as success.
TEST_F(ProviderRegistryTest, RefusalsAndMissingEntriesFailWithoutTouchingAnything)
{
    const GUID id = TestId(2);
    const GUID never = TestId(3);
    // It does not answer its own id but still answers EventSourceId, so a refusal here comes from
    // the id it is being registered under.
    Owned<RecordingProvider> refusing(id, RecordingProvider::Options{.answersId = false});
    // A recognisable non-null value: a failed query that cleared its out pointer would be noticed
    // just as one that filled it.
    void* const sentinel = reinterpret_cast<void*>(0xbdbdbdbd);
    void* out = sentinel;
    // One call with its expected result; the lambdas capture by reference, so the cases share the
    // locals above and must not outlive them.
    struct Case
    {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    const Case cases[] = {
        {"RegisterService null", [&] { return hub->RegisterService(id, nullptr); }, E_FAIL},
        {"RegisterService refusing", [&] { return hub->RegisterService(id, refusing.get()); }, E_FAIL},
        {"RegisterKeyedService null", [&] { return hub->RegisterKeyedService(id, nullptr, 20); }, E_FAIL},
        {"RegisterKeyedService refusing", [&] { return hub->RegisterKeyedService(id, refusing.get(), 20); },
         E_FAIL},
        {"RegisterServiceAndAdopt refusing", [&] { return hub->RegisterServiceAndAdopt(id, refusing.get()); },
         E_FAIL},
        {"ReplaceService refusing", [&] { return hub->ReplaceService(id, refusing.get()); }, E_FAIL},
        {"ReplaceKeyedService refusing", [&] { return hub->ReplaceKeyedService(id, refusing.get(), 20); },
         E_FAIL},
        {"QueryService null out", [&] { return hub->QueryService(id, nullptr); }, E_FAIL},
        {"QueryKeyedService null out", [&] { return hub->QueryKeyedService(id, nullptr, 20); }, E_FAIL},
        {"FindService null out", [&] { return hub->FindService(id, nullptr); }, E_FAIL},
        {"QueryService never registered", [&] { return hub->QueryService(never, &out); }, E_FAIL},
        {"FindService never registered", [&] { return hub->FindService(never, &out); }, E_FAIL},
        {"QueryKeyedService key never used", [&] { return hub->QueryKeyedService(never, &out, 21); }, E_FAIL},
        {"UnregisterService never registered", [&] { return hub->UnregisterService(never); }, S_OK},
        {"UnregisterKeyedService never registered", [&] { return hub->UnregisterKeyedService(never, 21); },
         S_OK},
    };
    // Checking after each call makes the trace name the case at fault. A count of 1 after the
    // adopting registration also shows that a refused adoption leaves the caller's count with the
    // caller.
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.call(), test.expected);
        EXPECT_EQ(out, sentinel);
        EXPECT_EQ(refusing->Count(), 1);
    }
    // Key 21 was only queried and unregistered above, and neither may create a table for it.
    EXPECT_FALSE(Internal()->HasKeyedTable(21));

    // The entries the failed queries left behind do not stand in the way of a registration.
    Owned<RecordingProvider> provider(never);
    // The same provider can sit in both registries at once, each with a count of its own: the
    // test's 1 plus one for the process and one for key 21 makes 3, and the two removals bring it
    // back to 1.
    EXPECT_EQ(hub->RegisterService(never, provider.get()), S_OK);
    EXPECT_EQ(hub->RegisterKeyedService(never, provider.get(), 21), S_OK);
    EXPECT_EQ(provider->Count(), 3);
    EXPECT_EQ(hub->UnregisterService(never), S_OK);
    EXPECT_EQ(hub->UnregisterKeyedService(never, 21), S_OK);
    EXPECT_EQ(provider->Count(), 1);
}

// The registry's refusals reach the log: the process logger at level 3, to the debugger.
TEST_F(ProviderRegistryTest, RefusalsAndRemovalsAreReportedThroughTheLog)
{
    // The process id keeps test processes running at the same time from sharing, or deleting, each
    // other's settings.
    const std::wstring key = L"Software\\pagebridge-test\\hub-log-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring settings = key + L"\\Logging";
    RegistryAccess registry;
    // The values are written before Init is given the parent key, so that the settings are already
    // in place when the logger starts.
    ASSERT_TRUE(registry.WriteDword(HKEY_CURRENT_USER, settings.c_str(), L"Level", 3));
    ASSERT_TRUE(registry.WriteDword(HKEY_CURRENT_USER, settings.c_str(), L"Mode", 1));
    LogInterface* log = nullptr;
    ASSERT_EQ(GetLogger(&log), S_OK);
    ASSERT_EQ(log->Init(L"hub.log", HKEY_CURRENT_USER, key.c_str(), FALSE, nullptr, TRUE), S_OK);
    testhost::DebugCapture capture;
    // The result is dropped so that the later Take holds what the calls below log, not leftovers
    // from the setup.
    capture.Take();

    const GUID id = TestId(18);
    InterfaceId text(id);
    // The id's text is wide while the captured lines are narrow, so it is converted before being
    // built into the expected messages.
    const std::string name = [&] {
        char narrow[InterfaceId::kTextLength];
        std::snprintf(narrow, sizeof narrow, "%ls", text.Text());
        return std::string(narrow);
    }();
    Owned<RecordingProvider> first(id);
    Owned<RecordingProvider> second(id);
    ASSERT_EQ(hub->RegisterService(id, first.get()), S_OK);
    EXPECT_EQ(hub->RegisterService(id, second.get()), E_FAIL);
    ASSERT_EQ(hub->RegisterKeyedService(id, first.get(), 7), S_OK);
    EXPECT_EQ(hub->RegisterKeyedService(id, second.get(), 7), E_FAIL);
    void* answer = nullptr;
    // Key 7 has a provider and key 8 has none at all, so this failure is reported as a key without
    // providers.
    EXPECT_EQ(hub->QueryKeyedService(id, &answer, 8), E_FAIL);
    EXPECT_EQ(hub->UnregisterKeyedService(id, 7), S_OK);
    EXPECT_EQ(hub->UnregisterService(id), S_OK);

    const std::vector<std::string> lines = capture.Take();
    const std::string expected[] = {
        "EventHub: provider for " + name + " not registered: the id already has a provider",
        "EventHub: keyed provider for " + name + " not registered: key 7 already has a provider for the id",
        "EventHub: no keyed provider for " + name + ": key 8 has no providers",
        "EventHub: removing the keyed provider for " + name + " under key 7",
    };
    // The expected text may follow a prefix but must be directly followed by the line ending, so a
    // message with extra words at its end does not match. Order and other lines are not checked.
    for (const std::string& line : expected)
    {
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& seen) {
            return seen.find(line + "\r\n") != std::string::npos;
        });
        EXPECT_TRUE(found) << line;
    }
    // The logger belongs to the process, so its level is set back to 0 before later tests run.
    log->SetLevel(0);
    log->Release();
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// A replacement drops the old provider first and for good: if the new one is then refused, the
// entry stays empty instead of falling back to the old provider. Both registries must behave
// alike, so the same steps run through a table of calls.
TEST_F(ProviderRegistryTest, ReplaceReleasesTheOldProviderEvenWhenTheNewOneIsRefused)
{
    const GUID id = TestId(4);
    Owned<RecordingProvider> old(id);
    Owned<RecordingProvider> next(id);
    Owned<RecordingProvider> refusing(id, RecordingProvider::Options{.answersId = false});
    // The calls of one registry with id and key already bound, so that the loop body does not
    // depend on which registry it tests.
    struct Registry
    {
        const char* name;
        std::function<HRESULT(InterfaceTable*)> add;
        std::function<HRESULT(InterfaceTable*)> replace;
        std::function<HRESULT(void**)> query;
    };
    const Registry registries[] = {
        {"process", [&](InterfaceTable* p) { return hub->RegisterService(id, p); },
         [&](InterfaceTable* p) { return hub->ReplaceService(id, p); },
         [&](void** out) { return hub->QueryService(id, out); }},
        {"key 40", [&](InterfaceTable* p) { return hub->RegisterKeyedService(id, p, 40); },
         [&](InterfaceTable* p) { return hub->ReplaceKeyedService(id, p, 40); },
         [&](void** out) { return hub->QueryKeyedService(id, out, 40); }},
    };
    // Each pass ends with every provider back at the test's own count of 1, which lets the second
    // pass reuse them.
    for (const Registry& registry : registries)
    {
        SCOPED_TRACE(registry.name);
        ASSERT_EQ(registry.add(old.get()), S_OK);
        EXPECT_EQ(registry.replace(next.get()), S_OK);
        EXPECT_EQ(old->Count(), 1);
        // One count is the test's and one the registry's; the old provider above is down to the
        // test's alone.
        EXPECT_EQ(next->Count(), 2);
        void* answer = nullptr;
        ASSERT_EQ(registry.query(&answer), S_OK);
        EXPECT_EQ(answer, static_cast<EventSource*>(next.get()));
        next->Release();

        // The refused replacement still releases next, 2 to 1, and takes no count on the refusing
        // provider, so the query after it finds nothing.
        EXPECT_EQ(registry.replace(refusing.get()), E_FAIL);
        EXPECT_EQ(next->Count(), 1);
        EXPECT_EQ(refusing->Count(), 1);
        EXPECT_EQ(registry.query(&answer), E_FAIL);
    }
    // The refused replacement removed the key's only provider, so its table is gone too, and the
    // failed query afterwards did not bring it back.
    EXPECT_FALSE(Internal()->HasKeyedTable(40));
}

// An entry is found by id and key together: the same id may have different providers under
// different keys, and one key may serve several ids. The table for a key exists as long as at
// least one provider is registered under it.
TEST_F(ProviderRegistryTest, KeyedProvidersAreIndependentAndATableGoesWithItsLastEntry)
{
    const GUID id = TestId(5);
    const GUID other = TestId(6);
    const GUID unregistered = TestId(7);
    Owned<RecordingProvider> five(id);
    Owned<RecordingProvider> seven(id);
    Owned<RecordingProvider> otherFive(other);
    ASSERT_EQ(hub->RegisterKeyedService(id, five.get(), 50005), S_OK);
    ASSERT_EQ(hub->RegisterKeyedService(id, seven.get(), 50007), S_OK);
    ASSERT_EQ(hub->RegisterKeyedService(other, otherFive.get(), 50005), S_OK);
    // Being registered under 50007 does not help seven under 50005, where the id is taken. Its
    // count stays at 2, the test's and the one for 50007.
    EXPECT_EQ(hub->RegisterKeyedService(id, seven.get(), 50005), E_FAIL);
    EXPECT_EQ(seven->Count(), 2);

    void* answer = nullptr;
    ASSERT_EQ(hub->QueryKeyedService(id, &answer, 50005), S_OK);
    EXPECT_EQ(answer, static_cast<EventSource*>(five.get()));
    five->Release();
    ASSERT_EQ(hub->QueryKeyedService(id, &answer, 50007), S_OK);
    EXPECT_EQ(answer, static_cast<EventSource*>(seven.get()));
    seven->Release();
    EXPECT_EQ(hub->QueryKeyedService(id, &answer, 50006), E_FAIL);
    // A keyed registration is not visible to the process-wide lookup.
    EXPECT_EQ(hub->QueryService(id, &answer), E_FAIL);

    EXPECT_EQ(hub->UnregisterKeyedService(id, 50005), S_OK);
    // The provider for the other id still uses the table, so it goes only with the next removal.
    EXPECT_TRUE(Internal()->HasKeyedTable(50005));
    EXPECT_EQ(hub->UnregisterKeyedService(other, 50005), S_OK);
    EXPECT_FALSE(Internal()->HasKeyedTable(50005));
    // A key whose table was destroyed can be used again and gets a new one.
    ASSERT_EQ(hub->RegisterKeyedService(id, five.get(), 50005), S_OK);
    EXPECT_TRUE(Internal()->HasKeyedTable(50005));
    EXPECT_EQ(hub->UnregisterKeyedService(id, 50005), S_OK);

    // A query for an id the key never had leaves nothing behind: the table goes with its last
    // provider.
    EXPECT_EQ(hub->QueryKeyedService(unregistered, &answer, 50007), E_FAIL);
    EXPECT_EQ(hub->UnregisterKeyedService(id, 50007), S_OK);
    EXPECT_FALSE(Internal()->HasKeyedTable(50007));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((Counts{five->Count(), seven->Count(), otherFive->Count()}), (Counts{1, 1, 1}));
}

// A provider of member storage that its owner ended while it was registered leaves its entry
// counting as absent: the next registration takes the entry over, and the hub keeps the new
// provider's count, and answers with it, until it is unregistered.
TEST_F(ProviderRegistryTest, RegistrationOverAProviderThatEndedKeepsTheNewOne)
{
    const GUID id = TestId(28);
    constexpr uint32_t kKey = 70001;
    struct Registry
    {
        const char* what;
        std::function<HRESULT(InterfaceTable*)> add;
        std::function<HRESULT(void**)> query;
        std::function<HRESULT()> remove;
    };
    const Registry registries[] = {
        {"process", [&](InterfaceTable* provider) { return hub->RegisterService(id, provider); },
         [&](void** out) { return hub->QueryService(id, out); }, [&] { return hub->UnregisterService(id); }},
        {"keyed", [&](InterfaceTable* provider) { return hub->RegisterKeyedService(id, provider, kKey); },
         [&](void** out) { return hub->QueryKeyedService(id, out, kKey); },
         [&] { return hub->UnregisterKeyedService(id, kKey); }},
    };
    for (const Registry& registry : registries)
    {
        SCOPED_TRACE(registry.what);
        Owned<RecordingProvider> next(id);
        // The optional supplies storage that outlives the object, so the provider can be ended at
        // a chosen moment while its registration stands.
        std::optional<StaticObject<RecordingProvider>> ended(std::in_place, id);
        ASSERT_EQ(registry.add(&*ended), S_OK);
        ended.reset();
        void* answer = nullptr;
        // The entry is still there, but the query must fail rather than hand out the ended
        // provider.
        EXPECT_EQ(registry.query(&answer), E_FAIL);

        // There is deliberately no unregistration in between: the registration itself has to
        // replace the dead entry.
        ASSERT_EQ(registry.add(next.get()), S_OK);
        EXPECT_EQ(next->Count(), 2);
        ASSERT_EQ(registry.query(&answer), S_OK);
        EXPECT_EQ(answer, static_cast<EventSource*>(next.get()));
        next->Release();
        // The query's count is gone and the registry's remains; 1 here would mean the hub had
        // released the new provider in place of the ended one.
        EXPECT_EQ(next->Count(), 2);
        EXPECT_EQ(registry.remove(), S_OK);
        EXPECT_EQ(next->Count(), 1);
    }
}

// The release inside UnregisterKeyedService may run a provider's destructor that unregisters
// the key's other provider, emptying and destroying the table on the way.
TEST_F(ProviderRegistryTest, ProviderDestructorThatUnregistersItsNeighbourLeavesTheTableSound)
{
    const GUID first = TestId(8);
    const GUID neighbour = TestId(9);
    // Not an Owned: the registration holds its only count, so unregistering it runs the
    // destructor. The pointer must not be used after that call.
    RecordingProvider* const leaving = new RecordingProvider(first);
    Owned<RecordingProvider> staying(neighbour);
    ASSERT_EQ(hub->RegisterKeyedService(first, leaving, 60001), S_OK);
    ASSERT_EQ(hub->RegisterKeyedService(neighbour, staying.get(), 60001), S_OK);
    // Runs inside the outer UnregisterKeyedService for the same key and removes the last provider
    // there, so the outer call must not rely on the table once it has released its provider.
    leaving->onDestroyed = [this, neighbour] { hub->UnregisterKeyedService(neighbour, 60001); };

    EXPECT_EQ(hub->UnregisterKeyedService(first, 60001), S_OK);
    EXPECT_EQ(staying->Count(), 1);
    EXPECT_FALSE(Internal()->HasKeyedTable(60001));
    // Registering under the key again shows that the nested removal left no stale table behind.
    ASSERT_EQ(hub->RegisterKeyedService(neighbour, staying.get(), 60001), S_OK);
    EXPECT_EQ(hub->UnregisterKeyedService(neighbour, 60001), S_OK);
    EXPECT_FALSE(Internal()->HasKeyedTable(60001));
}

// Looking up, routing to and broadcasting for ids and keys that have nothing registered leaves
// no entry behind, nor does a pending topic whose last subscription was removed.
TEST_F(ProviderRegistryTest, LookingAtWhatIsNotThereLeavesNothingBehind)
{
    ListenerSet l(1);
    WindowThread w(1);
    ASSERT_TRUE(w.Ready());
    // The totals are taken before the loop and compared afterwards, so entries that other code may
    // already have do not matter.
    const size_t providers = Internal()->ProviderEntryCount();
    const size_t keyed = Internal()->KeyedEntryCount();
    // Each round uses a fresh id and fresh lookup keys, 70000 up to 71999, so one leftover entry
    // per round would add up to 2000.
    for (uint32_t n = 0; n < 2000; ++n)
    {
        const GUID id = TestId(0x10000 + n);
        void* answer = nullptr;
        EXPECT_EQ(hub->QueryService(id, &answer), E_FAIL);
        EXPECT_EQ(hub->FindService(id, &answer), E_FAIL);
        EXPECT_EQ(hub->QueryKeyedService(id, &answer, 70000 + n), E_FAIL);
        EXPECT_EQ(hub->PostToWindows(id, kMessage, 0, 0), E_FAIL);
        EXPECT_EQ(hub->SendToKeyedWindows(id, kMessage, 0, n, TRUE), E_FAIL);
        // Nothing is subscribed yet, so the removal fails, while the two unregistrations below
        // succeed on absent entries.
        EXPECT_EQ(hub->RemoveListener(id, l[0]), E_FAIL);
        EXPECT_EQ(hub->UnregisterService(id), S_OK);
        EXPECT_EQ(hub->UnregisterKeyedService(id, 70000 + n), S_OK);
        // Subscribed and unsubscribed again while no provider is there.
        EXPECT_EQ(hub->AddListener(id, l[0]), S_OK);
        EXPECT_EQ(hub->AddKeyedWindow(id, w[0], n), S_OK);
        EXPECT_EQ(hub->RemoveKeyedWindow(id, w[0], n), S_OK);
        // Removes the last of the two subscriptions, after which the pending topic itself must be
        // gone.
        EXPECT_EQ(hub->RemoveListener(id, l[0]), S_OK);
        ASSERT_FALSE(Internal()->HasPendingTopic(id));
    }
    EXPECT_EQ(Internal()->ProviderEntryCount(), providers);
    EXPECT_EQ(Internal()->KeyedEntryCount(), keyed);
    // The listener is back at its own count, so none of the 2000 subscriptions kept a hold on it.
    EXPECT_EQ(l.Counts(), (Counts{1}));
}

// A provider whose destructor stops the thread that broadcasts for it: the thread must be able
// to finish its hub call while UnregisterService destroys the provider.
TEST_F(ProviderRegistryTest, UnregisterOfAProviderThatStopsItsOwnBroadcastingThreadEnds)
{
    const GUID id = TestId(24);
    // Recording is off because the loop below broadcasts without pause and would grow the list of
    // calls for as long as it runs.
    RecordingProvider* const provider =
        new RecordingProvider(id, RecordingProvider::Options{.record = false});
    ASSERT_EQ(hub->RegisterService(id, provider), S_OK);
    volatile LONG stop = 0;
    Event broadcasting;
    std::function<void()> broadcast = [&] {
        // After the unregistration the query simply fails and the loop goes on; only the
        // provider's destructor ends it.
        while (stop == 0)
        {
            hub->PostToWindows(id, kMessage, 0, 0);
            void* answer = nullptr;
            if (hub->QueryService(id, &answer) == S_OK)
            {
                static_cast<EventSource*>(answer)->Release();
            }
            broadcasting.Set();
        }
    };
    const HANDLE thread = Start(&broadcast);
    // Makes sure that the thread has completed a round of hub calls before the provider is
    // unregistered.
    ASSERT_TRUE(broadcasting.Wait());
    bool joined = false;
    // The last count may also be the broadcasting thread's own, given back at the end of one of
    // its hub calls: the destructor then runs on that thread, which finishes once it returns.
    bool onBroadcastingThread = false;
    Event destroyed;
    provider->onDestroyed = [&] {
        InterlockedExchange(&stop, 1);
        // A thread cannot wait for itself to end, so in this case the join is left to the test's
        // thread.
        if (GetCurrentThreadId() == GetThreadId(thread))
        {
            onBroadcastingThread = true;
        }
        else
        {
            // The wait is limited, so a hub call blocked by the unregistration shows up as a
            // failed expectation and not as an endless destructor.
            joined = Joined(thread, 3000);
        }
        // Set last, so that joined and onBroadcastingThread have their values when the test's
        // thread reads them.
        destroyed.Set();
    };
    std::function<void()> unregister = [&] { hub->UnregisterService(id); };
    const HANDLE unregistering = Start(&unregister);
    EndIfHung(Joined(unregistering), "UnregisterService hangs");
    // UnregisterService may return while the other thread still holds a count, so the destruction
    // is awaited separately.
    EndIfHung(destroyed.Wait(), "the provider was never destroyed");
    if (onBroadcastingThread)
    {
        joined = Joined(thread, 3000);
    }
    EXPECT_TRUE(joined) << "the broadcasting thread could not finish its hub call";
}

// Two providers whose destructors unregister from the other registry, destroyed on two threads
// at once: no lock of one registry may be held while the other is waited for.
TEST_F(ProviderRegistryTest, DestructorsThatUnregisterFromTheOtherRegistryOnTwoThreadsDoNotDeadlock)
{
    const GUID processId = TestId(25);
    const GUID keyedId = TestId(26);
    const GUID spare = TestId(27);
    // Both providers are held by their registrations alone, so each unregistration below destroys
    // its provider on the calling thread.
    RecordingProvider* const processWide = new RecordingProvider(processId);
    RecordingProvider* const keyed = new RecordingProvider(keyedId);
    ASSERT_EQ(hub->RegisterService(processId, processWide), S_OK);
    ASSERT_EQ(hub->RegisterKeyedService(keyedId, keyed, 80), S_OK);
    Event processInside;
    Event keyedInside;
    // Each destructor announces itself and then waits for the other, which puts both threads
    // inside their unregistrations at once before either calls the other registry. The waits are
    // limited, so the test goes on even if one thread cannot get that far.
    processWide->onDestroyed = [&] {
        processInside.Set();
        keyedInside.Wait(2000);
        // Nothing is registered under the spare id; the call is made only to enter the other
        // registry.
        hub->UnregisterKeyedService(spare, 81);
    };
    keyed->onDestroyed = [&] {
        keyedInside.Set();
        processInside.Wait(2000);
        hub->UnregisterService(spare);
    };
    std::function<void()> first = [&] { hub->UnregisterService(processId); };
    std::function<void()> second = [&] { hub->UnregisterKeyedService(keyedId, 80); };
    const HANDLE threads[] = {Start(&first), Start(&second)};
    // Both threads use this test's locals by reference, so they have to end before it returns.
    EndIfHung(Joined(threads[0]), "deadlock");
    EndIfHung(Joined(threads[1]), "deadlock");
}

}  // namespace
