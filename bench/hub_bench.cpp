// The event hub of the shipped pagebridge.dll against what a caller would do by hand, each pair
// measured by turns in this run (floor first). A host of the Microsoft ABI like any other: it
// loads the DLL and takes the hub through AcquireEventHub; its providers are Topics of the SDK's
// helper library, as a provider module's would be.
//   PostToWindows to 1, 10 and 100 subscribed windows against a PostMessageW loop on the same
//   handles; every round's messages are counted as they arrive.
//   A full Begin/NextListener iteration of 1,000 listeners against walking a std::list of the
//   same pointers; every walk must see all of them.
//   QueryService + Release on 1 and on 8 threads against a shared SRW lock, a hash lookup and a
//   count raised and lowered; per call across all threads. Every answer is checked, and every
//   count must be back where it was.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

#include "bench.h"
#include "pagebridge/event_hub.h"
#include "pagebridge/exports.h"
#include "pagebridge/topic.h"

using namespace pagebridge;

namespace
{

constexpr UINT kMessage = WM_APP + 1;
constexpr UINT kDrained = WM_APP + 2;
constexpr int kThreads = 8;
// Odd, so that the median is a round of its own.
constexpr int kRounds = 9;
constexpr double kRoundMilliseconds = 40;
// Providers registered at once, so that a lookup searches a table of some size.
constexpr int kProviders = 16;

constexpr GUID BenchId(uint32_t n)
{
    return {0xbe9c0000 + n, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
}

// A provider whose EventSource is the Topic it is, registered under its id as well.
class Provider : public Topic
{
public:
    explicit Provider(GUID id) { RegisterInterface(id, static_cast<EventSource*>(this)); }
    LONG Count() const { return refCount; }
};

class Listener : public InterfaceTable
{
public:
    LONG Count() const { return refCount; }
};

// What failed a check; a failed check makes the run fail, and its figures mean nothing.
int failures = 0;

void Expect(bool condition, const char* what)
{
    if (!condition)
    {
        ++failures;
        std::printf("  check failed: %s\n", what);
    }
}

// Keeps the compiler from dropping work whose result nobody reads.
inline void Consume(const void* pointer)
{
    asm volatile("" : : "r"(pointer) : "memory");
}

// Message-only windows on one thread that only pumps and counts what arrives; Drain waits until
// it has handled everything posted so far and says how many messages came.
class Pump
{
public:
    explicit Pump(int count) : count(count)
    {
        ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        drained = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, &Pump::Run, this, 0, &threadId);
        WaitForSingleObject(ready, INFINITE);
    }
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;
    ~Pump()
    {
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(drained);
        CloseHandle(ready);
    }
    const std::vector<HWND>& Windows() const { return windows; }
    long Drain()
    {
        PostMessageW(windows.front(), kDrained, 0, 0);
        WaitForSingleObject(drained, INFINITE);
        return InterlockedExchange(&arrived, 0);
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        Pump* const pump = reinterpret_cast<Pump*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == kDrained)
        {
            SetEvent(pump->drained);
            return 0;
        }
        if (message == kMessage)
        {
            InterlockedIncrement(&pump->arrived);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    static DWORD WINAPI Run(void* self)
    {
        Pump* const pump = static_cast<Pump*>(self);
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &Pump::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"pagebridge.hubbench";
        RegisterClassW(&windowClass);
        for (int i = 0; i < pump->count; ++i)
        {
            const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                                HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pump));
            pump->windows.push_back(window);
        }
        SetEvent(pump->ready);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
        {
            DispatchMessageW(&message);
        }
        for (HWND window : pump->windows)
        {
            DestroyWindow(window);
        }
        return 0;
    }

    int count;
    std::vector<HWND> windows;
    volatile LONG arrived = 0;
    HANDLE ready;
    HANDLE drained;
    HANDLE thread;
    DWORD threadId = 0;
};

