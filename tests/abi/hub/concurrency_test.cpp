// Many threads on the exports at once: registrations, queries, subscriptions and notifications
// racing on the same ids leave every count where it started and the hub answering.
#include <windows.h>

#include <cstdio>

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

// Eight threads on the exports at once: three register, replace, adopt and unregister providers
// for three ids (and per key), five query, subscribe, unsubscribe and notify. Afterwards every
// count is where it started and the hub still answers.
constexpr int kChurnIds = 3;
// Thread indices 0 to 2 are registrars and 3 to 7 are workers; ChurnRun tells them apart by
// comparing its index with this count, so registrars must stay at the front.
constexpr int kRegistrars = 3;
constexpr int kWorkers = 5;
constexpr int kChurnWindows = 4;
constexpr int kListenersPerWorker = 4;
// A thread stops at whichever comes first, this many turns or kChurnLength, so a slow machine does
// fewer operations rather than running into the join's time limit.
constexpr int kChurnIterations = 20000;
constexpr DWORD kChurnLength = 1500;  // milliseconds; a bound of the run, not a synchronisation

struct Churn
{
    GUID ids[kChurnIds];
    // Indexed by registrar, id and slot. Slot 0 goes to the unkeyed register and adopt calls, slot
    // 1 to replace and to the keyed registration, so no two registrars ever register the same
    // object.
    InterfaceTable* providers[kRegistrars][kChurnIds][2];
    // Addresses kept only for comparison: the count taken while asking for them is given back at
    // once. They stay meaningful because the host's own count keeps each provider until the
    // threads have been joined.
    void* services[kRegistrars][kChurnIds][2];
    InterfaceTable* listeners[kWorkers][kListenersPerWorker];
    HWND windows[kChurnWindows];
    DWORD start;
    // Answers that were neither a known service with S_OK nor a plain E_FAIL.
    volatile LONG strays;
    volatile LONG operations;
    volatile LONG refusedHubs;
};

struct ChurnThread
{
    Churn* churn;
    int index;
};

// Reads a table that is filled before the first thread starts and not changed afterwards, so it
// needs no lock.
bool Known(const Churn& s, int id, void* answer)
{
    for (int r = 0; r < kRegistrars; ++r)
    {
        if (answer == s.services[r][id][0] || answer == s.services[r][id][1])
        {
            return true;
        }
    }
    return false;
}

// An answer must be one of the id's providers' services, and is given back at once.
void CheckAnswer(Churn& s, int id, HRESULT result, void* answer)
{
    // E_FAIL is a fair answer, since a registrar may have just unregistered the id. S_OK with a
    // null or unknown pointer falls through to the other branch and counts as a stray; such a
    // pointer is not released, because nothing is known about it.
    if (result == S_OK && answer != nullptr && Known(s, id, answer))
    {
        static_cast<Service*>(answer)->Release();
    }
    else if (result != E_FAIL)
    {
        InterlockedIncrement(&s.strays);
    }
}

