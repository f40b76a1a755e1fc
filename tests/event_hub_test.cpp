// The event hub through its SDK interface: the singleton and its exports, the provider
// registries, subscription routing with pending topics and adoption, window notification to
// real windows, and a stress run of all of it at once.
//
// The hub lives until the process ends, so every test uses ids and keys of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "hub/process_hub.h"
#include "hub_test_support.h"
#include "pagebridge/exports.h"
#include "pagebridge/ids.h"
#include "pagebridge/log.h"
#include "registry/registry_access.h"

using namespace pagebridge;
using namespace hubtest;

namespace
{

using Strings = std::vector<std::string>;
using Counts = std::vector<LONG>;
using Arrivals = std::vector<Arrival>;

// The recording provider's expected strings spell this value out, 0x8102 for kMessage and 0x8103
// for kMessage + 1, which puts kFirstMessage at 0x8100. A change to either constant has to be
// carried into those literals too.
constexpr UINT kMessage = kFirstMessage + 2;

// Ids differ just in their first field, so TestId(1) begins 0x5eed0001 and TestId(0x10000) begins
// 0x5eee0000. Single tests take small numbers, the slot test takes 100 to 126 and the leftover
// test takes 0x10000 to 0x107cf. A new test needs a number outside all of these, because a
// registration that outlives its test would still be found in the hub.
constexpr GUID TestId(uint32_t n)
{
    return {0x5eed0000 + n, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
}

// One count of the hub for the length of each test.
class EventHubTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests may use hub without a
    // null check. TearDown still runs in that case.
    void SetUp() override { ASSERT_EQ(AcquireEventHub(&hub), S_OK); }
    void TearDown() override { EXPECT_EQ(ReleaseEventHub(hub), S_OK); }

    // Reaches checks that the EventHub interface does not offer, such as HasPendingTopic,
    // HasKeyedTable and the entry counts. It takes no count of the hub, so nothing has to be given
    // back.
    hub::ProcessHub* Internal() const { return hub::ProcessHub::FromInterface(hub); }

    EventHub* hub = nullptr;
};

// The HRESULT travels as the thread's exit code. Both types are 32 bits wide, so a failure such as
// E_FAIL survives the cast to DWORD and the cast back in the test.
DWORD WINAPI AcquireOnAnotherThread(void* out)
{
    return static_cast<DWORD>(AcquireEventHub(static_cast<EventHub**>(out)));
}

// The counts are compared with base, which already includes the first acquire, because other
// holders may exist. The acquire on the second thread gives base + 1, and the two releases bring
// it to base - 1. With no other holder base is 1 and the end is 0.
TEST(EventHubSingletonTest, EveryThreadGetsTheSameHubAndEachAcquireCounts)
{
    EXPECT_EQ(AcquireEventHub(nullptr), E_FAIL);
    EXPECT_EQ(ReleaseEventHub(nullptr), E_FAIL);

    EventHub* first = nullptr;
    ASSERT_EQ(AcquireEventHub(&first), S_OK);
    ASSERT_NE(first, nullptr);
    const LONG base = hub::ProcessHub::FromInterface(first)->Count();
    EventHub* second = nullptr;
    const HANDLE thread = CreateThread(nullptr, 0, AcquireOnAnotherThread, &second, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, kTimeout), WAIT_OBJECT_0);
    // Starting from a failure means that an exit code which could not be read is not taken for
    // S_OK.
    DWORD result = E_FAIL;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    EXPECT_EQ(static_cast<HRESULT>(result), S_OK);
    EXPECT_EQ(second, first);
    EXPECT_EQ(hub::ProcessHub::FromInterface(first)->Count(), base + 1);

    EXPECT_EQ(ReleaseEventHub(second), S_OK);
    EXPECT_EQ(ReleaseEventHub(first), S_OK);
    // Released to zero, the hub stays.
    EXPECT_EQ(hub::ProcessHub::FromInterface(first)->Count(), base - 1);
    EXPECT_TRUE(IsLive(first));
    EventHub* again = nullptr;
    ASSERT_EQ(AcquireEventHub(&again), S_OK);
    EXPECT_EQ(again, first);
    EXPECT_EQ(ReleaseEventHub(again), S_OK);
}

// One release too many must neither free the hub nor let the next acquire build an empty one.
TEST(EventHubSingletonTest, AReleasePastZeroIsRefusedAndTheHubKeepsItsProviders)
{
    const GUID id = TestId(30);
    EventHub* hub = nullptr;
    ASSERT_EQ(AcquireEventHub(&hub), S_OK);
    Owned<RecordingProvider> provider(id);
    ASSERT_EQ(hub->RegisterService(id, provider.get()), S_OK);
    // The hub may have holders besides this test, so their counts are given up here and taken back
    // later. With held at 3, three releases reach zero, the acquire below makes 1 and the closing
    // loop, starting at i = 1, adds two more. With held at 1 that loop does nothing.
    const LONG held = hub::ProcessHub::FromInterface(hub)->Count();
    for (LONG i = 0; i < held; ++i)
    {
        ASSERT_EQ(ReleaseEventHub(hub), S_OK);
    }
    // The export and the internal function must both refuse at zero. The count is checked to be
    // exactly 0 afterwards, since a count that went to -1 would make the next acquire end at zero
    // instead of one.
    EXPECT_EQ(ReleaseEventHub(hub), E_FAIL);
    EXPECT_EQ(hub::ProcessHub::ReleaseInstance(hub), E_FAIL);
    EXPECT_EQ(hub::ProcessHub::FromInterface(hub)->Count(), 0);

    EventHub* again = nullptr;
    ASSERT_EQ(AcquireEventHub(&again), S_OK);
    EXPECT_EQ(again, hub);
    EXPECT_TRUE(IsLive(again));
    void* answer = nullptr;
    // Finding the provider shows that the hub kept its registry and was not merely rebuilt at the
    // same address. A successful query hands out a counted pointer, hence the Release that
    // follows.
    ASSERT_EQ(again->QueryService(id, &answer), S_OK);
    provider->Release();
    for (LONG i = 1; i < held; ++i)
    {
        ASSERT_EQ(AcquireEventHub(&again), S_OK);
    }
    EXPECT_EQ(hub::ProcessHub::FromInterface(hub)->Count(), held);
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_EQ(ReleaseEventHub(hub), S_OK);
}

// A hub whose OnCreated answers as told, counting constructions and destructions.
HRESULT creationAnswer = S_OK;
// Both counters run on for the whole test and are not reset between steps, so the expected values
// climb from 1 to 3.
int constructed = 0;
int destroyed = 0;

// Constructions and destructions are counted apart so that a hub destroyed after a refused
// OnCreated can be told from one that was leaked. OnCreated reads creationAnswer when it is
// called, so the test changes the outcome between calls on the same slot.
class ScriptedHub : public hub::ProcessHub
{
public:
    ScriptedHub() { ++constructed; }
    ~ScriptedHub() override { ++destroyed; }
    HRESULT OnCreated() override { return creationAnswer; }
};

// Handed to GetInstance as the factory. Whether it ran can be read from constructed.
hub::ProcessHub* NewScriptedHub()
{
    return new ScriptedHub;
}

// An allocation that failed, with whatever last error the thread happens to hold.
DWORD lastErrorOfNoHub = 0;
// The last error is set right before returning, so that GetInstance finds the chosen value and not
// one left by an earlier call.
hub::ProcessHub* NoHub()
{
    SetLastError(lastErrorOfNoHub);
    return nullptr;
}