void ComparePosting(EventHub* eventHub, int windowCount, GUID id)
{
    Pump pump(windowCount);
    Provider* const provider = new Provider(id);
    provider->AddRef();
    eventHub->RegisterService(id, provider);
    for (HWND window : pump.Windows())
    {
        eventHub->AddWindow(id, window);
    }
    // A queue holds at most 10,000 posted messages: a round stays below that.
    const long calls = 8000 / windowCount;
    const long expected = calls * windowCount;
    auto hubRound = [&] {
        const double time = bench::TimePerCall(
            [&](long count) {
                for (long i = 0; i < count; ++i)
                {
                    eventHub->PostToWindows(id, kMessage, static_cast<WPARAM>(i), 0);
                }
            },
            calls);
        Expect(pump.Drain() == expected, "every window received every message the hub posted");
        return time;
    };
    auto floorRound = [&] {
        const double time = bench::TimePerCall(
            [&](long count) {
                for (long i = 0; i < count; ++i)
                {
                    for (HWND window : pump.Windows())
                    {
                        PostMessageW(window, kMessage, static_cast<WPARAM>(i), 0);
                    }
                }
            },
            calls);
        Expect(pump.Drain() == expected, "every window received every message of the floor");
        return time;
    };
    hubRound();
    floorRound();
    const auto times = bench::ByTurns(kRounds, floorRound, hubRound);
    char what[64];
    std::snprintf(what, sizeof what, "PostToWindows, %d window%s", windowCount, windowCount == 1 ? "" : "s");
    bench::Report(what, bench::Compare(times[1], times[0]), "PostMessageW loop", 1.2);
    eventHub->UnregisterService(id);
    Expect(provider->Count() == 1, "the hub gave back the posting provider's count");
    provider->Release();
}

// The walk's protocol made by hand: one virtual call per listener that keeps a std::list
// iterator in the caller's cursor and writes the listener out, and nothing else. What the walk
// costs beyond a std::list walk for the calls alone.
class HandStep
{
public:
    virtual HRESULT Next(ListenerCursor* cursor, InterfaceTable** out) = 0;

protected:
    ~HandStep() = default;
};

class ListHandStep final : public HandStep
{
public:
    using Position = std::list<InterfaceTable*>::iterator;
    explicit ListHandStep(std::list<InterfaceTable*>& walked) : list(walked) {}
    void Begin(ListenerCursor* cursor)
    {
        Position position = list.begin();
        std::memcpy(&cursor->position, &position, sizeof position);
    }
    [[gnu::noinline]] HRESULT Next(ListenerCursor* cursor, InterfaceTable** out) override
    {
        Position position;
        std::memcpy(&position, &cursor->position, sizeof position);
        if (position == list.end())
        {
            return E_FAIL;
        }
        *out = *position;
        ++position;
        std::memcpy(&cursor->position, &position, sizeof position);
        return S_OK;
    }

private:
    std::list<InterfaceTable*>& list;
};

void CompareIteration()
{
    constexpr int kListeners = 1000;
    Provider* const source = new Provider(BenchId(10));
    source->AddRef();
    std::vector<Listener*> listeners;
    std::list<InterfaceTable*> plain;
    for (int i = 0; i < kListeners; ++i)
    {
        Listener* const listener = new Listener;
        listener->AddRef();
        listeners.push_back(listener);
        source->AddListener(listener);
        plain.push_back(listener);
    }
    EventSource* const events = source;
    long walked = 0;
    auto walk = [&](long count) {
        for (long i = 0; i < count; ++i)
        {
            ListenerCursor cursor;
            events->BeginListeners(&cursor);
            for (;;)
            {
                InterfaceTable* listener = nullptr;
                if (events->NextListener(&cursor, &listener) != S_OK)
                {
                    break;
                }
                Consume(listener);
                ++walked;
            }
        }
    };
    long listed = 0;
    auto list = [&](long count) {
        for (long i = 0; i < count; ++i)
        {
            for (InterfaceTable* listener : plain)
            {
                Consume(listener);
                ++listed;
            }
        }
    };
    ListHandStep handStep(plain);
    // Read through a volatile, so that the compiler cannot see which step it calls.
    HandStep* volatile stepper = &handStep;
    long stepped = 0;
    auto step = [&](long count) {
        HandStep* const steps = stepper;
        for (long i = 0; i < count; ++i)
        {
            ListenerCursor cursor = {};
            handStep.Begin(&cursor);
            for (;;)
            {
                InterfaceTable* listener = nullptr;
                if (steps->Next(&cursor, &listener) != S_OK)
                {
                    break;
                }
                Consume(listener);
                ++stepped;
            }
        }
    };
    const long count = bench::CountFor(walk, kRoundMilliseconds);
    bench::CountFor(list, kRoundMilliseconds);
    bench::CountFor(step, kRoundMilliseconds);
    walked = 0;
    listed = 0;
    stepped = 0;
    const auto times = bench::ByTurns(
        kRounds, [&] { return bench::TimePerCall(list, count); },
        [&] { return bench::TimePerCall(walk, count); }, [&] { return bench::TimePerCall(step, count); });
    Expect(walked == listed && walked == count * kRounds * kListeners && stepped == walked,
           "every walk met every listener");
    bench::Report("Begin/NextListener over 1,000 listeners", bench::Compare(times[1], times[0]),
                  "std::list walk", 1.5);
    bench::Report("  one virtual step per listener, made by hand", bench::Compare(times[2], times[0]),
                  "std::list walk", 0);
    bench::Report("  Begin/NextListener against that step", bench::Compare(times[1], times[2]),
                  "the step made by hand", 0);
    source->Release();
    for (Listener* listener : listeners)
    {
        Expect(listener->Count() == 1, "the walked listeners' counts came back");
        listener->Release();
    }
}

