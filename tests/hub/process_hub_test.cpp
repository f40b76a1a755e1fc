// The hub as a whole, through its SDK interface: its lifetime (the singleton and its exports),
// every slot's promise to call no provider while it holds a lock and to contain a provider's
// throwing Release, and a stress run of all of it at once.
#include "hub/process_hub.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hub_test.h"
#include "listener_set.h"
#include "pagebridge/exports.h"
#include "pagebridge/ids.h"
#include "recording_provider.h"
#include "window_thread.h"

using namespace pagebridge;
using namespace hubtest;

namespace
{

// The slots' tests, with one count of the hub each.
using ProcessHubTest = HubTest;

// Thread entry for the singleton test: out is the address of the caller's EventHub pointer, and
// the HRESULT travels back as the thread's exit code, which the test casts to HRESULT again.
DWORD WINAPI AcquireOnAnotherThread(void* out)
{
    return static_cast<DWORD>(AcquireEventHub(static_cast<EventHub**>(out)));
}

TEST(ProcessHubLifetimeTest, EveryThreadGetsTheSameHubAndEachAcquireCounts)
{
    EXPECT_EQ(AcquireEventHub(nullptr), E_FAIL);
    EXPECT_EQ(ReleaseEventHub(nullptr), E_FAIL);

    EventHub* first = nullptr;
    ASSERT_EQ(AcquireEventHub(&first), S_OK);
    ASSERT_NE(first, nullptr);
    // Already includes the acquire just made. The later checks are relative to it because other
    // holders in the process may add to the count: base + 1 after the second acquire, base - 1
    // after both releases.
    const LONG base = hub::ProcessHub::FromInterface(first)->Count();
    EventHub* second = nullptr;
    const HANDLE thread = CreateThread(nullptr, 0, AcquireOnAnotherThread, &second, 0, nullptr);
    // Both second and the exit code are written by the other thread, so neither may be read before
    // this wait succeeds.
    ASSERT_EQ(WaitForSingleObject(thread, kTimeout), WAIT_OBJECT_0);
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
TEST(ProcessHubLifetimeTest, AReleasePastZeroIsRefusedAndTheHubKeepsItsProviders)
{
    const GUID id = TestId(30);
    EventHub* hub = nullptr;
    ASSERT_EQ(AcquireEventHub(&hub), S_OK);
    Owned<RecordingProvider> provider(id);
    ASSERT_EQ(hub->RegisterService(id, provider.get()), S_OK);
    // The loop gives back as many counts as the hub has now, whoever took them, so that it stands
    // at exactly zero and the next release is the one too many. Both the export and the internal
    // function must refuse that one, and the count must stay at 0 rather than go negative.
    const LONG held = hub::ProcessHub::FromInterface(hub)->Count();
    for (LONG i = 0; i < held; ++i)
    {
        ASSERT_EQ(ReleaseEventHub(hub), S_OK);
    }
    EXPECT_EQ(ReleaseEventHub(hub), E_FAIL);
    EXPECT_EQ(hub::ProcessHub::ReleaseInstance(hub), E_FAIL);
    EXPECT_EQ(hub::ProcessHub::FromInterface(hub)->Count(), 0);

    EventHub* again = nullptr;
    ASSERT_EQ(AcquireEventHub(&again), S_OK);
    EXPECT_EQ(again, hub);
    EXPECT_TRUE(IsLive(again));
    void* answer = nullptr;
    // An answer here shows that the registration made before the count fell to zero is still in
    // place. The query hands out a count of its own, which the Release below gives back.
    ASSERT_EQ(again->QueryService(id, &answer), S_OK);
    provider->Release();
    // Starts at 1 because the acquire above already restored one count. With held at 3, that one
    // and two more from this loop make 3 again, so holders outside this test find their counts as
    // they left them; the last release gives back only the test's own.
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
// Running totals that nothing resets. The test below compares them with exact values, so another
// ScriptedHub built earlier in the process would shift its expectations.
int constructed = 0;
int destroyed = 0;

class ScriptedHub : public hub::ProcessHub
{
public:
    ScriptedHub() { ++constructed; }
    ~ScriptedHub() override { ++destroyed; }
    HRESULT OnCreated() override { return creationAnswer; }
};

hub::ProcessHub* NewScriptedHub()
{
    return new ScriptedHub;
}

// An allocation that failed, with whatever last error the thread happens to hold.
DWORD lastErrorOfNoHub = 0;
hub::ProcessHub* NoHub()
{
    SetLastError(lastErrorOfNoHub);
    return nullptr;
}

TEST(ProcessHubLifetimeTest, RefusedCreationLeavesNoInstanceAndTheNextCallBuildsAFreshOne)
{
    // A slot of the test's own keeps the scripted hubs apart from the process's hub. Unlike that
    // one, a hub in this slot is destroyed when its count reaches zero, which the destroyed
    // counter shows.
    hub::HubSlot slot;
    const auto get = [&slot](hub::ProcessHub** instance) {
        return hub::ProcessHub::GetInstance(slot, &NewScriptedHub, instance);
    };
    const auto release = [&slot](hub::ProcessHub* instance) {
        return hub::ProcessHub::ReleaseInstance(slot, instance);
    };
    // A recognisable value that points to no object, so it may be compared but never dereferenced.
    // Finding it unchanged in out shows that a failed call did not write its result.
    hub::ProcessHub* const sentinel = reinterpret_cast<hub::ProcessHub*>(0xbdbdbdbd);
    hub::ProcessHub* out = sentinel;
    EXPECT_EQ(get(nullptr), E_FAIL);

    // The hub is constructed before OnCreated can refuse, so a refusal must destroy it again: one
    // construction, one destruction, and the answer of OnCreated handed to the caller as it is.
    creationAnswer = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    EXPECT_EQ(get(&out), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(constructed, 1);
    EXPECT_EQ(destroyed, 1);

    creationAnswer = S_OK;
    ASSERT_EQ(get(&out), S_OK);
    hub::ProcessHub* same = nullptr;
    // The second call shares the existing hub: constructed stays at 2 while the count goes to 2.
    // The first release leaves one count and destroys nothing further; the second reaches zero and
    // takes destroyed from 1 to 2.
    ASSERT_EQ(get(&same), S_OK);
    EXPECT_EQ(same, out);
    EXPECT_EQ(out->Count(), 2);
    EXPECT_EQ(constructed, 2);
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
    EXPECT_EQ(get(&out), E_FAIL);
    EXPECT_EQ(out, sentinel);
    // The sentinel is no hub, so after TearDown the refusal has to come before anything reads
    // through the pointer.
    EXPECT_EQ(release(sentinel), E_FAIL);
    EXPECT_EQ(constructed, 3);

    // Nothing created is never a success, whatever the last error was; the next call tries again.
    hub::HubSlot empty;
    // The two values catch a result derived from the last error. HRESULT_FROM_WIN32(0) would be
    // S_OK, a success without a hub, and ERROR_NOT_ENOUGH_MEMORY would convert to a code other
    // than E_OUTOFMEMORY.
    for (DWORD lastError : {DWORD{0}, DWORD{ERROR_NOT_ENOUGH_MEMORY}})
    {
        lastErrorOfNoHub = lastError;
        EXPECT_EQ(hub::ProcessHub::GetInstance(empty, &NoHub, &out), E_OUTOFMEMORY) << lastError;
        EXPECT_EQ(out, sentinel);
    }
}

// ---- No call to a provider while a lock of the hub is held.

constexpr GUID kBystanderId = TestId(90);
constexpr GUID kBystanderPending = TestId(91);
// Milliseconds the provider waits for the bystander. A lock held during the call costs this wait
// once per case, since Check starts no further thread after the first one that ran out.
constexpr DWORD kBystanderWait = 1500;

// What another thread does while the hub calls a provider: calls that take every lock of the
// hub, each exclusively, for ids of their own.
struct Bystander
{
    EventHub* hub;
    RecordingProvider* provider;
    Listener* listener;
};

// Each registration or subscription is undone by the next call, so the sequence can run again for
// every provider call. Results are ignored: what is measured is whether the calls finish. The
// listener goes to an id without a provider, so that its subscription has to wait in the hub.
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
    // Shared by the providers of all cases and outliving each of them, because even a provider's
    // destructor writes to it. A thread in stragglers still uses bystander, so the journal must
    // also stay until those threads are joined.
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
        // Checked before the count drops: RefCounted::Release may destroy the object, and Check
        // reads its journal pointer.
        Check("Release");
        return RefCounted::Release();
    }

private:
    // The calls are made on a new thread because a lock that its owner may enter again would not
    // stop the calling thread. If the hub calls Release while it holds a lock, the bystander
    // blocks on that lock, the wait runs out, and "Release" lands in heldUp; once the hub's call
    // returns and frees the lock, the bystander can finish.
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
            // The handle stays open here because the thread is still running; the test joins it
            // after the slot has returned, and Joined closes the handle.
            journal->heldUp.push_back(what);
            journal->stragglers.push_back(thread);
        }
    }