// Works on a slot of its own, so the process's hub is not touched. The life cycle differs too:
// releasing this slot to zero destroys the instance, while the exported hub stays.
TEST(EventHubSingletonTest, RefusedCreationLeavesNoInstanceAndTheNextCallBuildsAFreshOne)
{
    hub::HubSlot slot;
    const auto get = [&slot](hub::ProcessHub** instance) {
        return hub::ProcessHub::GetInstance(slot, &NewScriptedHub, instance);
    };
    const auto release = [&slot](hub::ProcessHub* instance) {
        return hub::ProcessHub::ReleaseInstance(slot, instance);
    };
    // An address that is not an object and must not be dereferenced. Finding it unchanged shows
    // that a failed call left the out parameter alone.
    hub::ProcessHub* const sentinel = reinterpret_cast<hub::ProcessHub*>(0xbdbdbdbd);
    hub::ProcessHub* out = sentinel;
    EXPECT_EQ(get(nullptr), E_FAIL);

    // The hub is constructed first and asked afterwards, so a refusal costs one construction and
    // one destruction. The caller gets the HRESULT of OnCreated itself, not a general E_FAIL.
    creationAnswer = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    EXPECT_EQ(get(&out), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(constructed, 1);
    EXPECT_EQ(destroyed, 1);

    creationAnswer = S_OK;
    ASSERT_EQ(get(&out), S_OK);
    hub::ProcessHub* same = nullptr;
    ASSERT_EQ(get(&same), S_OK);
    EXPECT_EQ(same, out);
    EXPECT_EQ(out->Count(), 2);
    EXPECT_EQ(constructed, 2);
    // Two successful calls gave two counts on one object. The first release leaves destroyed at 1,
    // from the refused hub, and the second one raises it to 2.
    EXPECT_EQ(release(out), S_OK);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(release(same), S_OK);
    EXPECT_EQ(destroyed, 2);

    // The count reached zero: the next call builds a new hub.
    ASSERT_EQ(get(&out), S_OK);
    EXPECT_EQ(constructed, 3);
    EXPECT_EQ(release(out), S_OK);
    EXPECT_EQ(destroyed, 3);

    // Unloaded: the lock is gone and every call refuses.
    slot.TearDown();
    out = sentinel;
    // The refusal has to come before the factory is called, which constructed staying at 3
    // confirms. The release must likewise refuse before it looks at the instance, because sentinel
    // points at nothing.
    EXPECT_EQ(get(&out), E_FAIL);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(release(sentinel), E_FAIL);
    EXPECT_EQ(constructed, 3);

    // Nothing created is never a success, whatever the last error was; the next call tries again.
    hub::HubSlot empty;
    // Zero is the critical value: HRESULT_FROM_WIN32(0) is S_OK, so a result derived from the last
    // error would report success with no instance. The second value shows that the answer is
    // E_OUTOFMEMORY in both cases.
    for (DWORD lastError : {DWORD{0}, DWORD{ERROR_NOT_ENOUGH_MEMORY}})
    {
        lastErrorOfNoHub = lastError;
        EXPECT_EQ(hub::ProcessHub::GetInstance(empty, &NoHub, &out), E_OUTOFMEMORY) << lastError;
        EXPECT_EQ(out, sentinel);
    }
}

// A delivery names the slots it goes through, the same for every EventSource.
TEST(DeliveryTest, EachDeliveryCallsTheBroadcastsOfItsName)
{
    Owned<RecordingProvider> source(TestId(19));
    struct Case
    {
        Delivery delivery;
        Strings calls;
    };
    // The first call passes two values and the keyed call three, with different numbers, so a
    // swapped or dropped argument changes the recorded text. Take empties the record, so the
    // second case sees its own calls alone.
    const Case cases[] = {
        {Delivery::Post,
         {Call("PostToWindows", kMessage, 1, 2), Call("PostToKeyedWindows", kMessage, 3, 4, 5)}},
        {Delivery::Send,
         {Call("SendToWindows", kMessage, 1, 2), Call("SendToKeyedWindows", kMessage, 3, 4, 5)}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.calls.front());
        BroadcastToWindows(*source.get(), test.delivery, kMessage, 1, 2);
        BroadcastToKeyedWindows(*source.get(), test.delivery, kMessage, 3, 4, 5);
        EXPECT_EQ(source->Take(), test.calls);
    }
}

using EventHubRegistryTest = EventHubTest;

// Count by count: Owned holds 1 and registration makes it 2, while the refused second provider
// stays at 1. A query or a find raises the first to 3 until the caller releases it, and
// unregistering brings it back to 1.
TEST_F(EventHubRegistryTest, SecondProviderIsRefusedAndKeepsItsCount)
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
        // The void pointer that comes back is an EventSource pointer. The expected side is
        // converted to that base before comparing, since a base may lie at another address than
        // the whole object.
        EXPECT_EQ(answer, static_cast<EventSource*>(first.get()));
        EXPECT_EQ(first->Count(), 3);
        first->Release();
    }

    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_EQ(first->Count(), 1);
    // Unregistering an id that has no provider is a success, so cleanup code may call it without
    // asking first.
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    void* answer = nullptr;
    EXPECT_EQ(hub->QueryService(id, &answer), E_FAIL);
}

TEST_F(EventHubRegistryTest, RefusalsAndMissingEntriesFailWithoutTouchingAnything)
{
    const GUID id = TestId(2);
    const GUID never = TestId(3);
    // This provider does not answer for its own id. Registration asks for that, so each call that
    // is given this provider fails, and its count must return to the 1 that Owned holds.
    Owned<RecordingProvider> refusing(id, RecordingProvider::Options{.answersId = false});
    // The failing queries must not write to their out parameter, not even null. The sentinel would
    // show either.
    void* const sentinel = reinterpret_cast<void*>(0xbdbdbdbd);
    void* out = sentinel;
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
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.call(), test.expected);
        EXPECT_EQ(out, sentinel);
        EXPECT_EQ(refusing->Count(), 1);
    }
    // Key 21 was queried and unregistered without ever having a provider, and neither call may
    // create a table for it.
    EXPECT_FALSE(Internal()->HasKeyedTable(21));

    // The entries the failed queries left behind do not stand in the way of a registration.
    Owned<RecordingProvider> provider(never);
    EXPECT_EQ(hub->RegisterService(never, provider.get()), S_OK);
    EXPECT_EQ(hub->RegisterKeyedService(never, provider.get(), 21), S_OK);
    // The same object may sit in the process registry and under a key at once. Each registration
    // holds its own count, so with the owner's there are 3.
    EXPECT_EQ(provider->Count(), 3);
    EXPECT_EQ(hub->UnregisterService(never), S_OK);
    EXPECT_EQ(hub->UnregisterKeyedService(never, 21), S_OK);
    EXPECT_EQ(provider->Count(), 1);
}

// The registry's refusals reach the log: the process logger at level 3, to the debugger.
TEST_F(EventHubRegistryTest, RefusalsAndRemovalsAreReportedThroughTheLog)
{
    // The process id in the key name keeps two runs on one machine from sharing or deleting each
    // other's settings.
    const std::wstring key = L"Software\\pagebridge-test\\hub-log-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring settings = key + L"\\Logging";
    RegistryAccess registry;
    // The settings have to be written before Init, which is given the parent key while the values
    // lie in its Logging subkey.
    ASSERT_TRUE(registry.WriteDword(HKEY_CURRENT_USER, settings.c_str(), L"Level", 3));
    ASSERT_TRUE(registry.WriteDword(HKEY_CURRENT_USER, settings.c_str(), L"Mode", 1));
    LogInterface* log = nullptr;
    ASSERT_EQ(GetLogger(&log), S_OK);
    ASSERT_EQ(log->Init(L"hub.log", HKEY_CURRENT_USER, key.c_str(), FALSE, nullptr, TRUE), S_OK);
    testhost::DebugCapture capture;
    // Discards what was captured up to here, so that the lines taken later come from the hub calls
    // below.
    capture.Take();

    const GUID id = TestId(18);
    InterfaceId text(id);
    // The id's text is wide while the captured debugger lines are narrow, so it is converted once
    // and built into the expected messages.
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
    // Key 8 has no table at all, which the log words differently from a key that has providers but
    // none for this id.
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
    // Searching within each line allows for a prefix put there by the logger. Appending the line
    // end makes the message the last thing on its line, so trailing text would fail the check.
    for (const std::string& line : expected)
    {
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& seen) {
            return seen.find(line + "\r\n") != std::string::npos;
        });
        EXPECT_TRUE(found) << line;
    }
    // The logger belongs to the process and outlasts this test, so the level set above is not left
    // in force for the tests that follow.
    log->SetLevel(0);
    log->Release();
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// Replace is not all or nothing: the old provider is gone even when the new one is refused, and
// the id is then empty. After the accepted replace old is at 1 and next at 2, and after the
// refused one next is back at 1 and the query fails.
TEST_F(EventHubRegistryTest, ReplaceReleasesTheOldProviderEvenWhenTheNewOneIsRefused)
{
    const GUID id = TestId(4);
    Owned<RecordingProvider> old(id);
    Owned<RecordingProvider> next(id);
    Owned<RecordingProvider> refusing(id, RecordingProvider::Options{.answersId = false});
    // The same steps run against the process registry and against key 40. Each pass ends with all
    // three providers back at count 1, which is what the next pass expects to start from.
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
    for (const Registry& registry : registries)
    {
        SCOPED_TRACE(registry.name);
        ASSERT_EQ(registry.add(old.get()), S_OK);
        EXPECT_EQ(registry.replace(next.get()), S_OK);
        EXPECT_EQ(old->Count(), 1);
        EXPECT_EQ(next->Count(), 2);
        void* answer = nullptr;
        ASSERT_EQ(registry.query(&answer), S_OK);
        EXPECT_EQ(answer, static_cast<EventSource*>(next.get()));
        next->Release();

        EXPECT_EQ(registry.replace(refusing.get()), E_FAIL);
        EXPECT_EQ(next->Count(), 1);
        EXPECT_EQ(refusing->Count(), 1);
        EXPECT_EQ(registry.query(&answer), E_FAIL);
    }
    // The refused replace removed the last entry under key 40, so the table had to go as well.
    EXPECT_FALSE(Internal()->HasKeyedTable(40));
}

// Keys are independent namespaces: one id may have a different provider under each key, and a
// provider under a key is not found by a query without one. Key 50005 holds two ids and key 50007
// one, which is what the table checks further down rely on.
TEST_F(EventHubRegistryTest, KeyedProvidersAreIndependentAndATableGoesWithItsLastEntry)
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
    EXPECT_EQ(hub->QueryService(id, &answer), E_FAIL);

    EXPECT_EQ(hub->UnregisterKeyedService(id, 50005), S_OK);
    // Key 50005 still has the provider for other, so its table stays. It goes with the next call,
    // and a later registration builds a new one.
    EXPECT_TRUE(Internal()->HasKeyedTable(50005));
    EXPECT_EQ(hub->UnregisterKeyedService(other, 50005), S_OK);
    EXPECT_FALSE(Internal()->HasKeyedTable(50005));
    ASSERT_EQ(hub->RegisterKeyedService(id, five.get(), 50005), S_OK);
    EXPECT_TRUE(Internal()->HasKeyedTable(50005));
    EXPECT_EQ(hub->UnregisterKeyedService(id, 50005), S_OK);

    // A query for an id the key never had leaves nothing behind: the table goes with its last
    // provider.
    EXPECT_EQ(hub->QueryKeyedService(unregistered, &answer, 50007), E_FAIL);
    EXPECT_EQ(hub->UnregisterKeyedService(id, 50007), S_OK);
    EXPECT_FALSE(Internal()->HasKeyedTable(50007));
    EXPECT_EQ((Counts{five->Count(), seven->Count(), otherFive->Count()}), (Counts{1, 1, 1}));
}