// The floor of a lookup: a table that many threads read under a shared SRW lock, found by a hash
// of the id, and the found entry's count raised and lowered as a caller's reference would be.
class FloorTable
{
public:
    struct Entry
    {
        GUID id;
        volatile LONG count;
    };

    void Add(const GUID& id)
    {
        size_t at = Hash(id);
        while (used[at])
        {
            at = (at + 1) % kSize;
        }
        used[at] = true;
        entries[at].id = id;
        entries[at].count = 1;
    }
    Entry* Find(const GUID& id)
    {
        for (size_t at = Hash(id); used[at]; at = (at + 1) % kSize)
        {
            if (SameId(entries[at].id, id))
            {
                return &entries[at];
            }
        }
        return nullptr;
    }
    // The steps the hub takes, made here: the entry held through a count of its own while the
    // provider answers with no lock held.
    bool Answer(const GUID& id, InterfaceTable* provider)
    {
        Entry* const entry = Hold(id);
        if (entry == nullptr)
        {
            return false;
        }
        void* answer = nullptr;
        const bool answered = provider->QueryInterface(id, &answer) == S_OK;
        InterlockedDecrement(&entry->count);
        if (answered)
        {
            static_cast<EventSource*>(answer)->Release();
        }
        return answered;
    }
    bool Use(const GUID& id)
    {
        Entry* const entry = Hold(id);
        if (entry == nullptr)
        {
            return false;
        }
        Consume(entry);
        InterlockedDecrement(&entry->count);
        return true;
    }

private:
    static constexpr size_t kSize = 64;
    // The entry for id with its count raised under the shared lock; null when there is none.
    Entry* Hold(const GUID& id)
    {
        AcquireSRWLockShared(&lock);
        Entry* const entry = Find(id);
        if (entry != nullptr)
        {
            InterlockedIncrement(&entry->count);
        }
        ReleaseSRWLockShared(&lock);
        return entry;
    }
    // Word by word, as InlineIsEqualGUID does: the compilers call the C library for a memcmp.
    static bool SameId(const GUID& left, const GUID& right)
    {
        uint32_t a[4];
        uint32_t b[4];
        std::memcpy(a, &left, sizeof a);
        std::memcpy(b, &right, sizeof b);
        return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
    }
    static size_t Hash(const GUID& id)
    {
        uint32_t words[4];
        std::memcpy(words, &id, sizeof words);
        return ((words[0] ^ words[1] ^ words[2] ^ words[3]) * 2654435761u >> 16) % kSize;
    }

    SRWLOCK lock = SRWLOCK_INIT;
    Entry entries[kSize] = {};
    bool used[kSize] = {};
};

