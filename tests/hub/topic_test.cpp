// The Topic on its own: listener subscriptions and the iteration protocol, window broadcasts to
// real windows, and the hand-over of its subscriptions to another EventSource.
#include "pagebridge/topic.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "handle_reuse.h"
#include "listener_set.h"
#include "pagebridge/ids.h"
#include "recording_provider.h"
#include "subject_names.h"
#include "window_thread.h"

using namespace pagebridge;
using namespace hubtest;

namespace
{

constexpr GUID kTargetId = {0x7d1c0a01, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr UINT kMessage = kFirstMessage + 1;

InterfaceTable* const kUnwritten = reinterpret_cast<InterfaceTable*>(0xbdbdbdbd);

// The names an iteration wrote, "-" for a step that returned S_OK without writing. Runs the
// iteration to its E_FAIL, from a fresh Begin or from the cursor given.
std::vector<std::string> Walk(const std::function<HRESULT(ListenerCursor*, InterfaceTable**)>& next,
                              ListenerCursor* cursor)
{
    std::vector<std::string> seen;
    for (int guard = 0; guard < 10000; ++guard)
    {
        InterfaceTable* listener = kUnwritten;
        if (next(cursor, &listener) != S_OK)
        {
            return seen;
        }
        seen.push_back(listener == kUnwritten ? "-" : NameOf(listener));
    }
    return {"(no end)"};
}

std::vector<std::string> Walk(Topic& topic, ListenerCursor* cursor = nullptr)
{
    ListenerCursor fresh = {};
    if (cursor == nullptr)
    {
        cursor = &fresh;
        if (topic.BeginListeners(cursor) != S_OK)
        {
            return {"(no begin)"};
        }
    }
    return Walk([&](ListenerCursor* c, InterfaceTable** l) { return topic.NextListener(c, l); }, cursor);
}

std::vector<std::string> WalkKeyed(Topic& topic, uint32_t key, ListenerCursor* cursor = nullptr)
{
    ListenerCursor fresh = {};
    if (cursor == nullptr)
    {
        cursor = &fresh;
        if (topic.BeginKeyedListeners(cursor, key) != S_OK)
        {
            return {"(no begin)"};
        }
    }
    return Walk([&](ListenerCursor* c, InterfaceTable** l) { return topic.NextKeyedListener(c, l, key); },
                cursor);
}

using Strings = std::vector<std::string>;
using Counts = std::vector<LONG>;

TEST(TopicListenerTest, EachSubscriptionHoldsOneCountAndRemovalTakesTheFirstEntry)
{
    ListenerSet l(2);
    auto topic = std::make_unique<Topic>();
    EXPECT_EQ(topic->AddListener(nullptr), E_FAIL);
    EXPECT_EQ(topic->RemoveListener(nullptr), E_FAIL);

    ASSERT_EQ(topic->AddListener(l[0]), S_OK);
    ASSERT_EQ(topic->AddListener(l[1]), S_OK);
    ASSERT_EQ(topic->AddListener(l[0]), S_OK);
    EXPECT_EQ(l.Counts(), (Counts{3, 2}));
    EXPECT_EQ(Walk(*topic), (Strings{"L0", "L1", "L0"}));

    EXPECT_EQ(topic->RemoveListener(l[0]), S_OK);
    EXPECT_EQ(l.Counts(), (Counts{2, 2}));
    EXPECT_EQ(Walk(*topic), (Strings{"L1", "L0"}));
    EXPECT_EQ(topic->ListenerEntryCount(), 2u);

    ListenerSet stranger(1, "S");
    EXPECT_EQ(topic->RemoveListener(stranger[0]), S_OK);
    EXPECT_EQ(stranger.Counts(), (Counts{1}));

    // Destruction gives back what the entries hold.
    topic.reset();
    EXPECT_EQ(l.Counts(), (Counts{1, 1}));
}

TEST(TopicListenerTest, RemovalDuringAnIterationIsSkippedAndErasedWhenItEnds)
{
    ListenerSet l(4);
    auto topic = std::make_unique<Topic>();
    for (size_t i = 0; i < l.Size(); ++i)
    {
        ASSERT_EQ(topic->AddListener(l[i]), S_OK);
    }
    ListenerCursor cursor = {};
    ASSERT_EQ(topic->BeginListeners(&cursor), S_OK);
    InterfaceTable* first = kUnwritten;
    ASSERT_EQ(topic->NextListener(&cursor, &first), S_OK);
    EXPECT_EQ(NameOf(first), "L0");

    EXPECT_EQ(topic->RemoveListener(l[1]), S_OK);
    EXPECT_EQ(topic->RemoveListener(l[3]), S_OK);
    // The count goes at once; the entry stays while the iteration runs.
    EXPECT_EQ(l.Counts(), (Counts{2, 1, 2, 1}));
    EXPECT_EQ(topic->ListenerEntryCount(), 4u);
    // An entry appended meanwhile is reached; only removed entries after the last live one
    // give an S_OK without a listener.
    ASSERT_EQ(topic->AddListener(l[1]), S_OK);
    EXPECT_EQ(Walk(*topic, &cursor), (Strings{"L2", "L1"}));
    EXPECT_EQ(topic->ListenerEntryCount(), 3u);

    ASSERT_EQ(topic->BeginListeners(&cursor), S_OK);
    ASSERT_EQ(topic->NextListener(&cursor, &first), S_OK);
    EXPECT_EQ(topic->RemoveListener(l[2]), S_OK);
    EXPECT_EQ(topic->RemoveListener(l[1]), S_OK);
    EXPECT_EQ(Walk(*topic, &cursor), (Strings{"-"}));
    EXPECT_EQ(topic->ListenerEntryCount(), 1u);

    // No iteration: a removal erases at once.
    EXPECT_EQ(topic->RemoveListener(l[0]), S_OK);
    EXPECT_EQ(topic->ListenerEntryCount(), 0u);
    EXPECT_EQ(Walk(*topic), Strings{});
    topic.reset();
    EXPECT_EQ(l.Counts(), (Counts{1, 1, 1, 1}));
}

// Interleaved iterations keep their own places: whichever entry goes while both run, each meets
// every listener still subscribed once, in order, and writes nothing else.
TEST(TopicListenerTest, InterleavedIterationsEachMeetEveryRemainingListenerInOrder)
{
    constexpr size_t kListeners = 6;
    for (size_t removed = 0; removed < kListeners; ++removed)
    {
        SCOPED_TRACE(removed);
        ListenerSet l(kListeners);
        auto topic = std::make_unique<Topic>();
        for (size_t i = 0; i < kListeners; ++i)
        {
            ASSERT_EQ(topic->AddListener(l[i]), S_OK);
        }
        ListenerCursor first = {};
        ListenerCursor second = {};
        ASSERT_EQ(topic->BeginListeners(&first), S_OK);
        ASSERT_EQ(topic->BeginListeners(&second), S_OK);
        Strings seen[2];
        bool ended[2] = {false, false};
        ListenerCursor* const cursors[2] = {&first, &second};
        auto step = [&](int which) {
            InterfaceTable* listener = kUnwritten;
            if (topic->NextListener(cursors[which], &listener) != S_OK)
            {
                ended[which] = true;
                return;
            }
            seen[which].push_back(listener == kUnwritten ? "-" : NameOf(listener));
        };
        // The first has met L0, the second L0 and L1, when the entry goes.
        step(0);
        step(1);
        step(1);
        ASSERT_EQ(topic->RemoveListener(l[removed]), S_OK);
        for (int guard = 0; guard < 100 && !(ended[0] && ended[1]); ++guard)
        {
            if (!ended[0])
            {
                step(0);
            }
            if (!ended[1])
            {
                step(1);
            }
        }
        for (int which = 0; which < 2; ++which)
        {
            SCOPED_TRACE(which);
            const size_t met = which == 0 ? 1 : 2;
            Strings expected;
            for (size_t i = 0; i < kListeners; ++i)
            {
                if (i < met || i != removed)
                {
                    expected.push_back("L" + std::to_string(i));
                }
            }
            // A removed last entry is a step that writes nothing.
            if (removed == kListeners - 1)
            {
                expected.push_back("-");
            }
            EXPECT_TRUE(ended[which]);
            EXPECT_EQ(seen[which], expected);
        }
        EXPECT_EQ(topic->ListenerEntryCount(), kListeners - 1);
    }
}

// A cursor whose iteration has ended, or that names no list of this Topic, must not lower the
// count of running iterations: a second end would let a removal erase the entry under the
// cursor of the next iteration.
TEST(TopicListenerTest, SpentAndForeignCursorsCannotEndAnIteration)
{
    ListenerSet l(3);
    auto topic = std::make_unique<Topic>();
    for (size_t i = 0; i < l.Size(); ++i)
    {
        ASSERT_EQ(topic->AddKeyedListener(l[i], 5), S_OK);
        ASSERT_EQ(topic->AddListener(l[i]), S_OK);
    }
    ListenerCursor spent = {};
    ASSERT_EQ(topic->BeginListeners(&spent), S_OK);
    ASSERT_EQ(Walk(*topic, &spent), (Strings{"L0", "L1", "L2"}));
    ListenerCursor keyed = {};
    ASSERT_EQ(topic->BeginKeyedListeners(&keyed, 5), S_OK);

    ListenerCursor running = {};
    ASSERT_EQ(topic->BeginListeners(&running), S_OK);
    InterfaceTable* listener = kUnwritten;
    ASSERT_EQ(topic->NextListener(&running, &listener), S_OK);

    ListenerCursor zeroed = {};
    struct BadCall
    {
        const char* what;
        std::function<HRESULT()> call;
    };
    const BadCall calls[] = {
        {"spent cursor", [&] { return topic->NextListener(&spent, &listener); }},
        {"spent cursor again", [&] { return topic->NextListener(&spent, &listener); }},
        {"zeroed cursor", [&] { return topic->NextListener(&zeroed, &listener); }},
        {"cursor of a keyed list", [&] { return topic->NextListener(&keyed, &listener); }},
        {"null cursor", [&] { return topic->NextListener(nullptr, &listener); }},
        {"null out", [&] { return topic->NextListener(&running, nullptr); }},
        {"keyed next with the global cursor",
         [&] { return topic->NextKeyedListener(&running, &listener, 5); }},
        {"keyed next with another key", [&] { return topic->NextKeyedListener(&keyed, &listener, 6); }},
        {"begin with a null cursor", [&] { return topic->BeginListeners(nullptr); }},
    };
    for (const BadCall& bad : calls)
    {
        SCOPED_TRACE(bad.what);
        listener = kUnwritten;
        EXPECT_EQ(bad.call(), E_FAIL);
        EXPECT_EQ(listener, kUnwritten);
    }

    // The running iteration still protects the entry its cursor points at.
    EXPECT_EQ(topic->RemoveListener(l[1]), S_OK);
    EXPECT_EQ(topic->ListenerEntryCount(), 3u);
    EXPECT_EQ(Walk(*topic, &running), (Strings{"L2"}));
    EXPECT_EQ(topic->ListenerEntryCount(), 2u);
    EXPECT_EQ(WalkKeyed(*topic, 5, &keyed), (Strings{"L0", "L1", "L2"}));
    topic.reset();
    EXPECT_EQ(l.Counts(), (Counts{1, 1, 1}));
}

// Compact is in the interface: whoever calls it, it erases nothing under a running iteration.
TEST(TopicListenerTest, CompactErasesNothingUnderARunningIteration)
{
    ListenerSet l(3);
    auto topic = std::make_unique<Topic>();
    for (size_t i = 0; i < l.Size(); ++i)
    {
        ASSERT_EQ(topic->AddListener(l[i]), S_OK);
        ASSERT_EQ(topic->AddKeyedListener(l[i], 9), S_OK);
    }
    ListenerCursor cursor = {};
    ListenerCursor keyed = {};
    ASSERT_EQ(topic->BeginListeners(&cursor), S_OK);
    ASSERT_EQ(topic->BeginKeyedListeners(&keyed, 9), S_OK);
    InterfaceTable* listener = kUnwritten;
    ASSERT_EQ(topic->NextListener(&cursor, &listener), S_OK);
    ASSERT_EQ(topic->NextKeyedListener(&keyed, &listener, 9), S_OK);
    ASSERT_EQ(topic->RemoveListener(l[1]), S_OK);
    ASSERT_EQ(topic->RemoveKeyedListener(l[1], 9), S_OK);

    EXPECT_EQ(topic->Compact(cursor.list), S_OK);
    EXPECT_EQ(topic->Compact(keyed.list), S_OK);
    EXPECT_EQ(topic->ListenerEntryCount(), 3u);
    EXPECT_EQ(topic->KeyedListenerEntryCount(9), 3u);

    std::list<ListenerEntry> foreign;
    EXPECT_EQ(topic->Compact(&foreign), E_FAIL);
    EXPECT_EQ(topic->Compact(nullptr), E_FAIL);

    EXPECT_EQ(Walk(*topic, &cursor), (Strings{"L2"}));
    EXPECT_EQ(WalkKeyed(*topic, 9, &keyed), (Strings{"L2"}));
    EXPECT_EQ(topic->ListenerEntryCount(), 2u);
    EXPECT_EQ(topic->KeyedListenerEntryCount(9), 2u);
    topic.reset();
    EXPECT_EQ(l.Counts(), (Counts{1, 1, 1}));
}

// A key that is never iterated must not keep an entry for every removal it ever saw.
TEST(TopicListenerTest, KeyedRemovalsDoNotGrowAListThatIsNeverIterated)
{
    ListenerSet l(1);
    auto topic = std::make_unique<Topic>();
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_EQ(topic->AddKeyedListener(l[0], 7), S_OK);
        ASSERT_EQ(topic->RemoveKeyedListener(l[0], 7), S_OK);
    }
    EXPECT_EQ(topic->KeyedListenerEntryCount(7), 0u);
    EXPECT_EQ(l.Counts(), (Counts{1}));
    EXPECT_EQ(WalkKeyed(*topic, 7), Strings{});
}

TEST(TopicListenerTest, UnknownKeysAndNullSubjectsGiveTheirDocumentedResults)
{
    ListenerSet l(1);
    WindowThread windows(1);
    ASSERT_TRUE(windows.Ready());
    Topic topic;
    ListenerCursor cursor = {};
    InterfaceTable* listener = kUnwritten;
    struct Case
    {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    const Case cases[] = {
        {"AddKeyedListener null", [&] { return topic.AddKeyedListener(nullptr, 1); }, E_FAIL},
        {"RemoveKeyedListener null", [&] { return topic.RemoveKeyedListener(nullptr, 1); }, E_FAIL},
        {"RemoveKeyedListener unknown key", [&] { return topic.RemoveKeyedListener(l[0], 1); }, S_OK},
        {"BeginKeyedListeners unknown key", [&] { return topic.BeginKeyedListeners(&cursor, 1); }, E_FAIL},
        {"BeginKeyedListeners null cursor", [&] { return topic.BeginKeyedListeners(nullptr, 1); }, E_FAIL},
        {"NextKeyedListener unknown key", [&] { return topic.NextKeyedListener(&cursor, &listener, 1); },
         E_FAIL},
        {"AddWindow null", [&] { return topic.AddWindow(nullptr); }, E_FAIL},
        {"RemoveWindow null", [&] { return topic.RemoveWindow(nullptr); }, E_FAIL},
        {"AddKeyedWindow null", [&] { return topic.AddKeyedWindow(nullptr, 1); }, E_FAIL},
        {"RemoveKeyedWindow unknown key", [&] { return topic.RemoveKeyedWindow(windows[0], 1); }, S_OK},
        {"PostToKeyedWindows unknown key", [&] { return topic.PostToKeyedWindows(kMessage, 0, 0, 1); },
         E_FAIL},
        {"SendToKeyedWindows unknown key", [&] { return topic.SendToKeyedWindows(kMessage, 0, 0, 1); },
         E_FAIL},
        {"PostToWindows without windows", [&] { return topic.PostToWindows(kMessage, 0, 0); }, S_OK},
        {"SendToWindows without windows", [&] { return topic.SendToWindows(kMessage, 0, 0); }, S_OK},
        {"TransferTo null", [&] { return topic.TransferTo(nullptr); }, E_FAIL},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.call(), test.expected);
    }
    EXPECT_EQ(listener, kUnwritten);
    EXPECT_EQ(windows.Take(), std::vector<Arrival>{});
    EXPECT_EQ(l.Counts(), (Counts{1}));
}

TEST(TopicWindowTest, BroadcastsReachEverySubscriptionInOrder)
{
    WindowThread w(3);
    ASSERT_TRUE(w.Ready());
    Topic topic;
    ASSERT_EQ(topic.AddWindow(w[0]), S_OK);
    ASSERT_EQ(topic.AddWindow(w[1]), S_OK);
    ASSERT_EQ(topic.AddWindow(w[0]), S_OK);
    ASSERT_EQ(topic.AddKeyedWindow(w[2], 4), S_OK);
    ASSERT_EQ(topic.AddKeyedWindow(w[0], 4), S_OK);

    for (const Delivery delivery : {Delivery::Post, Delivery::Send})
    {
        SCOPED_TRACE(delivery == Delivery::Post ? "post" : "send");
        EXPECT_EQ(BroadcastToWindows(topic, delivery, kMessage, 11, -22), S_OK);
        EXPECT_EQ(BroadcastToKeyedWindows(topic, delivery, kMessage + 1, 4, 0x7FFFFFFF, 4), S_OK);
        const std::vector<Arrival> expected = {
            {"W0", kMessage, 11, -22},           {"W1", kMessage, 11, -22},
            {"W0", kMessage, 11, -22},           {"W2", kMessage + 1, 4, 0x7FFFFFFF},
            {"W0", kMessage + 1, 4, 0x7FFFFFFF},
        };
        EXPECT_EQ(w.Take(), expected);
    }

    // RemoveWindow takes every occurrence.
    EXPECT_EQ(topic.RemoveWindow(w[0]), S_OK);
    EXPECT_EQ(topic.SendToWindows(kMessage, 1, 2), S_OK);
    EXPECT_EQ(w.Take(), (std::vector<Arrival>{{"W1", kMessage, 1, 2}}));
}

// A window destroyed while subscribed is refused as a new subscription, can still be removed
// where it is subscribed, and is dropped by the first broadcast that meets it, post or send.
TEST(TopicWindowTest, WindowsThatWentAreRemovableAndDroppedByTheNextBroadcast)
{
    WindowThread w(3);
    ASSERT_TRUE(w.Ready());
    Topic topic;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(topic.AddWindow(w[i]), S_OK);
        ASSERT_EQ(topic.AddKeyedWindow(w[i], 3), S_OK);
    }
    const HWND removed = w[0];
    const HWND dropped = w[1];
    w.Destroy(0);
    w.Destroy(1);
    ASSERT_FALSE(IsWindow(removed));