// The release inside UnregisterKeyedService may run a provider's destructor that unregisters
// the key's other provider, emptying and destroying the table on the way.
TEST_F(EventHubRegistryTest, ProviderDestructorThatUnregistersItsNeighbourLeavesTheTableSound)
{
    const GUID first = TestId(8);
    const GUID neighbour = TestId(9);
    // A new provider starts without a count, so registering it gives the hub the only one.
    // Unregistering therefore destroys it within the call, which is the situation this test needs.
    RecordingProvider* const leaving = new RecordingProvider(first);
    Owned<RecordingProvider> staying(neighbour);
    ASSERT_EQ(hub->RegisterKeyedService(first, leaving, 60001), S_OK);
    ASSERT_EQ(hub->RegisterKeyedService(neighbour, staying.get(), 60001), S_OK);
    // Runs inside the outer UnregisterKeyedService for the same key and takes out the last
    // remaining entry. The outer call must not touch the table after its release, or it would use
    // one that has been destroyed.
    leaving->onDestroyed = [this, neighbour] { hub->UnregisterKeyedService(neighbour, 60001); };

    EXPECT_EQ(hub->UnregisterKeyedService(first, 60001), S_OK);
    EXPECT_EQ(staying->Count(), 1);
    EXPECT_FALSE(Internal()->HasKeyedTable(60001));
    // Registering once more shows that the key is still usable and that a new table can be built
    // for it.
    ASSERT_EQ(hub->RegisterKeyedService(neighbour, staying.get(), 60001), S_OK);
    EXPECT_EQ(hub->UnregisterKeyedService(neighbour, 60001), S_OK);
    EXPECT_FALSE(Internal()->HasKeyedTable(60001));
}

using EventHubSubscriptionTest = EventHubTest;

TEST_F(EventHubSubscriptionTest, PendingSubscriptionsAreAdoptedInOrderAndThenReceiveMessages)
{
    const GUID id = TestId(10);
    ListenerSet l(2);
    WindowThread w(3);
    ASSERT_TRUE(w.Ready());
    {
        // The provider lives in an inner block because it still holds listener counts when it is
        // unregistered. Its destruction gives them back, and the check behind the block needs that
        // to have happened.
        Owned<RecordingProvider> provider(id);
        // Removing from an id with neither provider nor pending topic fails, and must not create a
        // topic on the way. The first add below does create one.
        EXPECT_EQ(hub->RemoveListener(id, l[0]), E_FAIL);
        EXPECT_FALSE(Internal()->HasPendingTopic(id));

        ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
        EXPECT_TRUE(Internal()->HasPendingTopic(id));
        ASSERT_EQ(hub->AddKeyedListener(id, l[1], 9), S_OK);
        ASSERT_EQ(hub->AddKeyedListener(id, l[0], 3), S_OK);
        ASSERT_EQ(hub->AddListener(id, l[1]), S_OK);
        ASSERT_EQ(hub->AddWindow(id, w[0]), S_OK);
        ASSERT_EQ(hub->AddKeyedWindow(id, w[1], 4), S_OK);
        ASSERT_EQ(hub->AddKeyedWindow(id, w[2], 9), S_OK);
        ASSERT_EQ(hub->AddWindow(id, w[2]), S_OK);
        // A subscription removed while it waits is not handed to the provider later. The counts
        // then are 3 for L0, its owner plus two subscriptions, and 2 for L1, its owner plus key 9.
        EXPECT_EQ(hub->RemoveListener(id, l[1]), S_OK);
        EXPECT_EQ(l.Counts(), (Counts{3, 2}));

        // Windows that wait for a provider receive nothing.
        EXPECT_EQ(hub->PostToWindows(id, kMessage, 1, 1), E_FAIL);
        EXPECT_EQ(hub->SendToKeyedWindows(id, kMessage, 1, 9, TRUE), E_FAIL);
        EXPECT_EQ(w.Take(), Arrivals{});

        EXPECT_EQ(hub->RegisterServiceAndAdopt(id, provider.get()), S_OK);
        // Adoption goes by kind and not by the order of the calls: listeners, keyed listeners,
        // windows, keyed windows. Within the keyed kinds the lower key comes first, so L0 under
        // key 3 precedes L1 under key 9 although it was added later. Windows for all events keep
        // the order in which they were added.
        const Strings adopted = {
            "AddListener L0", "AddKeyedListener L0 key 3", "AddKeyedListener L1 key 9", "AddWindow W0",
            "AddWindow W2",   "AddKeyedWindow W1 key 4",   "AddKeyedWindow W2 key 9",
        };
        EXPECT_EQ(provider->Take(), adopted);
        EXPECT_FALSE(Internal()->HasPendingTopic(id));
        // The provider's counts took the place of the pending topic's.
        EXPECT_EQ(l.Counts(), (Counts{3, 2}));

        // Windows subscribed under a key alone get nothing from an unkeyed broadcast, so W1 stays
        // silent. W2 has both kinds of subscription and gets the message once.
        EXPECT_EQ(hub->PostToWindows(id, kMessage, 5, 6), S_OK);
        EXPECT_EQ(w.Take(), (Arrivals{{"W0", kMessage, 5, 6}, {"W2", kMessage, 5, 6}}));
        EXPECT_EQ(hub->SendToWindows(id, kMessage + 1, 7, -8), S_OK);
        EXPECT_EQ(w.Take(), (Arrivals{{"W0", kMessage + 1, 7, -8}, {"W2", kMessage + 1, 7, -8}}));

        // With a provider present the calls go straight to it, as its record shows. L1 gains a
        // count and L0 loses the one for key 3, which turns 3 and 2 into 2 and 3.
        ASSERT_EQ(hub->AddListener(id, l[1]), S_OK);
        EXPECT_EQ(hub->RemoveKeyedListener(id, l[0], 3), S_OK);
        EXPECT_EQ(provider->Take(), (Strings{"PostToWindows 0x8102 5 6", "SendToWindows 0x8103 7 -8",
                                             "AddListener L1", "RemoveKeyedListener L0 key 3"}));
        EXPECT_EQ(l.Counts(), (Counts{2, 3}));

        EXPECT_EQ(hub->UnregisterService(id), S_OK);
        EXPECT_EQ(provider->Count(), 1);
        EXPECT_EQ(hub->PostToWindows(id, kMessage, 1, 1), E_FAIL);
    }
    EXPECT_EQ(l.Counts(), (Counts{1, 1}));
}

// A keyed message arrives with the key as its first value and the caller's value as its second, so
// data 77 for key 9 is seen as 9, 77. Windows of the key come before those subscribed to
// everything, and both groups receive the same values.
TEST_F(EventHubSubscriptionTest, KeyedAndObjectDirectedBroadcastsDeliverTheKeyFirstThenAll)
{
    const GUID id = TestId(11);
    const GUID unregistered = TestId(12);
    WindowThread w(2);
    ASSERT_TRUE(w.Ready());
    Owned<RecordingProvider> provider(id, RecordingProvider::Options{.record = false});
    Owned<RecordingProvider> sourceless(id, RecordingProvider::Options{.answersEventSource = false});
    ASSERT_EQ(hub->RegisterService(id, provider.get()), S_OK);
    ASSERT_EQ(hub->AddWindow(id, w[0]), S_OK);
    ASSERT_EQ(hub->AddKeyedWindow(id, w[1], 9), S_OK);
    // Object calls take any InterfaceTable and ask it for an EventSource, so they do not go
    // through an id. The entry with sourceless, which is not registered here, shows the refusal
    // when it has none.
    InterfaceTable* const object = provider.get();

    struct Case
    {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
        Arrivals arrivals;
    };
    // Having nobody to deliver to is still S_OK; failure means that there was no source. For
    // object calls a key takes the place of the first value, so 3, 4 with key 9 arrives as 9, 4.
    // Key 0 is a real key and arrives as 0, 4, whereas kNoKey leaves 3, 4 as they are.
    const Case cases[] = {
        {"post key 9 also all",
         [&] { return hub->PostToKeyedWindows(id, kMessage, 77, 9, TRUE); },
         S_OK,
         {{"W1", kMessage, 9, 77}, {"W0", kMessage, 9, 77}}},
        {"send key 9 also all",
         [&] { return hub->SendToKeyedWindows(id, kMessage, 77, 9, TRUE); },
         S_OK,
         {{"W1", kMessage, 9, 77}, {"W0", kMessage, 9, 77}}},
        {"post key 9 only",
         [&] { return hub->PostToKeyedWindows(id, kMessage, 77, 9, FALSE); },
         S_OK,
         {{"W1", kMessage, 9, 77}}},
        {"send key without windows, also all",
         [&] { return hub->SendToKeyedWindows(id, kMessage, 77, 12, TRUE); },
         S_OK,
         {{"W0", kMessage, 12, 77}}},
        {"post for an id without provider",
         [&] { return hub->PostToKeyedWindows(unregistered, kMessage, 77, 9, TRUE); },
         E_FAIL,
         {}},
        {"object, no key, not all",
         [&] { return hub->PostToObjectWindows(object, kMessage, 3, 4, EventHub::kNoKey, FALSE); },
         S_OK,
         {}},
        {"object, no key, all",
         [&] { return hub->PostToObjectWindows(object, kMessage, 3, 4, EventHub::kNoKey, TRUE); },
         S_OK,
         {{"W0", kMessage, 3, 4}}},
        {"object, key 9, all",
         [&] { return hub->SendToObjectWindows(object, kMessage, 3, 4, 9, TRUE); },
         S_OK,
         {{"W1", kMessage, 9, 4}, {"W0", kMessage, 9, 4}}},
        {"object, key 9, not all",
         [&] { return hub->PostToObjectWindows(object, kMessage, 3, 4, 9, FALSE); },
         S_OK,
         {{"W1", kMessage, 9, 4}}},
        {"object, key 0",
         [&] { return hub->SendToObjectWindows(object, kMessage, 3, 4, 0, TRUE); },
         S_OK,
         {{"W0", kMessage, 0, 4}}},
        {"null object",
         [&] { return hub->PostToObjectWindows(nullptr, kMessage, 3, 4, 9, TRUE); },
         E_FAIL,
         {}},
        {"object without EventSource",
         [&] { return hub->SendToObjectWindows(sourceless.get(), kMessage, 3, 4, 9, TRUE); },
         E_FAIL,
         {}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.call(), test.expected);
        EXPECT_EQ(w.Take(), test.arrivals);
    }
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_EQ(provider->Count(), 1);
    EXPECT_EQ(sourceless->Count(), 1);
}