    Journal* journal;
};

// Every slot that reaches a provider, with what it needs first. The hub's call may find the
// provider registered, waiting subscriptions, a rival registration; the provider may be held
// by the hub alone, so that the call destroys it.
TEST_F(ProcessHubTest, NoSlotCallsAProviderWhileHoldingALockOfTheHub)
{
    ListenerSet l(2);
    Owned<RecordingProvider> spare(kBystanderId, RecordingProvider::Options{.record = false});
    // Taken after spare is made, so spare counts on both sides of the comparison at the end. Any
    // other provider still alive by then was kept by a count that never came back.
    const LONG alive = RecordingProvider::Alive();
    WaitingProvider::Journal journal;
    // The bystander gets l[1] and the cases use l[0], so the two never add or remove the same
    // listener.
    journal.bystander = {hub, spare.get(), l[1]};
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
    void* answer = nullptr;
    // The calls drop their results, since only the provider calls they cause matter. Lambdas that
    // use the test's locals capture them by reference; kKey and kMessage are compile-time
    // constants and need no capture.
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
        // A fresh id for each case, from TestId(100) upwards and clear of the bystander's 90 and
        // 91, so that nothing left by one case can answer for the next.
        const GUID id = TestId(100 + n++);
        WaitingProvider* const provider = new WaitingProvider(id, &journal);
        Owned<RecordingProvider> rival(id);
        // A new provider starts with no count. Where the case is to destroy it, the registration
        // below takes the only count, so replacing or unregistering it runs the destructor while
        // the journal is armed. Elsewhere the test's own count keeps it alive until the end of the
        // loop body.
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
            case Case::Rival:
                // The listener comes first, while the id still has no provider, so that its
                // subscription waits. With the rival registered before it, AddListener would find
                // a provider instead.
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
        // Armed only around the slot under test: the setup above and the cleanup below also reach
        // the provider, and their calls must not be recorded.
        InterlockedExchange(&journal.armed, 1);
        answer = nullptr;
        test.call(hub, id, provider);
        InterlockedExchange(&journal.armed, 0);
        // Without this check a slot that stopped calling the provider would pass, because heldUp
        // would be empty too.
        EXPECT_FALSE(journal.reached.empty()) << "the slot never reached the provider";
        EXPECT_EQ(journal.heldUp, Strings{}) << "called while the hub held a lock";
        // The slot has returned, so a bystander that waited for its lock can go on now. It must
        // end before the next case, whose bystanders use the same ids and the same journal.
        for (HANDLE straggler : journal.stragglers)
        {
            EndIfHung(Joined(straggler), "the bystander's calls never ended");
        }
        journal.stragglers.clear();
        // Set by the cases that ask the hub for the provider. The count that came with the answer
        // goes back here, or the provider would outlive its case and show in Alive at the end.
        if (answer != nullptr)
        {
            static_cast<EventSource*>(answer)->Release();
        }
        // Both kinds are removed whatever the case set up, without looking at the results, as
        // there may be nothing left of either.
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
    LONG Release() override
    {
        // The count is given back before the throw, so an exception out of Release never means
        // that the count is still held, and the totals the test checks stay exact.
        const LONG count = RefCounted::Release();
        if (throws)
        {
            throw std::runtime_error("Release");
        }
        return count;
    }
    bool throws = false;
};