    EXPECT_EQ(topic.AddWindow(removed), E_FAIL);
    EXPECT_EQ(topic.AddKeyedWindow(removed, 3), E_FAIL);
    EXPECT_EQ(topic.RemoveWindow(removed), S_OK);
    EXPECT_EQ(topic.RemoveKeyedWindow(removed, 3), S_OK);
    EXPECT_EQ(topic.WindowEntryCount(), 2u);
    EXPECT_EQ(topic.KeyedWindowEntryCount(3), 2u);

    EXPECT_EQ(topic.PostToWindows(kMessage, 1, 1), S_OK);
    EXPECT_EQ(topic.WindowEntryCount(), 1u);
    // Taken before the send, which would overtake a posted message still queued.
    EXPECT_EQ(w.Take(), (std::vector<Arrival>{{"W2", kMessage, 1, 1}}));
    EXPECT_EQ(topic.SendToKeyedWindows(kMessage, 3, 3, 3), S_OK);
    EXPECT_EQ(topic.KeyedWindowEntryCount(3), 1u);
    EXPECT_EQ(w.Take(), (std::vector<Arrival>{{"W2", kMessage, 3, 3}}));
    // Gone from the list, a handle that names no window is refused again.
    EXPECT_EQ(topic.RemoveWindow(dropped), E_FAIL);