TEST_F(EventHubSubscriptionTest, ProviderWithoutAnEventSourceTakesNothingAndDropsThePendingTopic)
{
    const GUID id = TestId(13);
    ListenerSet l(1);
    WindowThread w(1);
    ASSERT_TRUE(w.Ready());
    Owned<RecordingProvider> sourceless(id, RecordingProvider::Options{.answersEventSource = false});
    ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
    ASSERT_EQ(hub->AddKeyedListener(id, l[0], 2), S_OK);
    ASSERT_EQ(hub->AddWindow(id, w[0]), S_OK);
    EXPECT_EQ(l.Counts(), (Counts{3}));

    // Registration succeeds although the provider cannot take subscriptions. What was waiting is
    // dropped, not kept for a later provider, so the listener falls from 3 counts to its owner's
    // 1.
    EXPECT_EQ(hub->RegisterServiceAndAdopt(id, sourceless.get()), S_OK);
    EXPECT_FALSE(Internal()->HasPendingTopic(id));
    EXPECT_EQ(l.Counts(), (Counts{1}));

    struct Case
    {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    // With such a provider in place, adding and broadcasting fail while removing succeeds, since
    // what is to be removed is not there anyway. No call may fall back to a pending topic, which
    // is checked after the loop.
    const Case cases[] = {
        {"AddListener", [&] { return hub->AddListener(id, l[0]); }, E_FAIL},
        {"AddKeyedListener", [&] { return hub->AddKeyedListener(id, l[0], 2); }, E_FAIL},
        {"AddWindow", [&] { return hub->AddWindow(id, w[0]); }, E_FAIL},
        {"AddKeyedWindow", [&] { return hub->AddKeyedWindow(id, w[0], 2); }, E_FAIL},
        {"RemoveListener", [&] { return hub->RemoveListener(id, l[0]); }, S_OK},
        {"RemoveKeyedListener", [&] { return hub->RemoveKeyedListener(id, l[0], 2); }, S_OK},
        {"RemoveWindow", [&] { return hub->RemoveWindow(id, w[0]); }, S_OK},
        {"RemoveKeyedWindow", [&] { return hub->RemoveKeyedWindow(id, w[0], 2); }, S_OK},
        {"PostToWindows", [&] { return hub->PostToWindows(id, kMessage, 0, 0); }, E_FAIL},
        {"SendToWindows", [&] { return hub->SendToWindows(id, kMessage, 0, 0); }, E_FAIL},
        {"PostToKeyedWindows", [&] { return hub->PostToKeyedWindows(id, kMessage, 0, 2, TRUE); }, E_FAIL},
        {"SendToKeyedWindows", [&] { return hub->SendToKeyedWindows(id, kMessage, 0, 2, TRUE); }, E_FAIL},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.call(), test.expected);
    }
    EXPECT_FALSE(Internal()->HasPendingTopic(id));
    EXPECT_EQ(w.Take(), Arrivals{});
    EXPECT_EQ(l.Counts(), (Counts{1}));
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_EQ(sourceless->Count(), 1);
}

// Null subscribers are refused before anything is created, so no pending topic appears. A
// destroyed window is a different matter: its result depends on whether the id already has a
// topic.
TEST_F(EventHubSubscriptionTest, NullSubscribersAndStaleWindowsGiveTheDocumentedResults)
{
    const GUID id = TestId(14);
    ListenerSet l(1);
    WindowThread w(1);
    ASSERT_TRUE(w.Ready());
    const HWND stale = w[0];
    w.Destroy(0);
    struct Case
    {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    const Case nulls[] = {
        {"AddListener", [&] { return hub->AddListener(id, nullptr); }, E_FAIL},
        {"AddKeyedListener", [&] { return hub->AddKeyedListener(id, nullptr, 1); }, E_FAIL},
        {"RemoveListener", [&] { return hub->RemoveListener(id, nullptr); }, E_FAIL},
        {"RemoveKeyedListener", [&] { return hub->RemoveKeyedListener(id, nullptr, 1); }, E_FAIL},
        {"AddWindow", [&] { return hub->AddWindow(id, nullptr); }, E_FAIL},
        {"AddKeyedWindow", [&] { return hub->AddKeyedWindow(id, nullptr, 1); }, E_FAIL},
        {"RemoveWindow", [&] { return hub->RemoveWindow(id, nullptr); }, E_FAIL},
        {"RemoveKeyedWindow", [&] { return hub->RemoveKeyedWindow(id, nullptr, 1); }, E_FAIL},
        {"RemoveWindow stale, no topic", [&] { return hub->RemoveWindow(id, stale); }, E_FAIL},
    };
    for (const Case& test : nulls)
    {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.call(), test.expected);
        EXPECT_FALSE(Internal()->HasPendingTopic(id));
    }

    // The pending topic is made before the handle is judged, and stays.
    EXPECT_EQ(hub->AddWindow(id, stale), E_FAIL);
    EXPECT_TRUE(Internal()->HasPendingTopic(id));
    // Now that a topic exists, removing a window that is not in it succeeds. The same kind of call
    // failed in the table above, where the id had no topic.
    EXPECT_EQ(hub->RemoveKeyedWindow(id, stale, 1), S_OK);
    ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
    EXPECT_EQ(l.Counts(), (Counts{2}));
    // Unregistering also throws away a pending topic when no provider was there, and the listener
    // it held gets its count back.
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_FALSE(Internal()->HasPendingTopic(id));
    EXPECT_EQ(l.Counts(), (Counts{1}));
}

// A provider registered without adoption takes the routing; a later adoption whose
// registration is refused still moves the waiting subscriptions, and says it was refused.
TEST_F(EventHubSubscriptionTest, RefusedAdoptionStillMovesTheWaitingSubscriptionsAndReportsTheRefusal)
{
    const GUID id = TestId(15);
    ListenerSet l(2);
    Owned<RecordingProvider> registered(id);
    Owned<RecordingProvider> adopting(id);
    ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
    // Plain registration does not adopt: L0 stays in the pending topic while the next listener,
    // L1, goes directly to the provider. The id then has both a topic and a provider.
    ASSERT_EQ(hub->RegisterService(id, registered.get()), S_OK);
    EXPECT_TRUE(Internal()->HasPendingTopic(id));
    ASSERT_EQ(hub->AddListener(id, l[1]), S_OK);
    EXPECT_EQ(registered->Take(), (Strings{"AddListener L1"}));

    // The refused provider still receives L0, since the pending topic is emptied into it. The hub
    // keeps no count of it, and queries go on finding the first provider.
    EXPECT_EQ(hub->RegisterServiceAndAdopt(id, adopting.get()), E_FAIL);
    EXPECT_EQ(adopting->Take(), (Strings{"AddListener L0"}));
    EXPECT_EQ(adopting->Count(), 1);
    EXPECT_FALSE(Internal()->HasPendingTopic(id));
    void* answer = nullptr;
    ASSERT_EQ(hub->QueryService(id, &answer), S_OK);
    EXPECT_EQ(answer, static_cast<EventSource*>(registered.get()));
    registered->Release();
    EXPECT_EQ(l.Counts(), (Counts{2, 2}));
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    // The hub has no route for the id any more, so it cannot remove L1. Unregistering a provider
    // does not end the subscriptions it holds, which is why both remaining listeners are removed
    // on the providers themselves.
    EXPECT_EQ(hub->RemoveListener(id, l[1]), E_FAIL);
    EXPECT_EQ(adopting->RemoveListener(l[0]), S_OK);
    EXPECT_EQ(l.Counts(), (Counts{1, 2}));
    registered->RemoveListener(l[1]);
    EXPECT_EQ(l.Counts(), (Counts{1, 1}));
}

// A window that went while it waited for a provider is not handed to the provider, even when its
// handle value has come back for a window of another thread: adoption drops what a broadcast
// would, for the windows of all events and of a key alike.
TEST_F(EventHubSubscriptionTest, AdoptionHandsOnNoWindowWhoseHandleNowNamesAStranger)
{
    const GUID id = TestId(40);
    HandleReuse reuse;
    WindowThread w(2);
    ASSERT_TRUE(w.Ready());
    Owned<RecordingProvider> provider(id);
    // Each window subscribes in both ways, so the stale handle waits in the list for all events
    // and in the list for key 5. W1 is the control that has to come through in both.
    ASSERT_EQ(hub->AddWindow(id, w[0]), S_OK);
    ASSERT_EQ(hub->AddKeyedWindow(id, w[0], 5), S_OK);
    ASSERT_EQ(hub->AddWindow(id, w[1]), S_OK);
    ASSERT_EQ(hub->AddKeyedWindow(id, w[1], 5), S_OK);
    const HWND stale = w[0];
    w.Destroy(0);
    const HWND reused = reuse.WindowAt(stale);
    // The pending topic would outlive a skipped test, together with the windows in it, so it is
    // dropped first.
    if (reuse.SlotTaken())
    {
        EXPECT_EQ(hub->UnregisterService(id), S_OK);
        GTEST_SKIP() << "another process kept the handle's slot; nothing to test against";
    }
    ASSERT_EQ(reused, stale) << "the handle value did not come back";

    EXPECT_EQ(hub->RegisterServiceAndAdopt(id, provider.get()), S_OK);
    EXPECT_EQ(provider->Take(), (Strings{"AddWindow W1", "AddKeyedWindow W1 key 5"}));
    EXPECT_EQ(hub->PostToWindows(id, kMessage, 1, 2), S_OK);
    EXPECT_EQ(hub->PostToKeyedWindows(id, kMessage, 3, 5, TRUE), S_OK);
    // W1 appears twice for the keyed post because it qualifies twice: once under key 5 and once
    // through the windows for all events. The keyed send below passes FALSE and therefore arrives
    // once.
    EXPECT_EQ(w.Take(), (Arrivals{{"W1", kMessage, 1, 2}, {"W1", kMessage, 5, 3}, {"W1", kMessage, 5, 3}}));
    EXPECT_EQ(hub->SendToWindows(id, kMessage, 6, 7), S_OK);
    EXPECT_EQ(hub->SendToKeyedWindows(id, kMessage, 8, 5, FALSE), S_OK);
    EXPECT_EQ(w.Take(), (Arrivals{{"W1", kMessage, 6, 7}, {"W1", kMessage, 5, 8}}));
    // The stranger got none of the four broadcasts, posted or sent.
    EXPECT_EQ(reuse.Received(), 0);
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    provider->Take();
}