TEST_F(ProcessHubTest, AProviderWhoseReleaseThrowsIsContainedInEverySlot)
{
    const GUID id = TestId(60);
    ListenerSet l(1);
    ThrowingProvider* const provider = new ThrowingProvider(id, RecordingProvider::Options{.record = false});
    provider->AddRef();
    ASSERT_EQ(hub->RegisterService(id, provider), S_OK);
    ASSERT_EQ(hub->RegisterKeyedService(id, provider, 61), S_OK);
    // Set only after both registrations, so that the slots below are the ones that meet the throw.
    // The count stands at 3 here: the test's and one for each registration. The query makes it 4,
    // the refused registrations leave it unchanged, and the two unregistrations bring it to 2.
    provider->throws = true;
    void* answer = nullptr;
    EXPECT_EQ(hub->QueryService(id, &answer), S_OK);
    EXPECT_EQ(hub->AddListener(id, l[0]), S_OK);
    EXPECT_EQ(hub->RemoveListener(id, l[0]), S_OK);
    EXPECT_EQ(hub->PostToWindows(id, kMessage, 0, 0), S_OK);
    EXPECT_EQ(hub->SendToKeyedWindows(id, kMessage, 0, 61, TRUE), S_OK);
    EXPECT_EQ(hub->PostToObjectWindows(provider, kMessage, 0, 0, 61, TRUE), S_OK);
    // The id already has its provider, so both calls take the refusal path. They must report
    // E_FAIL as usual and not let the exception through.
    EXPECT_EQ(hub->RegisterService(id, provider), E_FAIL);
    EXPECT_EQ(hub->RegisterKeyedService(id, provider, 61), E_FAIL);
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_EQ(hub->UnregisterKeyedService(id, 61), S_OK);
    // The query's own count and the test's: every other count came back.
    EXPECT_EQ(provider->Count(), 2);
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
    ListenerSet* listeners;
    // Filled before any worker starts and only read from then on, which is why the workers can
    // share it without a lock.
    std::vector<HWND> windows;
    volatile LONG stop;
    volatile LONG started;
    volatile LONG failures;
    volatile LONG operations;
};