    EXPECT_EQ(topic.RemoveKeyedWindow(w[2], 3), S_OK);
    // A key whose windows are all gone still has its list: S_OK, and nothing arrives.
    EXPECT_EQ(topic.PostToKeyedWindows(kMessage, 3, 3, 3), S_OK);
    EXPECT_EQ(topic.PostToKeyedWindows(kMessage, 8, 8, 8), E_FAIL);
    EXPECT_EQ(w.Take(), std::vector<Arrival>{});
}

// Handle values come back. A subscription whose window went must not reach the unrelated window
// that now has its handle value, here one of another thread: not by a broadcast, and not through
// a hand-over to another EventSource, which would take the stranger for a live subscriber.
TEST(TopicWindowTest, AHandleValueThatComesBackForAnotherWindowReceivesNothing)
{
    HandleReuse reuse;
    WindowThread w(2);
    ASSERT_TRUE(w.Ready());
    Topic topic;
    ASSERT_EQ(topic.AddWindow(w[0]), S_OK);
    ASSERT_EQ(topic.AddKeyedWindow(w[0], 5), S_OK);
    ASSERT_EQ(topic.AddWindow(w[1]), S_OK);
    const HWND stale = w[0];
    w.Destroy(0);
    const HWND reused = reuse.WindowAt(stale);
    if (reuse.SlotTaken())
    {
        GTEST_SKIP() << "another process kept the handle's slot; nothing to test against";
    }
    ASSERT_EQ(reused, stale) << "the handle value did not come back";

    Owned<RecordingProvider> target(kTargetId);
    EXPECT_EQ(topic.TransferTo(target.get()), S_OK);
    EXPECT_EQ(target->Take(), (Strings{"AddWindow W1"}));
    EXPECT_EQ(target->Subscriptions().SendToWindows(kMessage, 1, 0), S_OK);

    EXPECT_EQ(topic.SendToWindows(kMessage, 0, 0), S_OK);
    EXPECT_EQ(topic.SendToKeyedWindows(kMessage, 0, 0, 5), S_OK);
    EXPECT_EQ(topic.PostToWindows(kMessage, 0, 0), S_OK);
    EXPECT_EQ(reuse.Received(), 0);
    EXPECT_EQ(topic.WindowEntryCount(), 1u);
    EXPECT_EQ(topic.KeyedWindowEntryCount(5), 0u);
    EXPECT_EQ(w.Take(),
              (std::vector<Arrival>{{"W1", kMessage, 1, 0}, {"W1", kMessage, 0, 0}, {"W1", kMessage, 0, 0}}));
    // Subscribed anew, the new window is reached.
    ASSERT_EQ(topic.AddWindow(reused), S_OK);
    EXPECT_EQ(topic.SendToWindows(kMessage, 0, 0), S_OK);
    EXPECT_EQ(reuse.Received(), 1);
    target->Take();
}

