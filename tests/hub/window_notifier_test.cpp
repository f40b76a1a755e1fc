// Window notification through the SDK's slots: posts and sends to the windows of an id's
// provider, of a key and of an object, each delivery through the broadcasts of its name, to real
// windows; and sends that hold up no one: not the window's own thread calling the hub, nor calls
// for other ids while a window is busy.
#include "hub/window_notifier.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hub_test.h"
#include "listener_set.h"
#include "pagebridge/ids.h"
#include "recording_provider.h"
#include "window_thread.h"

using namespace pagebridge;
using namespace hubtest;

namespace
{

using WindowNotifierTest = HubTest;

// A delivery names the slots it goes through, the same for every EventSource.
TEST(DeliveryTest, EachDeliveryCallsTheBroadcastsOfItsName)
{
    // The hub plays no part here: the provider is neither registered nor given a window, so only
    // the journal of its calls is compared.
    Owned<RecordingProvider> source(TestId(19));
    struct Case
    {
        Delivery delivery;
        Strings calls;
    };
    // The arguments all differ, so swapped ones would show: 3, 4 and 5 must come out as wParam,
    // lParam and key.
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

// Both windows belong to one thread and share one journal, so the order of arrivals shows which
// broadcast came first: W1 is subscribed with key 9, W0 without a key.
TEST_F(WindowNotifierTest, KeyedAndObjectDirectedBroadcastsDeliverTheKeyFirstThenAll)
{
    const GUID id = TestId(11);
    const GUID unregistered = TestId(12);
    WindowThread w(2);
    ASSERT_TRUE(w.Ready());
    // No calls are journalled here, since the windows' arrivals are the proof; the calls still go
    // on to the provider's topic.
    Owned<RecordingProvider> provider(id, RecordingProvider::Options{.record = false});
    // Answers to the id but not to EventSourceId, so an object-directed call finds no slots to
    // broadcast through.
    Owned<RecordingProvider> sourceless(id, RecordingProvider::Options{.answersEventSource = false});
    ASSERT_EQ(hub->RegisterService(id, provider.get()), S_OK);
    ASSERT_EQ(hub->AddWindow(id, w[0]), S_OK);
    ASSERT_EQ(hub->AddKeyedWindow(id, w[1], 9), S_OK);
    InterfaceTable* const object = provider.get();

    struct Case
    {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
        Arrivals arrivals;
    };
    // The key reaches the window as wParam: a keyed call with 77 and key 9 arrives as 9 and 77. An
    // object call carries a wParam of its own, so 3 and 4 arrive unchanged with kNoKey, but as 9
    // and 4 with key 9. Key 0 is a key like any other and gives 0 and 4, and a key without windows
    // is no failure.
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
        // Take waits for posted messages too, so an empty list means that nothing was delivered,
        // not that it is still on its way.
        EXPECT_EQ(w.Take(), test.arrivals);
    }
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    // Only the test's own reference may be left once the id is unregistered; sourceless was never
    // registered, so its count shows that the failed object call kept nothing.
    EXPECT_EQ(provider->Count(), 1);
    EXPECT_EQ(sourceless->Count(), 1);
}

// Another thread sends to a subscribed window while the window's own thread calls the hub, or
// while its window procedure unsubscribes it: neither may wait for the other. The provider's
// EventSource is the library's Topic.
TEST_F(WindowNotifierTest, TheWindowsOwnThreadMayCallTheHubWhileAnotherThreadSendsToIt)
{
    const GUID id = TestId(20);
    const GUID other = TestId(21);
    // Outlives the cases, so the count after the loop shows whether unregistering other gave back
    // the reference its subscription took.
    ListenerSet l(1);
    struct Case
    {
        const char* what;
        bool fromProcedure;  // else from the thread, before it handles the sent message
        std::function<HRESULT(HWND)> call;
        HRESULT expected;
    };
    // No provider is registered for other, so QueryService must fail there while AddListener still
    // succeeds.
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
        // A value no case expects, so a call that was never made cannot pass.
        HRESULT result = E_UNEXPECTED;
        provider->onSend = [&] { sending.Set(); };
        // Runs inside the window procedure, so the sender is still waiting for this very message
        // when the hub is called.
        w.onMessage = [&](HWND window, UINT message) {
            if (test.fromProcedure && message == kMessage)
            {
                result = test.call(window);
                called.Set();
            }
        };
        // While this runs the thread pumps nothing, so a message sent meanwhile stays unanswered
        // until the hub call has returned.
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
        EXPECT_EQ(hub->UnregisterService(other), S_OK);
        // The marker comes behind the work posted by Run, so beforeTheMessage has been run before
        // it goes out of scope.
        w.Take();
    }
    EXPECT_EQ(l.Counts(), (Counts{1}));
}

// While a send waits for a window whose thread is busy, calls for other ids go on at once.
TEST_F(WindowNotifierTest, ABusyWindowThreadHoldsUpNoCallForAnotherId)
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
    // The limit keeps a failure from hanging the test: a call that waits for the window gets on
    // after 3000 ms and then breaks the 1000 ms limit below.
    const std::function<void()> busy = [&] { release.Wait(3000); };
    ASSERT_TRUE(w.Run(&busy));
    std::function<void()> send = [&] { hub->SendToWindows(id, kMessage, 0, 0); };
    const HANDLE sender = Start(&send);
    // From here on the send is under way in the provider, and the window cannot answer it before
    // busy returns.
    ASSERT_TRUE(sending.Wait());

    // The unsigned difference stays right when the tick count wraps round to 0 in between.
    const DWORD start = GetTickCount();
    void* answer = nullptr;
    EXPECT_EQ(hub->QueryService(other, &answer), S_OK);
    // Gives back the reference that QueryService handed out with its answer.
    otherProvider->Release();
    EXPECT_EQ(hub->PostToWindows(other, kMessage, 0, 0), S_OK);
    EXPECT_EQ(hub->AddListener(other, l[0]), S_OK);
    EXPECT_EQ(hub->RemoveListener(other, l[0]), S_OK);
    EXPECT_LT(GetTickCount() - start, 1000u) << "calls for another id waited for the busy window";
    release.Set();
    EndIfHung(Joined(sender), "the sending thread hangs");
    EXPECT_EQ(hub->UnregisterService(id), S_OK);
    EXPECT_EQ(hub->UnregisterService(other), S_OK);
    // The one arrival is the sent message; the post for other reached no window, as none is
    // subscribed there.
    EXPECT_EQ(w.Take(), (Arrivals{{"W0", kMessage, 0, 0}}));
}

}  // namespace
