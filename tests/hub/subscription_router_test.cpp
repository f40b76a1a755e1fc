// Subscription routing through the SDK's slots: subscriptions to the EventSource of an id's
// provider, or to the id's pending Topic while it has none; adoption of what waits, in order and
// with nothing lost or handed on that should not be; and the results for what cannot be routed.
#include "hub/subscription_router.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "handle_reuse.h"
#include "hub_test.h"
#include "listener_set.h"
#include "pagebridge/ids.h"
#include "recording_provider.h"
#include "window_thread.h"

using namespace pagebridge;
using namespace hubtest;

namespace
{

using SubscriptionRouterTest = HubTest;

// Follows one id from no topic through a pending topic and an adopting provider back to none. Take
// empties what was recorded, so each expected list holds only what came since the Take before it.
TEST_F(SubscriptionRouterTest, PendingSubscriptionsAreAdoptedInOrderAndThenReceiveMessages)
{
    const GUID id = TestId(10);
    ListenerSet l(2);
    WindowThread w(3);
    ASSERT_TRUE(w.Ready());
    {
        // The provider lives in an inner scope so that the last check can see the listener counts
        // after it has gone.
        Owned<RecordingProvider> provider(id);
        // With neither provider nor pending topic a removal fails, and it must not make a pending
        // topic as an add does.
        EXPECT_EQ(hub->RemoveListener(id, l[0]), E_FAIL);
        EXPECT_FALSE(Internal()->HasPendingTopic(id));

        // The first add makes the pending topic. The adds that follow mix kinds and keys, with key
        // 9 before key 3, so that the order of adoption differs from the order of the calls.
        ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
        EXPECT_TRUE(Internal()->HasPendingTopic(id));
        ASSERT_EQ(hub->AddKeyedListener(id, l[1], 9), S_OK);
        ASSERT_EQ(hub->AddKeyedListener(id, l[0], 3), S_OK);
        ASSERT_EQ(hub->AddListener(id, l[1]), S_OK);
        ASSERT_EQ(hub->AddWindow(id, w[0]), S_OK);
        ASSERT_EQ(hub->AddKeyedWindow(id, w[1], 4), S_OK);
        ASSERT_EQ(hub->AddKeyedWindow(id, w[2], 9), S_OK);
        ASSERT_EQ(hub->AddWindow(id, w[2]), S_OK);
        // This takes back a subscription that still waits, so "AddListener L1" must be missing
        // from the adopted calls.
        EXPECT_EQ(hub->RemoveListener(id, l[1]), S_OK);
        // Each listener starts at a count of 1 and each subscription adds one. L0 has two, for all
        // events and for key 3, which gives 3; L1 keeps only key 9, which gives 2.
        EXPECT_EQ(l.Counts(), (Counts{3, 2}));

        // Windows that wait for a provider receive nothing.
        EXPECT_EQ(hub->PostToWindows(id, kMessage, 1, 1), E_FAIL);
        EXPECT_EQ(hub->SendToKeyedWindows(id, kMessage, 1, 9, TRUE), E_FAIL);
        EXPECT_EQ(w.Take(), Arrivals{});

        EXPECT_EQ(hub->RegisterServiceAndAdopt(id, provider.get()), S_OK);
        // Adoption goes by kind: listeners, keyed listeners, windows, keyed windows. Keys come in
        // ascending order, so L0 with key 3 precedes L1 with key 9 although it was added later.
        const Strings adopted = {
            "AddListener L0", "AddKeyedListener L0 key 3", "AddKeyedListener L1 key 9", "AddWindow W0",
            "AddWindow W2",   "AddKeyedWindow W1 key 4",   "AddKeyedWindow W2 key 9",
        };
        EXPECT_EQ(provider->Take(), adopted);
        EXPECT_FALSE(Internal()->HasPendingTopic(id));
        // The provider's counts took the place of the pending topic's.
        EXPECT_EQ(l.Counts(), (Counts{3, 2}));

        EXPECT_EQ(hub->PostToWindows(id, kMessage, 5, 6), S_OK);
        // Only the subscriptions for all events count here: W1, which has just key 4, gets
        // nothing, and W2 gets one message despite its second subscription under key 9.
        EXPECT_EQ(w.Take(), (Arrivals{{"W0", kMessage, 5, 6}, {"W2", kMessage, 5, 6}}));
        EXPECT_EQ(hub->SendToWindows(id, kMessage + 1, 7, -8), S_OK);
        EXPECT_EQ(w.Take(), (Arrivals{{"W0", kMessage + 1, 7, -8}, {"W2", kMessage + 1, 7, -8}}));

        // With a provider registered, adds and removals go straight to it. L1 rises from 2 to 3
        // and L0 falls from 3 to 2.
        ASSERT_EQ(hub->AddListener(id, l[1]), S_OK);
        EXPECT_EQ(hub->RemoveKeyedListener(id, l[0], 3), S_OK);
        EXPECT_EQ(provider->Take(), (Strings{"PostToWindows 0x8102 5 6", "SendToWindows 0x8103 7 -8",
                                             "AddListener L1", "RemoveKeyedListener L0 key 3"}));
        EXPECT_EQ(l.Counts(), (Counts{2, 3}));

        EXPECT_EQ(hub->UnregisterService(id), S_OK);
        // The hub has given back its count on the provider, and the one left belongs to the Owned
        // above.
        EXPECT_EQ(provider->Count(), 1);
        EXPECT_EQ(hub->PostToWindows(id, kMessage, 1, 1), E_FAIL);
    }
    // The end of the provider gave back the counts of the subscriptions it still held: one for L0
    // and two for L1.
    EXPECT_EQ(l.Counts(), (Counts{1, 1}));
}

TEST_F(SubscriptionRouterTest, ProviderWithoutAnEventSourceTakesNothingAndDropsThePendingTopic)
{
    const GUID id = TestId(13);
    ListenerSet l(1);
    WindowThread w(1);
    ASSERT_TRUE(w.Ready());
    Owned<RecordingProvider> sourceless(id, RecordingProvider::Options{.answersEventSource = false});
    ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
    ASSERT_EQ(hub->AddKeyedListener(id, l[0], 2), S_OK);
    ASSERT_EQ(hub->AddWindow(id, w[0]), S_OK);
    // The set's own count and two listener subscriptions make 3; the window adds nothing to it.
    EXPECT_EQ(l.Counts(), (Counts{3}));

    // The result tells of the registration, which succeeds even though none of the waiting
    // subscriptions can be handed on.
    EXPECT_EQ(hub->RegisterServiceAndAdopt(id, sourceless.get()), S_OK);
    EXPECT_FALSE(Internal()->HasPendingTopic(id));
    // The subscriptions went with the pending topic, and their two counts were given back.
    EXPECT_EQ(l.Counts(), (Counts{1}));

    struct Case
    {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    // While such a provider is registered, adds and broadcasts fail, but removals return S_OK
    // because there is nothing left to remove. That differs from an id with neither provider nor
    // pending topic, where RemoveListener gives E_FAIL.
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
    // A refused add must not open a new pending topic beside the registered provider, nor keep a
    // count on the listener.
    EXPECT_FALSE(Internal()->HasPendingTopic(id));
    EXPECT_EQ(w.Take(), Arrivals{});
    EXPECT_EQ(l.Counts(), (Counts{1}));
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_EQ(sourceless->Count(), 1);
}

TEST_F(SubscriptionRouterTest, NullSubscribersAndStaleWindowsGiveTheDocumentedResults)
{
    const GUID id = TestId(14);
    ListenerSet l(1);
    WindowThread w(1);
    ASSERT_TRUE(w.Ready());
    // The handle value is kept from before the destruction, so that afterwards it names a window
    // that has gone.
    const HWND stale = w[0];
    w.Destroy(0);
    struct Case
    {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    // A null subscriber is refused before any pending topic is made, which the loop checks after
    // every call. The last row needs that too: it expects E_FAIL because there is no topic to
    // remove from.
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
    // The same handle is now accepted for removal, since the pending topic exists and a key
    // without subscriptions counts as already removed.
    EXPECT_EQ(hub->RemoveKeyedWindow(id, stale, 1), S_OK);
    ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
    EXPECT_EQ(l.Counts(), (Counts{2}));
    // No provider was registered, yet this succeeds: it discards the pending topic, which gives
    // back the count on L0.
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_FALSE(Internal()->HasPendingTopic(id));
    EXPECT_EQ(l.Counts(), (Counts{1}));
}

// A provider registered without adoption takes the routing; a later adoption whose
// registration is refused still moves the waiting subscriptions, and says it was refused.
TEST_F(SubscriptionRouterTest, RefusedAdoptionStillMovesTheWaitingSubscriptionsAndReportsTheRefusal)
{
    const GUID id = TestId(15);
    ListenerSet l(2);
    Owned<RecordingProvider> registered(id);
    Owned<RecordingProvider> adopting(id);
    ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
    ASSERT_EQ(hub->RegisterService(id, registered.get()), S_OK);
    // Plain registration leaves L0 waiting in the pending topic, while the next add already goes
    // to the provider.
    EXPECT_TRUE(Internal()->HasPendingTopic(id));
    ASSERT_EQ(hub->AddListener(id, l[1]), S_OK);
    EXPECT_EQ(registered->Take(), (Strings{"AddListener L1"}));

    EXPECT_EQ(hub->RegisterServiceAndAdopt(id, adopting.get()), E_FAIL);
    // L0 ends up with the provider that was refused, so the two providers now hold one listener
    // each. The hub keeps no count on the refused one.
    EXPECT_EQ(adopting->Take(), (Strings{"AddListener L0"}));
    EXPECT_EQ(adopting->Count(), 1);
    EXPECT_FALSE(Internal()->HasPendingTopic(id));
    void* answer = nullptr;
    ASSERT_EQ(hub->QueryService(id, &answer), S_OK);
    // The cast matters because a base class may lie at another address than the whole object, and
    // the answer is the EventSource pointer.
    EXPECT_EQ(answer, static_cast<EventSource*>(registered.get()));
    // Gives back the count that came with the answer of QueryService.
    registered->Release();
    EXPECT_EQ(l.Counts(), (Counts{2, 2}));
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    // The hub no longer routes the id, but the provider still holds L1. Both listeners must
    // therefore be removed from the providers directly.
    EXPECT_EQ(hub->RemoveListener(id, l[1]), E_FAIL);
    EXPECT_EQ(adopting->RemoveListener(l[0]), S_OK);
    EXPECT_EQ(l.Counts(), (Counts{1, 2}));
    registered->RemoveListener(l[1]);
    EXPECT_EQ(l.Counts(), (Counts{1, 1}));
}

// A window that went while it waited for a provider is not handed to the provider, even when its
// handle value has come back for a window of another thread: adoption drops what a broadcast
// would, for the windows of all events and of a key alike.
TEST_F(SubscriptionRouterTest, AdoptionHandsOnNoWindowWhoseHandleNowNamesAStranger)
{
    const GUID id = TestId(40);
    HandleReuse reuse;
    WindowThread w(2);
    ASSERT_TRUE(w.Ready());
    Owned<RecordingProvider> provider(id);
    ASSERT_EQ(hub->AddWindow(id, w[0]), S_OK);
    ASSERT_EQ(hub->AddKeyedWindow(id, w[0], 5), S_OK);
    ASSERT_EQ(hub->AddWindow(id, w[1]), S_OK);
    ASSERT_EQ(hub->AddKeyedWindow(id, w[1], 5), S_OK);
    const HWND stale = w[0];
    w.Destroy(0);
    const HWND reused = reuse.WindowAt(stale);
    if (reuse.SlotTaken())
    {
        // GTEST_SKIP leaves the function, so the pending topic is discarded first.
        EXPECT_EQ(hub->UnregisterService(id), S_OK);
        GTEST_SKIP() << "another process kept the handle's slot; nothing to test against";
    }
    ASSERT_EQ(reused, stale) << "the handle value did not come back";

    EXPECT_EQ(hub->RegisterServiceAndAdopt(id, provider.get()), S_OK);
    EXPECT_EQ(provider->Take(), (Strings{"AddWindow W1", "AddKeyedWindow W1 key 5"}));
    EXPECT_EQ(hub->PostToWindows(id, kMessage, 1, 2), S_OK);
    EXPECT_EQ(hub->PostToKeyedWindows(id, kMessage, 3, 5, TRUE), S_OK);
    // TRUE sends to the windows for all events as well as to those of the key, so W1, subscribed
    // both ways, gets the message twice. The key arrives as the first parameter: the arguments 3
    // and 5 arrive as 5, 3. With FALSE, further down, it arrives once.
    EXPECT_EQ(w.Take(), (Arrivals{{"W1", kMessage, 1, 2}, {"W1", kMessage, 5, 3}, {"W1", kMessage, 5, 3}}));
    EXPECT_EQ(hub->SendToWindows(id, kMessage, 6, 7), S_OK);
    EXPECT_EQ(hub->SendToKeyedWindows(id, kMessage, 8, 5, FALSE), S_OK);
    EXPECT_EQ(w.Take(), (Arrivals{{"W1", kMessage, 6, 7}, {"W1", kMessage, 5, 8}}));
    EXPECT_EQ(reuse.Received(), 0);
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    provider->Take();
}

// What the removing thread works on. It lives on the test's stack, so the test must wait for the
// thread before it returns.
struct Removal
{
    EventHub* hub;
    GUID id;
    InterfaceTable* listener;
    HANDLE done;
};

DWORD WINAPI RemoveFromAnotherThread(void* parameter)
{
    Removal* const removal = static_cast<Removal*>(parameter);
    // The result is not looked at here; the calls the provider recorded show whether the removal
    // arrived. The event is set only after the call has returned, so a wait on it tells whether
    // the removal is still held up.
    removal->hub->RemoveListener(removal->id, removal->listener);
    SetEvent(removal->done);
    return 0;
}

// A removal made while adoption is under way must not reach the provider before the
// subscription it removes does, or it is lost and the provider keeps the listener for good.
TEST_F(SubscriptionRouterTest, RemovalDuringAdoptionIsNotLost)
{
    const GUID id = TestId(16);
    ListenerSet l(1);
    Owned<RecordingProvider> provider(id);
    ASSERT_EQ(hub->AddListener(id, l[0]), S_OK);
    Removal removal = {hub, id, l[0], CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE remover = nullptr;
    // The hook runs inside the provider's AddListener, so the removal surely starts in the middle
    // of adoption. The check for null keeps it to one thread.
    provider->onAddListener = [&](InterfaceTable*) {
        if (remover == nullptr)
        {
            remover = CreateThread(nullptr, 0, RemoveFromAnotherThread, &removal, 0, nullptr);
            // Adoption holds the routing: the removal cannot finish before it is done.
            EXPECT_EQ(WaitForSingleObject(removal.done, 300), static_cast<DWORD>(WAIT_TIMEOUT));
        }
    };
    EXPECT_EQ(hub->RegisterServiceAndAdopt(id, provider.get()), S_OK);
    // Shows that the hook ran; without it the waits below would have no thread to wait for.
    ASSERT_NE(remover, nullptr);
    EXPECT_EQ(WaitForSingleObject(removal.done, kTimeout), WAIT_OBJECT_0);
    // The event is set shortly before the thread ends, so the thread itself is awaited before its
    // handles are closed.
    EXPECT_EQ(WaitForSingleObject(remover, kTimeout), WAIT_OBJECT_0);
    CloseHandle(remover);
    CloseHandle(removal.done);
    // The hook refers to local variables that are destroyed before the provider, which was
    // declared earlier.
    provider->onAddListener = nullptr;

    EXPECT_EQ(provider->Take(), (Strings{"AddListener L0", "RemoveListener L0"}));
    EXPECT_EQ(l.Counts(), (Counts{1}));
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
}

}  // namespace