// Same-thread windows: SendMessageW runs their procedure inside the broadcast, and the
// procedure may unsubscribe itself or others from the list being walked.
Topic* reentrantTopic = nullptr;
std::vector<std::string> reentrantSeen;
HWND reentrantWindows[3];

LRESULT CALLBACK UnsubscribingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != kMessage)
    {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (window == reentrantWindows[0])
    {
        reentrantSeen.push_back("A");
        reentrantTopic->RemoveWindow(window);
        reentrantTopic->RemoveKeyedWindow(window, 1);
    }
    else if (window == reentrantWindows[1])
    {
        reentrantSeen.push_back("B");
        reentrantTopic->RemoveWindow(reentrantWindows[2]);
        reentrantTopic->RemoveKeyedWindow(reentrantWindows[2], 1);
    }
    else
    {
        reentrantSeen.push_back("C");
    }
    return 0;
}

TEST(TopicWindowTest, WindowsThatUnsubscribeDuringASentBroadcastDoNotBreakIt)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = UnsubscribingProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"pagebridge.topictest.unsubscribing";
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    Topic topic;
    reentrantTopic = &topic;
    for (HWND& window : reentrantWindows)
    {
        window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
    }
    struct Case
    {
        const char* name;
        std::function<HRESULT(HWND)> subscribe;
        std::function<HRESULT()> send;
    };
    const Case cases[] = {
        {"all", [&](HWND window) { return topic.AddWindow(window); },
         [&] { return topic.SendToWindows(kMessage, 0, 0); }},
        {"keyed", [&](HWND window) { return topic.AddKeyedWindow(window, 1); },
         [&] { return topic.SendToKeyedWindows(kMessage, 1, 0, 1); }},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        for (HWND window : reentrantWindows)
        {
            ASSERT_EQ(test.subscribe(window), S_OK);
        }
        reentrantSeen.clear();
        EXPECT_EQ(test.send(), S_OK);
        EXPECT_EQ(reentrantSeen, (Strings{"A", "B"}));
        reentrantSeen.clear();
        EXPECT_EQ(test.send(), S_OK);
        EXPECT_EQ(reentrantSeen, (Strings{"B"}));
    }
    for (HWND window : reentrantWindows)
    {
        DestroyWindow(window);
    }
    UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
    reentrantTopic = nullptr;
}