// Handed to the remover thread by address. It lies on the test's stack, so the test has to join
// the thread before it returns.
struct Removal
{
    EventHub* hub;
    GUID id;
    InterfaceTable* listener;
    HANDLE done;
};

// The result of the removal is not passed on. The test judges it by the provider's record and the
// listener's count, and the event says when the call has returned.
DWORD WINAPI RemoveFromAnotherThread(void* parameter)
{
    Removal* const removal = static_cast<Removal*>(parameter);
    removal->hub->RemoveListener(removal->id, removal->listener);
    SetEvent(removal->done);
    return 0;
}

// A removal made while adoption is under way must not reach the provider before the
// subscription it removes does, or it is lost and the provider keeps the listener for good.
TEST_F(EventHubSubscriptionTest, RemovalDuringAdoptionIsNotLost)
{
    const GUID id = TestId(16);
    ListenerSet l(1);
    Owned<RecordingProvider> provider(id);
    ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
    // The event is manual reset because it is waited for twice: inside adoption, where it must not
    // be set yet, and again after adoption has finished.
    Removal removal = {hub, id, l[0], CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE remover = nullptr;
    // Runs within RegisterServiceAndAdopt, just as the waiting listener is handed over, which is
    // the moment a removal could slip past. The test on remover limits this to one thread however
    // many listeners are adopted.
    provider->onAddListener = [&](InterfaceTable*) {
        if (remover == nullptr)
        {
            remover = CreateThread(nullptr, 0, RemoveFromAnotherThread, &removal, 0, nullptr);
            // Adoption holds the routing: the removal cannot finish before it is done.
            EXPECT_EQ(WaitForSingleObject(removal.done, 300), static_cast<DWORD>(WAIT_TIMEOUT));
        }
    };
    EXPECT_EQ(hub->RegisterServiceAndAdopt(id, provider.get()), S_OK);
    ASSERT_NE(remover, nullptr);
    EXPECT_EQ(WaitForSingleObject(removal.done, kTimeout), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(remover, kTimeout), WAIT_OBJECT_0);
    CloseHandle(remover);
    CloseHandle(removal.done);
    // The callback refers to locals of this test, so it is cleared once the thread has been
    // joined.
    provider->onAddListener = nullptr;

    // The order is the point: the removal reaches the provider after the add it cancels. Reversed,
    // the listener would keep a second count.
    EXPECT_EQ(provider->Take(), (Strings{"AddListener L0", "RemoveListener L0"}));
    EXPECT_EQ(l.Counts(), (Counts{1}));
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
}

// Looking up, routing to and broadcasting for ids and keys that have nothing registered leaves
// no entry behind, nor does a pending topic whose last subscription was removed.
TEST_F(EventHubRegistryTest, LookingAtWhatIsNotThereLeavesNothingBehind)
{
    ListenerSet l(1);
    WindowThread w(1);
    ASSERT_TRUE(w.Ready());
    // Other tests may have left entries in the shared hub, so the comparison is with the numbers
    // at the start and not with zero.
    const size_t providers = Internal()->ProviderEntryCount();
    const size_t keyed = Internal()->KeyedEntryCount();
    for (uint32_t n = 0; n < 2000; ++n)
    {
        // Each round uses a fresh id and a fresh key, 70000 to 71999, so a single entry left per
        // round would show as 2000 at the end.
        const GUID id = TestId(0x10000 + n);
        void* answer = nullptr;
        EXPECT_EQ(hub->QueryService(id, &answer), E_FAIL);
        EXPECT_EQ(hub->FindService(id, &answer), E_FAIL);
        EXPECT_EQ(hub->QueryKeyedService(id, &answer, 70000 + n), E_FAIL);
        EXPECT_EQ(hub->PostToWindows(id, kMessage, 0, 0), E_FAIL);
        EXPECT_EQ(hub->SendToKeyedWindows(id, kMessage, 0, n, TRUE), E_FAIL);
        EXPECT_EQ(hub->RemoveListener(id, l[0]), E_FAIL);
        EXPECT_EQ(hub->UnregisterService(id), S_OK);
        EXPECT_EQ(hub->UnregisterKeyedService(id, 70000 + n), S_OK);
        // Subscribed and unsubscribed again while no provider is there.
        EXPECT_EQ(hub->AddListener(id, l[0]), S_OK);
        EXPECT_EQ(hub->AddKeyedWindow(id, w[0], n), S_OK);
        EXPECT_EQ(hub->RemoveKeyedWindow(id, w[0], n), S_OK);
        EXPECT_EQ(hub->RemoveListener(id, l[0]), S_OK);
        // A fatal check, so that a leak stops the loop at its first round and does not repeat the
        // message 2000 times.
        ASSERT_FALSE(Internal()->HasPendingTopic(id));
    }
    EXPECT_EQ(Internal()->ProviderEntryCount(), providers);
    EXPECT_EQ(Internal()->KeyedEntryCount(), keyed);
    EXPECT_EQ(l.Counts(), (Counts{1}));
}

// A thread caught in a deadlock cannot be freed, and cleaning up after it would hang too: the
// failure is reported and the run ends here, within the bound.
void EndIfHung(bool finished, const char* what)
{
    if (!finished)
    {
        ADD_FAILURE() << what;
        // TerminateProcess skips the C runtime's shutdown, so output still in the buffer would be
        // lost, the failure message included.
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
}

// Waits for a thread with a bound: a hang is a failed test, not a stuck run.
bool Joined(HANDLE thread, DWORD timeout = 5000)
{
    // The handle is closed on success alone. After a false result it stays valid and belongs to
    // the caller, who may wait again.
    const bool joined = WaitForSingleObject(thread, timeout) == WAIT_OBJECT_0;
    if (joined)
    {
        CloseHandle(thread);
    }
    return joined;
}

// The function is used by address and not copied, so the caller has to keep it alive until the
// thread has ended.
DWORD WINAPI RunWork(void* work)
{
    (*static_cast<std::function<void()>*>(work))();
    return 0;
}

// The caller owns the returned handle and normally gives it to Joined, which closes it.
HANDLE Start(std::function<void()>* work)
{
    return CreateThread(nullptr, 0, RunWork, work, 0, nullptr);
}

// A manual-reset event: once set it stays set, so it does not matter whether the waiting or the
// setting side comes first. Pass it by reference, because the destructor closes the handle.
struct Event
{
    Event() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(handle); }
    bool Wait(DWORD timeout = 5000) const { return WaitForSingleObject(handle, timeout) == WAIT_OBJECT_0; }
    void Set() const { SetEvent(handle); }
    HANDLE handle;
};

// Another thread sends to a subscribed window while the window's own thread calls the hub, or
// while its window procedure unsubscribes it: neither may wait for the other. The provider's
// EventSource is the library's Topic.
TEST_F(EventHubSubscriptionTest, TheWindowsOwnThreadMayCallTheHubWhileAnotherThreadSendsToIt)
{
    const GUID id = TestId(20);
    const GUID other = TestId(21);
    ListenerSet l(1);
    // The table varies where the hub is called from. A call from the thread is made once the send
    // has begun and before that thread handles the message; a call from the window procedure is
    // made while the sender waits for that very message.
    struct Case
    {
        const char* what;
        bool fromProcedure;  // else from the thread, before it handles the sent message
        std::function<HRESULT(HWND)> call;
        HRESULT expected;
    };
    const Case cases[] = {
        {"QueryService of another id", false,
         [&](HWND) {
             void* answer = nullptr;
             return hub->QueryService(other, &answer);
         },
         E_FAIL},
        {"AddListener for another id", false, [&](HWND) { return hub->AddListener(other, l[0]); }, S_OK},
        {"PostToWindows of the same id", false,
         [&](HWND) { return hub->PostToWindows(id, kMessage + 1, 0, 0); }, S_OK},
        {"RemoveWindow of itself", false, [&](HWND window) { return hub->RemoveWindow(id, window); }, S_OK},
        {"the window procedure removes itself", true,
         [&](HWND window) { return hub->RemoveWindow(id, window); }, S_OK},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        WindowThread w(1, "H");
        ASSERT_TRUE(w.Ready());
        Owned<RecordingProvider> provider(id, RecordingProvider::Options{.record = false});
        ASSERT_EQ(hub->RegisterService(id, provider.get()), S_OK);
        ASSERT_EQ(hub->AddWindow(id, w[0]), S_OK);
        Event sending;
        Event called;
        // None of the cases expects this value, so a call that was not made cannot pass.
        HRESULT result = E_UNEXPECTED;
        // Signals from inside the provider's send, which tells the window's thread that the hub
        // has routed the call and the sender is on its way to the window.
        provider->onSend = [&] { sending.Set(); };
        w.onMessage = [&](HWND window, UINT message) {
            if (test.fromProcedure && message == kMessage)
            {
                result = test.call(window);
                called.Set();
            }
        };
        // Keeps the window's thread from handling messages until the send has begun, then calls
        // the hub from it. If the hub held a lock across the send that this call needs, the two
        // threads would wait for each other. For the procedure case it returns at once, so the
        // message can be handled.
        const std::function<void()> beforeTheMessage = [&] {
            if (!test.fromProcedure && sending.Wait())
            {
                result = test.call(w[0]);
                called.Set();
            }
        };
        ASSERT_TRUE(w.Run(&beforeTheMessage));
        std::function<void()> send = [&] { hub->SendToWindows(id, kMessage, 0, 0); };
        const HANDLE sender = Start(&send);
        EndIfHung(called.Wait(), "the window's thread hangs in the hub");
        EndIfHung(Joined(sender), "the sending thread hangs");
        EXPECT_EQ(result, test.expected);
        EXPECT_EQ(hub->UnregisterService(id), S_OK);
        // The case that adds a listener for other leaves a pending topic behind. Dropping it
        // returns the listener's count, which the last check needs.
        EXPECT_EQ(hub->UnregisterService(other), S_OK);
        w.Take();
    }
    EXPECT_EQ(l.Counts(), (Counts{1}));
}

// While a send waits for a window whose thread is busy, calls for other ids go on at once.
TEST_F(EventHubSubscriptionTest, ABusyWindowThreadHoldsUpNoCallForAnotherId)
{
    const GUID id = TestId(22);
    const GUID other = TestId(23);
    ListenerSet l(1);
    WindowThread w(1);
    ASSERT_TRUE(w.Ready());
    Owned<RecordingProvider> provider(id, RecordingProvider::Options{.record = false});
    Owned<RecordingProvider> otherProvider(other, RecordingProvider::Options{.record = false});
    ASSERT_EQ(hub->RegisterService(id, provider.get()), S_OK);
    ASSERT_EQ(hub->RegisterService(other, otherProvider.get()), S_OK);
    ASSERT_EQ(hub->AddWindow(id, w[0]), S_OK);
    Event sending;
    Event release;
    provider->onSend = [&] { sending.Set(); };
    // Bounds how long the window stays unresponsive. A call held up by the send would then take
    // about 3 seconds and fail the time limit below, not hang the run.
    const std::function<void()> busy = [&] { release.Wait(3000); };
    ASSERT_TRUE(w.Run(&busy));
    std::function<void()> send = [&] { hub->SendToWindows(id, kMessage, 0, 0); };
    const HANDLE sender = Start(&send);
    ASSERT_TRUE(sending.Wait());

    // Timing starts once the send is known to be under way. The unsigned difference stays right
    // even when the tick count wraps between the two readings.
    const DWORD start = GetTickCount();
    void* answer = nullptr;
    EXPECT_EQ(hub->QueryService(other, &answer), S_OK);
    otherProvider->Release();
    EXPECT_EQ(hub->PostToWindows(other, kMessage, 0, 0), S_OK);
    EXPECT_EQ(hub->AddListener(other, l[0]), S_OK);
    EXPECT_EQ(hub->RemoveListener(other, l[0]), S_OK);
    EXPECT_LT(GetTickCount() - start, 1000u) << "calls for another id waited for the busy window";
    release.Set();
    EndIfHung(Joined(sender), "the sending thread hangs");
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_EQ(hub->UnregisterService(other), S_OK);
    EXPECT_EQ(w.Take(), (Arrivals{{"W0", kMessage, 0, 0}}));
}

// A provider whose destructor stops the thread that broadcasts for it: the thread must be able
// to finish its hub call while UnregisterService destroys the provider.
TEST_F(EventHubRegistryTest, UnregisterOfAProviderThatStopsItsOwnBroadcastingThreadEnds)
{
    const GUID id = TestId(24);
    RecordingProvider* const provider =
        new RecordingProvider(id, RecordingProvider::Options{.record = false});
    ASSERT_EQ(hub->RegisterService(id, provider), S_OK);
    volatile LONG stop = 0;
    Event broadcasting;
    // The event is set at the end of a round, so the provider is known to have been used by this
    // thread before it is unregistered. The query matters as well: its Release may be the one that
    // destroys the provider.
    std::function<void()> broadcast = [&] {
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
    ASSERT_TRUE(broadcasting.Wait());
    bool joined = false;
    // The last count may also be the broadcasting thread's own, given back at the end of one of
    // its hub calls: the destructor then runs on that thread, which finishes once it returns.
    bool onBroadcastingThread = false;
    Event destroyed;
    // Run by the provider's destructor, on whichever thread gives back the last count. A thread
    // that waited for itself could just time out, so in that case the join is left to the test,
    // after the destructor has returned.
    provider->onDestroyed = [&] {
        InterlockedExchange(&stop, 1);
        if (GetCurrentThreadId() == GetThreadId(thread))
        {
            onBroadcastingThread = true;
        }
        else
        {
            joined = Joined(thread, 3000);
        }
        destroyed.Set();
    };
    // Done on a thread of its own so that a hang can be noticed within a time limit.
    std::function<void()> unregister = [&] { hub->UnregisterService(id); };
    const HANDLE unregistering = Start(&unregister);
    EndIfHung(Joined(unregistering), "UnregisterService hangs");
    // Waited for separately, since UnregisterService may return while the broadcasting thread
    // still holds a count and has yet to run the destructor.
    EndIfHung(destroyed.Wait(), "the provider was never destroyed");
    if (onBroadcastingThread)
    {
        joined = Joined(thread, 3000);
    }
    EXPECT_TRUE(joined) << "the broadcasting thread could not finish its hub call";
}

// Two providers whose destructors unregister from the other registry, destroyed on two threads
// at once: no lock of one registry may be held while the other is waited for.
TEST_F(EventHubRegistryTest, DestructorsThatUnregisterFromTheOtherRegistryOnTwoThreadsDoNotDeadlock)
{
    const GUID processId = TestId(25);
    const GUID keyedId = TestId(26);
    const GUID spare = TestId(27);
    RecordingProvider* const processWide = new RecordingProvider(processId);
    RecordingProvider* const keyed = new RecordingProvider(keyedId);
    ASSERT_EQ(hub->RegisterService(processId, processWide), S_OK);
    ASSERT_EQ(hub->RegisterKeyedService(keyedId, keyed, 80), S_OK);
    Event processInside;
    Event keyedInside;
    // The two destructors meet before they go on: each reports that it is inside and waits for the
    // other. From there each calls into the other's registry, so a lock held across either release
    // would leave both threads stuck. The bounded wait lets the test go on if the two do not
    // overlap.
    processWide->onDestroyed = [&] {
        processInside.Set();
        keyedInside.Wait(2000);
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
    EndIfHung(Joined(threads[0]), "deadlock");
    EndIfHung(Joined(threads[1]), "deadlock");
}

// ---- No call to a provider while a lock of the hub is held.

constexpr GUID kBystanderId = TestId(90);
// Stays without a provider, so that AddListener takes the path that creates a pending topic and
// RemoveListener the one that drops it.
constexpr GUID kBystanderPending = TestId(91);
// How long, in milliseconds, the bystander may take before its calls count as held up. A failing
// case costs this much once.
constexpr DWORD kBystanderWait = 1500;

// What another thread does while the hub calls a provider: calls that take every lock of the
// hub, each exclusively, for ids of their own.
struct Bystander
{
    EventHub* hub;
    RecordingProvider* provider;
    Listener* listener;
};

// Each call is undone by the next, so the sequence leaves nothing behind and can run again for
// every check. Results are ignored, because what counts is that the calls come to an end.
DWORD WINAPI BystanderCalls(void* parameter)
{
    const Bystander* const b = static_cast<Bystander*>(parameter);
    b->hub->RegisterService(kBystanderId, b->provider);
    b->hub->UnregisterService(kBystanderId);
    b->hub->RegisterKeyedService(kBystanderId, b->provider, 99);
    b->hub->UnregisterKeyedService(kBystanderId, 99);
    b->hub->AddListener(kBystanderPending, b->listener);
    b->hub->RemoveListener(kBystanderPending, b->listener);
    return 0;
}

// A provider that, whenever the hub calls its QueryInterface, AddRef or Release or destroys it
// while it is armed, has another thread make the bystander's calls and waits for them, within a
// bound. A call the hub makes while it holds one of its locks shows as a wait that ran out.
class WaitingProvider : public RecordingProvider
{
public:
    // Kept outside the provider, because the destructor reports here as well and some cases
    // destroy the provider during the call. armed is set for the length of the tested call alone,
    // so preparation and cleanup start no threads. stragglers keeps the threads that ran out of
    // time until they can be joined.
    struct Journal
    {
        Bystander bystander;
        volatile LONG armed = 0;
        std::vector<std::string> reached;
        std::vector<std::string> heldUp;
        std::vector<HANDLE> stragglers;
    };

    WaitingProvider(GUID id, Journal* journal)
        : RecordingProvider(id, RecordingProvider::Options{.record = false}), journal(journal)
    {}
    // The hub's last release ends up here. A lock held across that release would block the
    // bystander even if Release itself had been checked without trouble.
    ~WaitingProvider() override { Check("destructor"); }

    HRESULT QueryInterface(GUID id, void** out) override
    {
        Check("QueryInterface");
        return InterfaceTable::QueryInterface(id, out);
    }
    LONG AddRef() override
    {
        Check("AddRef");
        return RefCounted::AddRef();
    }
    LONG Release() override
    {
        // The check has to come first, because the base Release may destroy the object.
        Check("Release");
        return RefCounted::Release();
    }

private:
    // Runs inside the hub's call and blocks it until the other thread has finished. If the hub
    // holds a lock the bystander needs, the wait runs out and the name of the call is noted. The
    // bystander registers a plain RecordingProvider, so its own calls do not lead back here.
    void Check(const char* what)
    {
        // One wait that ran out is enough to fail the case.
        if (journal->armed == 0 || !journal->heldUp.empty())
        {
            return;
        }
        journal->reached.push_back(what);
        const HANDLE thread = CreateThread(nullptr, 0, BystanderCalls, &journal->bystander, 0, nullptr);
        if (WaitForSingleObject(thread, kBystanderWait) == WAIT_OBJECT_0)
        {
            CloseHandle(thread);
        }
        else
        {
            journal->heldUp.push_back(what);
            journal->stragglers.push_back(thread);
        }
    }

    Journal* journal;
};

// Every slot that reaches a provider, with what it needs first. The hub's call may find the
// provider registered, waiting subscriptions, a rival registration; the provider may be held
// by the hub alone, so that the call destroys it.
TEST_F(EventHubRegistryTest, NoSlotCallsAProviderWhileHoldingALockOfTheHub)
{
    ListenerSet l(2);
    Owned<RecordingProvider> spare(kBystanderId, RecordingProvider::Options{.record = false});
    // The baseline includes spare, which lives as long as the test. Every provider made by the
    // loop must be gone again at the end.
    const LONG alive = RecordingProvider::Alive();
    WaitingProvider::Journal journal;
    journal.bystander = {hub, spare.get(), l[1]};
    // Not a window of this test. The window slots are expected to reach the provider before it
    // matters whether the handle is any good.
    const HWND noWindow = reinterpret_cast<HWND>(0x0badf00c);
    struct Case
    {
        const char* slot;
        enum Setup
        {
            None,
            Registered,
            KeyedRegistered,
            Waiting,
            Rival,
            KeyedRival,
        } setup;
        // The hub holds the provider's only count, and the call gives it back.
        bool destroys;
        std::function<void(EventHub*, GUID, InterfaceTable*)> call;
    };
    constexpr uint32_t kKey = 71;
    // Shared by the querying cases through their captures. It is cleared before each call and
    // released afterwards if something was found.
    void* answer = nullptr;
    // The return values are ignored, since the cases are about when the provider is called and not
    // about success. In both Replace cases spare was made for another id than the one it is
    // registered for; whether it is accepted makes no difference, as the old provider is released
    // either way.
    const Case cases[] = {
        {"0 QueryService", Case::Registered, false,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->QueryService(id, &answer); }},
        {"1 QueryKeyedService", Case::KeyedRegistered, false,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->QueryKeyedService(id, &answer, kKey); }},
        {"2 RegisterServiceAndAdopt", Case::Waiting, false,
         [](EventHub* h, GUID id, InterfaceTable* p) { h->RegisterServiceAndAdopt(id, p); }},
        {"2 RegisterServiceAndAdopt, refused", Case::Rival, false,
         [](EventHub* h, GUID id, InterfaceTable* p) { h->RegisterServiceAndAdopt(id, p); }},
        {"3 RegisterService", Case::None, false,
         [](EventHub* h, GUID id, InterfaceTable* p) { h->RegisterService(id, p); }},
        {"3 RegisterService, refused", Case::Rival, false,
         [](EventHub* h, GUID id, InterfaceTable* p) { h->RegisterService(id, p); }},
        {"4 RegisterKeyedService", Case::None, false,
         [](EventHub* h, GUID id, InterfaceTable* p) { h->RegisterKeyedService(id, p, kKey); }},
        {"4 RegisterKeyedService, refused", Case::KeyedRival, false,
         [](EventHub* h, GUID id, InterfaceTable* p) { h->RegisterKeyedService(id, p, kKey); }},
        {"5 FindService", Case::Registered, false,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->FindService(id, &answer); }},
        {"6 ReplaceService", Case::Registered, true,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->ReplaceService(id, spare.get()); }},
        {"7 ReplaceKeyedService", Case::KeyedRegistered, true,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->ReplaceKeyedService(id, spare.get(), kKey); }},
        {"8 UnregisterService", Case::Registered, true,
         [](EventHub* h, GUID id, InterfaceTable*) { h->UnregisterService(id); }},
        {"9 UnregisterKeyedService", Case::KeyedRegistered, true,
         [](EventHub* h, GUID id, InterfaceTable*) { h->UnregisterKeyedService(id, kKey); }},
        {"10 AddListener", Case::Registered, false,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->AddListener(id, l[0]); }},
        {"11 AddKeyedListener", Case::Registered, false,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->AddKeyedListener(id, l[0], kKey); }},
        {"12 RemoveListener", Case::Registered, false,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->RemoveListener(id, l[0]); }},
        {"13 RemoveKeyedListener", Case::Registered, false,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->RemoveKeyedListener(id, l[0], kKey); }},
        {"14 AddWindow", Case::Registered, false,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->AddWindow(id, noWindow); }},
        {"15 AddKeyedWindow", Case::Registered, false,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->AddKeyedWindow(id, noWindow, kKey); }},
        {"16 RemoveWindow", Case::Registered, false,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->RemoveWindow(id, noWindow); }},
        {"17 RemoveKeyedWindow", Case::Registered, false,
         [&](EventHub* h, GUID id, InterfaceTable*) { h->RemoveKeyedWindow(id, noWindow, kKey); }},
        {"18 PostToWindows", Case::Registered, false,
         [](EventHub* h, GUID id, InterfaceTable*) { h->PostToWindows(id, kMessage, 0, 0); }},
        {"19 PostToKeyedWindows", Case::Registered, false,
         [](EventHub* h, GUID id, InterfaceTable*) { h->PostToKeyedWindows(id, kMessage, 0, kKey, TRUE); }},
        {"20 SendToWindows", Case::Registered, false,
         [](EventHub* h, GUID id, InterfaceTable*) { h->SendToWindows(id, kMessage, 0, 0); }},
        {"21 SendToKeyedWindows", Case::Registered, false,
         [](EventHub* h, GUID id, InterfaceTable*) { h->SendToKeyedWindows(id, kMessage, 0, kKey, TRUE); }},
        {"22 PostToObjectWindows", Case::None, false,
         [](EventHub* h, GUID, InterfaceTable* p) { h->PostToObjectWindows(p, kMessage, 0, 0, kKey, TRUE); }},
        {"23 SendToObjectWindows", Case::None, false,
         [](EventHub* h, GUID, InterfaceTable* p) { h->SendToObjectWindows(p, kMessage, 0, 0, kKey, TRUE); }},
    };
    uint32_t n = 0;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.slot);
        const GUID id = TestId(100 + n++);
        WaitingProvider* const provider = new WaitingProvider(id, &journal);
        Owned<RecordingProvider> rival(id);
        // Without this count the hub holds the only one, and the tested call destroys the
        // provider. With it the provider outlives the call and is released at the end of the
        // round.
        if (!test.destroys)
        {
            provider->AddRef();
        }
        switch (test.setup)
        {
            case Case::Registered:
                ASSERT_EQ(hub->RegisterService(id, provider), S_OK);
                break;
            case Case::KeyedRegistered:
                ASSERT_EQ(hub->RegisterKeyedService(id, provider, kKey), S_OK);
                break;
            case Case::Waiting:
                ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
                break;
            // Waiting subscriptions together with a registered rival make adoption hand over the
            // listener and still be refused, so both paths touch the provider in one call.
            case Case::Rival:
                ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
                ASSERT_EQ(hub->RegisterService(id, rival.get()), S_OK);
                break;
            case Case::KeyedRival:
                ASSERT_EQ(hub->RegisterKeyedService(id, rival.get(), kKey), S_OK);
                break;
            case Case::None:
                break;
        }
        journal.reached.clear();
        journal.heldUp.clear();
        // Armed after the preparation, which also calls AddRef and QueryInterface, so that what is
        // noted comes from the tested call.
        InterlockedExchange(&journal.armed, 1);
        answer = nullptr;
        test.call(hub, id, provider);
        InterlockedExchange(&journal.armed, 0);
        // A case in which the hub does not call the provider would prove nothing about locks, so
        // it counts as a failure.
        EXPECT_FALSE(journal.reached.empty()) << "the slot never reached the provider";
        EXPECT_EQ(journal.heldUp, Strings{}) << "called while the hub held a lock";
        // By now the hub's call has returned and its locks are free, so a thread that was merely
        // held up can finish. They must be joined here because they use the journal and the locals
        // of this test.
        for (HANDLE straggler : journal.stragglers)
        {
            EndIfHung(Joined(straggler), "the bystander's calls never ended");
        }
        journal.stragglers.clear();
        if (answer != nullptr)
        {
            static_cast<EventSource*>(answer)->Release();
        }
        // Both registries are cleared whatever the case used, as unregistering something absent
        // succeeds. The first call also drops a listener still waiting for the id, which the final
        // counts depend on.
        hub->UnregisterService(id);
        hub->UnregisterKeyedService(id, kKey);
        if (!test.destroys)
        {
            provider->Release();
        }
    }
    EXPECT_EQ(RecordingProvider::Alive(), alive);
    EXPECT_EQ(l.Counts(), (Counts{1, 1}));
}