DWORD WINAPI ChurnRun(void* parameter)
{
    const ChurnThread& self = *static_cast<ChurnThread*>(parameter);
    Churn& s = *self.churn;
    // Each thread takes and gives back its own count on the hub, so the acquire and release
    // exports race as well.
    pagebridge::EventHub* own = nullptr;
    if (acquireHub(&own) != S_OK)
    {
        InterlockedIncrement(&s.refusedHubs);
        return 0;
    }
    HubSlots* const hub = Slots(own);
    // The index makes each thread's sequence different, while the fixed start repeats the same
    // picks on each run; only the interleaving varies.
    unsigned seed = 2166136261u ^ static_cast<unsigned>(self.index);
    // The unsigned difference stays right even when the tick count wraps round to 0 during the
    // run.
    for (int i = 0; i < kChurnIterations && GetTickCount() - s.start < kChurnLength; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator that works modulo a power of two repeat after short periods,
        // so the lowest eight are dropped.
        const unsigned pick = seed >> 8;
        const int idIndex = static_cast<int>(pick % kChurnIds);
        const GUID& id = s.ids[idIndex];
        // Keys run from 1 to 3, the range the clean-up unregisters. With pick 421 the id index is
        // 421 % 3 = 1 and the key 1 + 26 % 3 = 3; 421 >> 6 is 6, which is case 0 for a registrar
        // and case 6 for a worker.
        const uint32_t key = 1 + (pick >> 4) % 3;
        if (self.index < kRegistrars)
        {
            InterfaceTable* const* pair = s.providers[self.index][idIndex];
            // The results are ignored: with three registrars on the same ids, a registration
            // refused because the id is taken is part of the race.
            switch ((pick >> 6) % 6)
            {
                case 0:
                    hub->RegisterService(id, pair[0]);
                    break;
                case 1:
                    hub->ReplaceService(id, pair[1]);
                    break;
                case 2:
                    hub->RegisterServiceAndAdopt(id, pair[0]);
                    break;
                case 3:
                    hub->UnregisterService(id);
                    break;
                case 4:
                    hub->RegisterKeyedService(id, pair[1], key);
                    break;
                default:
                    hub->UnregisterKeyedService(id, key);
                    break;
            }
        }
        else
        {
            // Workers start at index kRegistrars, so thread 3 uses row 0. No two workers share a
            // listener, but all of them share the windows.
            InterfaceTable* const listener =
                s.listeners[self.index - kRegistrars][(pick >> 10) % kListenersPerWorker];
            const HWND window = s.windows[(pick >> 12) % kChurnWindows];
            const BOOL alsoAll = (pick >> 14) & 1;
            void* answer = nullptr;
            HRESULT result = S_OK;
            switch ((pick >> 6) % 14)
            {
                case 0:
                    // The result first: the answer is read only once the call has written it.
                    result = hub->QueryService(id, &answer);
                    CheckAnswer(s, idIndex, result, answer);
                    break;
                case 1:
                    result = hub->QueryKeyedService(id, &answer, key);
                    CheckAnswer(s, idIndex, result, answer);
                    break;
                case 2:
                    hub->AddListener(id, listener);
                    break;
                case 3:
                    hub->RemoveListener(id, listener);
                    break;
                case 4:
                    hub->AddKeyedListener(id, listener, key);
                    break;
                case 5:
                    hub->RemoveKeyedListener(id, listener, key);
                    break;
                case 6:
                    hub->AddWindow(id, window);
                    break;
                case 7:
                    hub->RemoveWindow(id, window);
                    break;
                case 8:
                    hub->AddKeyedWindow(id, window, key);
                    break;
                case 9:
                    hub->RemoveKeyedWindow(id, window, key);
                    break;
                case 10:
                    hub->PostToWindows(id, kMessage, key, 0);
                    break;
                case 11:
                    hub->SendToKeyedWindows(id, kMessage, 0, key, alsoAll);
                    break;
                case 12:
                    hub->PostToKeyedWindows(id, kMessage, 0, key, alsoAll);
                    break;
                default:
                    // Names the provider object itself instead of an id, whether or not it is
                    // registered at that moment. Keys 1, 2 and 3 pick registrars 1, 2 and 0.
                    hub->SendToObjectWindows(s.providers[key % kRegistrars][idIndex][0], kMessage, 0, 0, key,
                                             alsoAll);
                    break;
            }
        }
        InterlockedIncrement(&s.operations);
    }
    releaseHub(own);
    return 0;
}

// The hub, the provider module, the listeners X0... and windows C0... that do not record, for
// the length of a case.
struct ChurnFixture
{
    bool SetUp() { return ABI_CHECK(hub.Ready() && w.Ready()) && module.Ready(); }

    // Members are destroyed in reverse order, so the windows and listeners go first, then the
    // provider module, and the hub last.
    HubCount hub;
    ProviderModule module;
    ListenerSet l{kWorkers * kListenersPerWorker, "X"};
    WindowThread w{kChurnWindows, "C", false};
};

}  // namespace