TEST(TopicTransferTest, TransferToHandsOverInOrderSkippingRemovedEntriesAndKeepsItsCounts)
{
    ListenerSet l(3);
    WindowThread w(2);
    ASSERT_TRUE(w.Ready());
    auto topic = std::make_unique<Topic>();
    for (size_t i = 0; i < l.Size(); ++i)
    {
        ASSERT_EQ(topic->AddListener(l[i]), S_OK);
    }
    ASSERT_EQ(topic->AddKeyedListener(l[1], 7), S_OK);
    ASSERT_EQ(topic->AddKeyedListener(l[0], 0x80000000), S_OK);
    ASSERT_EQ(topic->AddKeyedListener(l[0], 2), S_OK);
    ASSERT_EQ(topic->AddKeyedListener(l[2], 7), S_OK);
    ASSERT_EQ(topic->AddWindow(w[1]), S_OK);
    ASSERT_EQ(topic->AddWindow(w[0]), S_OK);
    ASSERT_EQ(topic->AddKeyedWindow(w[1], 9), S_OK);
    ASSERT_EQ(topic->AddKeyedWindow(w[0], 3), S_OK);
    // A removed entry kept by a running iteration is not handed over.
    ListenerCursor cursor = {};
    ASSERT_EQ(topic->BeginListeners(&cursor), S_OK);
    ASSERT_EQ(topic->RemoveListener(l[1]), S_OK);
    ASSERT_EQ(topic->ListenerEntryCount(), 3u);

    Owned<RecordingProvider> target(kTargetId);
    EXPECT_EQ(topic->TransferTo(target.get()), S_OK);
    const Strings expected = {
        "AddListener L0",
        "AddListener L2",
        "AddKeyedListener L0 key 2",
        "AddKeyedListener L1 key 7",
        "AddKeyedListener L2 key 7",
        "AddKeyedListener L0 key 2147483648",
        "AddWindow W1",
        "AddWindow W0",
        "AddKeyedWindow W0 key 3",
        "AddKeyedWindow W1 key 9",
    };
    EXPECT_EQ(target->Take(), expected);
    EXPECT_EQ(Walk(*topic, &cursor), (Strings{"L0", "L2"}));
    EXPECT_EQ(l.Counts(), (Counts{7, 3, 5}));

    topic.reset();
    EXPECT_EQ(l.Counts(), (Counts{4, 2, 3}));
    EXPECT_EQ(target->SendToKeyedWindows(kMessage, 9, 0, 9), S_OK);
    EXPECT_EQ(w.Take(), (std::vector<Arrival>{{"W1", kMessage, 9, 0}}));
    target->Take();
}