// The status alone drives the loop: anything but S_OK ends it, and a listener is looked at only
// after a step that gave S_OK. The set holds a count of every listener for the whole run, so one
// that is not live is a failure.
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
        // A linear congruential step; unsigned overflow wraps by definition. Only the upper 16
        // bits are used, because the lowest bits of such a generator repeat after a few steps.
        seed = seed * 1664525u + 1013904223u;
        const unsigned pick = seed >> 16;
        // Each thread has four listeners to itself, index 2 those from 8 to 11, while the windows
        // are shared by all threads. One pick decides everything: 30 gives listener offset 2, the
        // first of six windows, key 1, alsoAll 0 and case 4, AddWindow.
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
            // Reached for the remainder 12 only. The count from the query keeps the source alive
            // through both iterations, even if the administrator unregisters it meanwhile, so it
            // must not be released before the second one ends.
            default: {
                void* answer = nullptr;
                if (s->hub->QueryService(s->id, &answer) == S_OK && answer != nullptr)
                {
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
    // InterlockedIncrement returns the new value, so the first thread to start gets 0. Ordinary
    // and window workers draw from the same counter, which keeps their listeners apart and gives
    // each a different seed.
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
        // Windows delivers messages sent from other threads only while the owning thread retrieves
        // messages. Without this loop posted messages would pile up and a sender could wait on
        // this thread.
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
        RecordingProvider* const provider =
            new RecordingProvider(s->id, RecordingProvider::Options{.record = false});
        // The administrator's own count keeps the provider valid during the call, whether or not
        // the hub takes it. The Release below then destroys it unless the hub still holds it.
        provider->AddRef();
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
            // Turns 3 and 4 of every five, in which the new provider is never handed to the hub.
            // They leave the id without a provider for a while, so that subscriptions pile up
            // waiting for the adopting turn 0 that follows.
            default:
                s->hub->UnregisterService(s->id);
                break;
        }
        provider->Release();
        InterlockedIncrement(&s->operations);
    }
    return 0;
}