// A provider whose Release throws: every slot that gives back one of its counts goes on, and the
// process with it.
class ThrowingProvider : public RecordingProvider
{
public:
    using RecordingProvider::RecordingProvider;
    // The count is given back before the exception leaves, so a caller that goes on after catching
    // it has nothing left to release.
    LONG Release() override
    {
        const LONG count = RefCounted::Release();
        if (throws)
        {
            throw std::runtime_error("Release");
        }
        return count;
    }
    bool throws = false;
};

TEST_F(EventHubRegistryTest, AProviderWhoseReleaseThrowsIsContainedInEverySlot)
{
    const GUID id = TestId(60);
    ListenerSet l(1);
    ThrowingProvider* const provider = new ThrowingProvider(id, RecordingProvider::Options{.record = false});
    // The test's own count, which keeps the provider alive while its Release throws. With the two
    // registrations the count is 3, the query makes it 4, and unregistering twice leaves the 2
    // expected at the end.
    provider->AddRef();
    ASSERT_EQ(hub->RegisterService(id, provider), S_OK);
    ASSERT_EQ(hub->RegisterKeyedService(id, provider, 61), S_OK);
    provider->throws = true;
    void* answer = nullptr;
    EXPECT_EQ(hub->QueryService(id, &answer), S_OK);
    EXPECT_EQ(hub->AddListener(id, l[0]), S_OK);
    EXPECT_EQ(hub->RemoveListener(id, l[0]), S_OK);
    EXPECT_EQ(hub->PostToWindows(id, kMessage, 0, 0), S_OK);
    EXPECT_EQ(hub->SendToKeyedWindows(id, kMessage, 0, 61, TRUE), S_OK);
    EXPECT_EQ(hub->PostToObjectWindows(provider, kMessage, 0, 0, 61, TRUE), S_OK);
    EXPECT_EQ(hub->RegisterService(id, provider), E_FAIL);
    EXPECT_EQ(hub->RegisterKeyedService(id, provider, 61), E_FAIL);
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_EQ(hub->UnregisterKeyedService(id, 61), S_OK);
    // The query's own count and the test's: every other count came back.
    EXPECT_EQ(provider->Count(), 2);
    // Nothing around the test's own two releases catches an exception, so throwing is switched off
    // first.
    provider->throws = false;
    provider->Release();
    provider->Release();
    EXPECT_EQ(l.Counts(), (Counts{1}));
}