struct Shared
{
    Topic* topic;
    ListenerSet* listeners;
    void* keyedEntries;
    volatile LONG stop;
    volatile LONG failures;
    volatile LONG started;
};

// Thread 0 walks the list for all events, 1 the keyed list, 2 changes the keyed list and
// compacts it from outside, 3 changes the list for all events.
DWORD WINAPI ConcurrentWorker(void* parameter)
{
    Shared* const s = static_cast<Shared*>(parameter);
    const LONG index = InterlockedIncrement(&s->started) - 1;
    unsigned seed = 12345u + static_cast<unsigned>(index);
    while (s->stop == 0)
    {
        seed = seed * 1103515245u + 12345u;
        InterfaceTable* const listener = (*s->listeners)[(seed >> 8) % s->listeners->Size()];
        if (index < 2)
        {
            ListenerCursor cursor = {};
            HRESULT step =
                index == 0 ? s->topic->BeginListeners(&cursor) : s->topic->BeginKeyedListeners(&cursor, 3);
            while (step == S_OK)
            {
                InterfaceTable* seen = nullptr;
                step = index == 0 ? s->topic->NextListener(&cursor, &seen)
                                  : s->topic->NextKeyedListener(&cursor, &seen, 3);
                if (step == S_OK && seen != nullptr && !IsLive(seen))
                {
                    InterlockedIncrement(&s->failures);
                }
            }
        }
        else if (index == 2)
        {
            s->topic->Compact(s->keyedEntries);
            s->topic->AddKeyedListener(listener, 3);
            s->topic->RemoveKeyedListener(listener, 3);
        }
        else
        {
            s->topic->AddListener(listener);
            s->topic->RemoveListener(listener);
        }
    }
    return 0;
}