void CompareLookups(EventHub* eventHub)
{
    std::vector<Provider*> providers;
    FloorTable floor;
    for (int i = 0; i < kProviders; ++i)
    {
        const GUID id = BenchId(20 + static_cast<uint32_t>(i));
        providers.push_back(new Provider(id));
        providers.back()->AddRef();
        eventHub->RegisterService(id, providers.back());
        floor.Add(id);
    }
    // The one in the middle of the table.
    const GUID id = BenchId(20 + kProviders / 2);
    EventSource* const expected = providers[kProviders / 2];
    volatile LONG wrong = 0;
    auto query = [&](long count) {
        for (long i = 0; i < count; ++i)
        {
            void* answer = nullptr;
            if (eventHub->QueryService(id, &answer) != S_OK || answer != expected)
            {
                InterlockedIncrement(&wrong);
                continue;
            }
            static_cast<EventSource*>(answer)->Release();
        }
    };
    auto lookUp = [&](long count) {
        for (long i = 0; i < count; ++i)
        {
            if (!floor.Use(id))
            {
                InterlockedIncrement(&wrong);
            }
        }
    };
    // What the provider's own answer costs, with no hub in between.
    auto answer = [&](long count) {
        for (long i = 0; i < count; ++i)
        {
            void* answered = nullptr;
            if (expected->QueryInterface(id, &answered) != S_OK || answered != expected)
            {
                InterlockedIncrement(&wrong);
                continue;
            }
            static_cast<EventSource*>(answered)->Release();
        }
    };
    auto model = [&](long count) {
        for (long i = 0; i < count; ++i)
        {
            if (!floor.Answer(id, expected))
            {
                InterlockedIncrement(&wrong);
            }
        }
    };
    // The floor's two kinds of step alone: what one shared lock and one count up and down cost.
    SRWLOCK lockAlone = SRWLOCK_INIT;
    auto lockOnly = [&](long count) {
        for (long i = 0; i < count; ++i)
        {
            AcquireSRWLockShared(&lockAlone);
            Consume(&lockAlone);
            ReleaseSRWLockShared(&lockAlone);
        }
    };
    volatile LONG countAlone = 1;
    auto countOnly = [&](long count) {
        for (long i = 0; i < count; ++i)
        {
            InterlockedIncrement(&countAlone);
            InterlockedDecrement(&countAlone);
        }
    };
    const long count = bench::CountFor(query, kRoundMilliseconds);
    bench::CountFor(lookUp, kRoundMilliseconds);
    const auto one = bench::ByTurns(
        kRounds, [&] { return bench::TimePerCall(lookUp, count); },
        [&] { return bench::TimePerCall(query, count); }, [&] { return bench::TimePerCall(answer, count); },
        [&] { return bench::TimePerCall(model, count); }, [&] { return bench::TimePerCall(lockOnly, count); },
        [&] { return bench::TimePerCall(countOnly, count); });
    bench::Report("QueryService + Release, 1 thread", bench::Compare(one[1], one[0]),
                  "shared SRW lock, hash, count", 1.5);
    bench::Report("  the provider's QueryInterface + Release alone", bench::Compare(one[2], one[0]),
                  "shared SRW lock, hash, count", 0);
    bench::Report("  the floor's steps with the provider's answer", bench::Compare(one[3], one[0]),
                  "shared SRW lock, hash, count", 0);
    bench::Report("  a shared SRW lock taken and let go, alone", bench::Compare(one[4], one[0]),
                  "shared SRW lock, hash, count", 0);
    bench::Report("  a count up and down, alone", bench::Compare(one[5], one[0]),
                  "shared SRW lock, hash, count", 0);
    const long perThread = count / kThreads + 1;
    const auto eight = bench::ByTurns(
        kRounds, [&] { return bench::PerCallOnThreads(kThreads, perThread, lookUp); },
        [&] { return bench::PerCallOnThreads(kThreads, perThread, query); });
    bench::Report("QueryService + Release, 8 threads", bench::Compare(eight[1], eight[0]),
                  "shared SRW lock, hash, count", 1.5);
    bench::Report("  8 threads, per call, against 1 thread", bench::Compare(eight[1], one[1]),
                  "the same, 1 thread", 0);
    Expect(wrong == 0, "every query answered with the provider's EventSource");
    for (int i = 0; i < kProviders; ++i)
    {
        eventHub->UnregisterService(BenchId(20 + static_cast<uint32_t>(i)));
        Expect(providers[static_cast<size_t>(i)]->Count() == 1, "every provider's count came back");
        providers[static_cast<size_t>(i)]->Release();
    }
}

}  // namespace

int main()
{
    const HMODULE library = LoadLibraryW(L"pagebridge.dll");
    const auto acquire = FindExport<AcquireEventHubFunction>(library, kAcquireEventHubName);
    const auto release = FindExport<ReleaseEventHubFunction>(library, kReleaseEventHubName);
    EventHub* eventHub = nullptr;
    if (library == nullptr || acquire == nullptr || release == nullptr || acquire(&eventHub) != S_OK)
    {
        std::printf("pagebridge.dll or its hub exports not found (error %lu)\n", GetLastError());
        return 1;
    }
    ComparePosting(eventHub, 1, BenchId(1));
    ComparePosting(eventHub, 10, BenchId(2));
    ComparePosting(eventHub, 100, BenchId(3));
    CompareIteration();
    CompareLookups(eventHub);
    release(eventHub);
    std::printf("hub checks failed: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