void EightThreadsOnTheExportsLeaveEveryCountBalanced()
{
    ChurnFixture f;
    if (!f.SetUp())
    {
        return;
    }
    // Read before any thread starts; the count after the join is compared with it.
    const LONG hubCount = f.hub.Count();
    Churn s = {};
    for (GUID& id : s.ids)
    {
        id = NewId();
    }
    for (int r = 0; r < kRegistrars; ++r)
    {
        for (int id = 0; id < kChurnIds; ++id)
        {
            for (int k = 0; k < 2; ++k)
            {
                InterfaceTable*& provider = s.providers[r][id][k];
                f.module.create(s.ids[id], kAnswersService | kAnswersEventSource, &provider);
                void* service = nullptr;
                // Asks the provider directly, without the hub, which address its service has;
                // Known later holds the hub's answers against it.
                if (provider != nullptr && provider->QueryInterface(s.ids[id], &service) == S_OK)
                {
                    s.services[r][id][k] = service;
                    static_cast<Service*>(service)->Release();
                }
            }
        }
    }
    for (int i = 0; i < kWorkers * kListenersPerWorker; ++i)
    {
        // Deals the listeners out in rows of four: listener 6 becomes worker 1's slot 2.
        s.listeners[i / kListenersPerWorker][i % kListenersPerWorker] = f.l[static_cast<size_t>(i)];
    }
    for (int i = 0; i < kChurnWindows; ++i)
    {
        s.windows[i] = f.w[i];
    }

    // The threads read these entries and the Churn by address, so this function must not return
    // while one of them runs.
    ChurnThread parameters[kRegistrars + kWorkers];
    HANDLE threads[kRegistrars + kWorkers] = {};
    // Set before the first CreateThread, because each thread measures its time from it.
    s.start = GetTickCount();
    int started = 0;
    for (int i = 0; i < kRegistrars + kWorkers; ++i)
    {
        parameters[i] = {&s, i};
        threads[i] = CreateThread(nullptr, 0, ChurnRun, &parameters[i], 0, nullptr);
        started += threads[i] != nullptr ? 1 : 0;
    }
    ABI_CHECK_EQ(started, kRegistrars + kWorkers);
    const DWORD joined = WaitForMultipleObjects(static_cast<DWORD>(started), threads, TRUE, 15000);
    if (!ABI_CHECK_EQ(joined, WAIT_OBJECT_0))
    {
        // Threads still inside the hub: leave every object in place rather than free it under them.
        std::printf("         the churn did not end: a deadlock\n");
        // Ends the process without running the destructors of this frame, which a normal return
        // would do.
        TerminateProcess(GetCurrentProcess(), 3);
    }
    for (HANDLE thread : threads)
    {
        if (thread != nullptr)
        {
            CloseHandle(thread);
        }
    }
    ABI_CHECK_EQ(s.refusedHubs, 0);
    ABI_CHECK_EQ(s.strays, 0);
    ABI_CHECK(s.operations > 0);
    ABI_CHECK_EQ(f.hub.Count(), hubCount);
    f.w.Take();

    // Which registrations are left depends on the race. Unregistering succeeds with or without a
    // provider, so each id and key is cleared without asking first.
    for (const GUID& id : s.ids)
    {
        ABI_CHECK_EQ(f.hub->UnregisterService(id), S_OK);
        for (uint32_t key = 1; key <= 3; ++key)
        {
            ABI_CHECK_EQ(f.hub->UnregisterKeyedService(id, key), S_OK);
        }
    }
    CountList counts;
    for (auto& byId : s.providers)
    {
        for (auto& pair : byId)
        {
            for (InterfaceTable* provider : pair)
            {
                counts.push_back(provider->Count());
            }
        }
    }
    CheckSame(counts, CountList(counts.size(), 1), "every provider holds only the host's count", __FILE__,
              __LINE__);
    // The counts were read above, as these releases give up the host's own count and the pointers
    // must not be used afterwards.
    for (auto& byId : s.providers)
    {
        for (auto& pair : byId)
        {
            for (InterfaceTable* provider : pair)
            {
                provider->Release();
            }
        }
    }
    // A worker may stop with listeners still subscribed, so their counts are read only after every
    // id is unregistered and every provider released.
    CHECK_SAME(f.l.Counts(), CountList(kWorkers * kListenersPerWorker, 1));

    // The hub still answers.
    const GUID id = NewId();
    // A new id, so nothing the churn left behind can influence the answer.
    Provider p(f.module, id);
    ABI_CHECK_EQ(f.hub->RegisterService(id, p.get()), S_OK);
    void* answer = kSentinel;
    ABI_CHECK_EQ(f.hub->QueryService(id, &answer), S_OK);
    ABI_CHECK(answer == p.ServiceInterface());
    // An answer still at the sentinel was never written and is no object to release.
    if (answer != kSentinel)
    {
        static_cast<Service*>(answer)->Release();
    }
    ABI_CHECK_EQ(f.hub->UnregisterService(id), S_OK);
    ABI_CHECK_EQ(p.Count(), 1);
}

}  // namespace hubabi