// Eight threads subscribe, unsubscribe, iterate, post and send while another registers,
// replaces and unregisters the provider and adopts what waits. The subscribed windows belong to
// two more threads that do the same between pumping their messages.
struct Stress
{
    EventHub* hub;
    GUID id;
    // The listeners and the windows are filled in before a thread starts and are just read
    // afterwards, so they need no lock. The numbers below are changed with Interlocked calls.
    // started hands each subscribing thread its index, from 0 to 9.
    ListenerSet* listeners;
    std::vector<HWND> windows;
    volatile LONG stop;
    volatile LONG started;
    volatile LONG failures;
    volatile LONG operations;
};

// Walks the listeners of all events or of one key until a step returns something other than S_OK;
// a failed begin means no steps at all. A listener handed out must still be live although other
// threads may be removing it. The caller must hold a count of the source for the whole walk.
void Iterate(EventSource* source, bool keyed, uint32_t key, Stress* stress)
{
    ListenerCursor cursor = {};
    HRESULT step = keyed ? source->BeginKeyedListeners(&cursor, key) : source->BeginListeners(&cursor);
    while (step == S_OK)
    {
        InterfaceTable* listener = nullptr;
        step = keyed ? source->NextKeyedListener(&cursor, &listener, key)
                     : source->NextListener(&cursor, &listener);
        if (step == S_OK && listener != nullptr && !IsLive(listener))
        {
            InterlockedIncrement(&stress->failures);
        }
    }
}