// Iterations walk the list for all events without its lock while other threads append and
// remove; counts must come back and no iteration may meet an erased entry.
TEST(TopicConcurrencyTest, IterationsSurviveConcurrentAppendsRemovalsAndCompaction)
{
    ListenerSet l(8);
    Topic topic;
    ListenerCursor keyedCursor = {};
    ASSERT_EQ(topic.AddKeyedListener(l[0], 3), S_OK);
    ASSERT_EQ(topic.BeginKeyedListeners(&keyedCursor, 3), S_OK);
    void* const keyedEntries = keyedCursor.list;
    ASSERT_EQ(WalkKeyed(topic, 3, &keyedCursor), (Strings{"L0"}));

    Shared shared = {&topic, &l, keyedEntries, 0, 0, 0};
    HANDLE threads[4];
    for (HANDLE& thread : threads)
    {
        thread = CreateThread(nullptr, 0, ConcurrentWorker, &shared, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    Sleep(1500);  // the length of the run, not a synchronisation
    InterlockedExchange(&shared.stop, 1);
    for (HANDLE thread : threads)
    {
        EXPECT_EQ(WaitForSingleObject(thread, kTimeout), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    EXPECT_EQ(shared.failures, 0);
    EXPECT_EQ(topic.ListenerEntryCount(), 0u);
    EXPECT_EQ(topic.RemoveKeyedListener(l[0], 3), S_OK);
    EXPECT_EQ(topic.KeyedListenerEntryCount(3), 0u);
    EXPECT_EQ(l.Counts(), Counts(8, 1));
}

// A listener whose AddRef, called under the lock of the list it joins, waits to be let go.
class BlockingListener : public Listener
{
public:
    BlockingListener()
        : entered(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          release(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {}
    ~BlockingListener() override
    {
        CloseHandle(entered);
        CloseHandle(release);
    }
    LONG AddRef() override
    {
        if (block)
        {
            block = false;
            SetEvent(entered);
            WaitForSingleObject(release, kTimeout);
        }
        return Listener::AddRef();
    }

    volatile bool block = false;
    HANDLE entered;
    HANDLE release;
};

struct BlockedAdd
{
    Topic* topic;
    BlockingListener* listener;
    void* entries;
    HANDLE done;
};

DWORD WINAPI AddBlockedKeyedListener(void* parameter)
{
    BlockedAdd* const add = static_cast<BlockedAdd*>(parameter);
    add->topic->AddKeyedListener(add->listener, 3);
    return 0;
}

DWORD WINAPI CompactFromOutside(void* parameter)
{
    BlockedAdd* const add = static_cast<BlockedAdd*>(parameter);
    add->topic->Compact(add->entries);
    SetEvent(add->done);
    return 0;
}

// Compact of a keyed list must hold the lock its appends hold, not only the one of the list for
// all events: while an append to key 3 is under way, it waits.
TEST(TopicConcurrencyTest, CompactOfAKeyedListWaitsForTheLockThatGuardsIt)
{
    Topic topic;
    BlockingListener* const listener = new BlockingListener;
    listener->AddRef();
    ASSERT_EQ(topic.AddKeyedListener(listener, 3), S_OK);
    ListenerCursor cursor = {};
    ASSERT_EQ(topic.BeginKeyedListeners(&cursor, 3), S_OK);
    BlockedAdd add = {&topic, listener, cursor.list, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ASSERT_EQ(WalkKeyed(topic, 3, &cursor), Strings{NameOf(static_cast<InterfaceTable*>(listener))});

    listener->block = true;
    const HANDLE adding = CreateThread(nullptr, 0, AddBlockedKeyedListener, &add, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(listener->entered, kTimeout), WAIT_OBJECT_0);
    const HANDLE compacting = CreateThread(nullptr, 0, CompactFromOutside, &add, 0, nullptr);
    // The append holds the keyed lock for as long as the listener's AddRef waits.
    EXPECT_EQ(WaitForSingleObject(add.done, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(listener->release);
    EXPECT_EQ(WaitForSingleObject(add.done, kTimeout), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(adding, kTimeout), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(compacting, kTimeout), WAIT_OBJECT_0);
    CloseHandle(adding);
    CloseHandle(compacting);
    CloseHandle(add.done);

    EXPECT_EQ(topic.RemoveKeyedListener(listener, 3), S_OK);
    EXPECT_EQ(topic.RemoveKeyedListener(listener, 3), S_OK);
    EXPECT_EQ(topic.KeyedListenerEntryCount(3), 0u);
    EXPECT_EQ(listener->Count(), 1);
    listener->Release();
}

}  // namespace