TEST_F(ProcessHubTest, StressEndsWithEveryCountBackAndNoTopicLeft)
{
    constexpr int kWorkers = 8;
    constexpr int kWindowThreads = 2;
    constexpr int kWindowsEach = 3;
    const LONG providersBefore = RecordingProvider::Alive();
    // Four listeners for each of the ten threads, 40 in all, to match the index times four in
    // StressStep. More threads without more listeners would index past the end.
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
    // The window threads call these objects through pointers, so they and the events they set must
    // stay in place until the waits below have succeeded.
    std::function<void()> windowWork[kWindowThreads];
    for (int i = 0; i < kWindowThreads; ++i)
    {
        windowWork[i] = [&stress, &done = windowWorkersDone[i]] {
            WindowThreadStressWorker(&stress);
            done.Set();
        };
        ASSERT_TRUE(windowThreads[i].Run(&windowWork[i]));
    }

    HANDLE threads[kWorkers + 1];
    for (int i = 0; i < kWorkers; ++i)
    {
        threads[i] = CreateThread(nullptr, 0, StressWorker, &stress, 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    threads[kWorkers] = CreateThread(nullptr, 0, StressAdministrator, &stress, 0, nullptr);
    ASSERT_NE(threads[kWorkers], nullptr);
    Sleep(3000);  // the length of the run, not a synchronisation
    // Workers look at stop only between steps, so each finishes the call it is in before it ends.
    // A call stuck on a lock never gets there, which is what the bounded waits turn into a
    // failure.
    InterlockedExchange(&stress.stop, 1);
    for (HANDLE thread : threads)
    {
        EndIfHung(Joined(thread, 30000), "a thread did not join: deadlock");
    }
    for (const Event& done : windowWorkersDone)
    {
        // The window threads are not joined here; their events tell that the stress work on them
        // is over, and from then on no worker uses the hub or the listeners.
        EndIfHung(done.Wait(30000), "a window thread did not finish: deadlock");
    }
    // Guards against a run that passes because its threads hardly did anything.
    EXPECT_GT(stress.operations, 1000);
    EXPECT_EQ(stress.failures, 0);

    // The run can stop after any of the administrator's turns, so a provider may or may not be
    // registered now. Whichever it is, this must succeed and leave no waiting subscriptions
    // behind; only then can the provider and listener counts below be back where they began.
    EXPECT_EQ(hub->UnregisterService(stress.id), S_OK);
    EXPECT_FALSE(Internal()->HasPendingTopic(stress.id));
    EXPECT_EQ(RecordingProvider::Alive(), providersBefore);
    EXPECT_EQ(l.Counts(), Counts((kWorkers + kWindowThreads) * 4, 1));
    for (WindowThread& windows : windowThreads)
    {
        windows.Take();
    }
}

}  // namespace