void StressStep(Stress* s, LONG index, unsigned& seed)
{
    {
        // A linear congruential step modulo 2 to the 32. The low bits of such a generator repeat
        // quickly, so the upper 16 are used. A pick of 100 gives the first of the thread's four
        // listeners, key 2, alsoAll set and action 9, which is SendToWindows.
        seed = seed * 1664525u + 1013904223u;
        const unsigned pick = seed >> 16;
        // Each thread keeps to its own four listeners, index 3 for instance to 12 through 15.
        // Windows, keys and the id are shared by all threads.
        InterfaceTable* const listener = (*s->listeners)[static_cast<size_t>(index) * 4 + pick % 4];
        const HWND window = s->windows[pick % s->windows.size()];
        const uint32_t key = 1 + pick % 3;
        const BOOL alsoAll = (pick >> 5) & 1;
        switch (pick % 13)
        {
            case 0:
                s->hub->AddListener(s->id, listener);
                break;
            case 1:
                s->hub->RemoveListener(s->id, listener);
                break;
            case 2:
                s->hub->AddKeyedListener(s->id, listener, key);
                break;
            case 3:
                s->hub->RemoveKeyedListener(s->id, listener, key);
                break;
            case 4:
                s->hub->AddWindow(s->id, window);
                break;
            case 5:
                s->hub->RemoveWindow(s->id, window);
                break;
            case 6:
                s->hub->AddKeyedWindow(s->id, window, key);
                break;
            case 7:
                s->hub->RemoveKeyedWindow(s->id, window, key);
                break;
            case 8:
                s->hub->PostToWindows(s->id, kMessage, key, 0);
                break;
            case 9:
                s->hub->SendToWindows(s->id, kMessage, key, 0);
                break;
            case 10:
                s->hub->PostToKeyedWindows(s->id, kMessage, 0, key, alsoAll);
                break;
            case 11:
                s->hub->SendToKeyedWindows(s->id, kMessage, 0, key, alsoAll);
                break;
            default: {
                void* answer = nullptr;
                if (s->hub->QueryService(s->id, &answer) == S_OK && answer != nullptr)
                {
                    // The query's count keeps this provider alive while it is iterated, even if
                    // the administrator replaces or unregisters it meanwhile.
                    EventSource* const source = static_cast<EventSource*>(answer);
                    Iterate(source, false, 0, s);
                    Iterate(source, true, key, s);
                    source->Release();
                }
            }
        }
        InterlockedIncrement(&s->operations);
    }
}

DWORD WINAPI StressWorker(void* parameter)
{
    Stress* const s = static_cast<Stress*>(parameter);
    // InterlockedIncrement returns the new value, so the first thread gets 0. Mixed into the seed,
    // the index gives each thread its own sequence.
    const LONG index = InterlockedIncrement(&s->started) - 1;
    unsigned seed = 2166136261u ^ static_cast<unsigned>(index);
    while (s->stop == 0)
    {
        StressStep(s, index, seed);
    }
    return 0;
}

// The same on a thread that owns subscribed windows, pumping between its calls.
void WindowThreadStressWorker(Stress* s)
{
    const LONG index = InterlockedIncrement(&s->started) - 1;
    unsigned seed = 2166136261u ^ static_cast<unsigned>(index);
    while (s->stop == 0)
    {
        StressStep(s, index, seed);
        MSG message;
        // Other threads send to this thread's windows and wait for the answer, and PeekMessageW is
        // also where such sent messages are handled. Without pumping, those senders would be stuck
        // and posted messages would pile up.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            DispatchMessageW(&message);
        }
    }
}

DWORD WINAPI StressAdministrator(void* parameter)
{
    Stress* const s = static_cast<Stress*>(parameter);
    unsigned turn = 0;
    while (s->stop == 0)
    {
        // Each turn makes a new provider and holds a count of its own during the hub's call. The
        // Release at the end leaves it to the hub if it was accepted and destroys it otherwise.
        RecordingProvider* const provider =
            new RecordingProvider(s->id, RecordingProvider::Options{.record = false});
        provider->AddRef();
        // In a round of five the first provider is adopted, the second replaces it, the third is
        // refused because the second is still there, then the second is removed and the last turn
        // finds none. Subscriptions made before the next round wait in a pending topic and are
        // taken over by its adoption.
        switch (turn++ % 5)
        {
            case 0:
                s->hub->RegisterServiceAndAdopt(s->id, provider);
                break;
            case 1:
                s->hub->ReplaceService(s->id, provider);
                break;
            case 2:
                s->hub->RegisterService(s->id, provider);
                break;
            default:
                s->hub->UnregisterService(s->id);
                break;
        }
        provider->Release();
        InterlockedIncrement(&s->operations);
    }
    return 0;
}

TEST_F(EventHubSubscriptionTest, StressEndsWithEveryCountBackAndNoTopicLeft)
{
    constexpr int kWorkers = 8;
    constexpr int kWindowThreads = 2;
    constexpr int kWindowsEach = 3;
    const LONG providersBefore = RecordingProvider::Alive();
    // Ten threads with four listeners each, 40 in all, matching the index arithmetic in
    // StressStep.
    ListenerSet l((kWorkers + kWindowThreads) * 4, "X");
    WindowThread windowThreads[kWindowThreads] = {WindowThread(kWindowsEach, "S", false),
                                                  WindowThread(kWindowsEach, "T", false)};
    Stress stress = {hub, TestId(17), &l, {}, 0, 0, 0, 0};
    for (WindowThread& windows : windowThreads)
    {
        ASSERT_TRUE(windows.Ready());
        for (int i = 0; i < kWindowsEach; ++i)
        {
            stress.windows.push_back(windows[i]);
        }
    }
    Event windowWorkersDone[kWindowThreads];
    std::function<void()> windowWork[kWindowThreads];
    for (int i = 0; i < kWindowThreads; ++i)
    {
        // The lambda refers to the event of its own thread, bound while i still has the right
        // value. The array of functions has to outlive the work, as Run is given a pointer to it.
        windowWork[i] = [&stress, &done = windowWorkersDone[i]] {
            WindowThreadStressWorker(&stress);
            done.Set();
        };
        ASSERT_TRUE(windowThreads[i].Run(&windowWork[i]));
    }

    // The last entry is the administrator. The two window threads belong to their WindowThread
    // objects, so the end of their work is learned from events and not from handles.
    HANDLE threads[kWorkers + 1];
    for (int i = 0; i < kWorkers; ++i)
    {
        threads[i] = CreateThread(nullptr, 0, StressWorker, &stress, 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    threads[kWorkers] = CreateThread(nullptr, 0, StressAdministrator, &stress, 0, nullptr);
    ASSERT_NE(threads[kWorkers], nullptr);
    Sleep(3000);  // the length of the run, not a synchronisation
    InterlockedExchange(&stress.stop, 1);
    for (HANDLE thread : threads)
    {
        EndIfHung(Joined(thread, 30000), "a thread did not join: deadlock");
    }
    for (const Event& done : windowWorkersDone)
    {
        EndIfHung(done.Wait(30000), "a window thread did not finish: deadlock");
    }
    // Guards against a run that passes because its threads hardly did anything.
    EXPECT_GT(stress.operations, 1000);
    EXPECT_EQ(stress.failures, 0);

    // What is left depends on where the administrator stopped: a provider, a pending topic or
    // nothing. Unregistering clears each of these, and the checks below rely on it.
    EXPECT_EQ(hub->UnregisterService(stress.id), S_OK);
    EXPECT_FALSE(Internal()->HasPendingTopic(stress.id));
    EXPECT_EQ(RecordingProvider::Alive(), providersBefore);
    // The round brackets matter: they build a vector of 40 elements with the value 1, whereas
    // braces would make one with the two elements 40 and 1.
    EXPECT_EQ(l.Counts(), Counts((kWorkers + kWindowThreads) * 4, 1));
    for (WindowThread& windows : windowThreads)
    {
        windows.Take();
    }
}

}  // namespace
