// The hub's costs against what a caller would do by hand, all measured in this run.
//   PostToWindows to 1, 16 and 256 subscribed windows against IsWindow + PostMessageW on the same
//   handles.
//   A full listener iteration of 1,000 listeners against walking a std::list of the same pointers.
//   AddRef/Release pairs on a provider and QueryService through the hub from 8 threads at once,
//   against the same loop on one thread.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

constexpr GUID BenchId(uint32_t n)
{
    return {0xbe9c0000 + n, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
}

// A provider whose EventSource is a Topic of its own, registered under its id as well.
class Provider : public Topic
{
public:
    explicit Provider(GUID id) { RegisterInterface(id, static_cast<EventSource*>(this)); }
};

class Listener : public InterfaceTable
{};

// Keeps the compiler from dropping the walk whose result nobody reads.
inline void Consume(const void* pointer)
{
    asm volatile("" : : "r"(pointer) : "memory");
}

// Message-only windows on one thread that only pumps; Drain waits until it has handled
// everything posted so far, so no round inherits the previous round's queue.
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
    ~Pump()
    {
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(drained);
        CloseHandle(ready);
    }
    const std::vector<HWND>& Windows() const { return windows; }
    void Drain()
    {
        PostMessageW(windows.front(), kDrained, 0, 0);
        WaitForSingleObject(drained, INFINITE);
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == kDrained)
        {
            SetEvent(reinterpret_cast<Pump*>(GetWindowLongPtrW(window, GWLP_USERDATA))->drained);
            return 0;
        }
        return message == kMessage ? 0 : DefWindowProcW(window, message, wParam, lParam);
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
    HANDLE ready;
    HANDLE drained;
    HANDLE thread;
    DWORD threadId = 0;
};

// Best of rounds, the two sides taking turns, the queue drained between rounds and untimed.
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
    const long calls = std::max(8L, 8192L / windowCount);
    double hub = 1e300;
    double raw = 1e300;
    for (int round = 0; round < 9; ++round)
    {
        hub = std::min(hub, bench::NanosecondsPerCall(
                                [&](long count) {
                                    for (long i = 0; i < count; ++i)
                                    {
                                        eventHub->PostToWindows(id, kMessage, static_cast<WPARAM>(i), 0);
                                    }
                                },
                                calls, 1));
        pump.Drain();
        raw = std::min(raw, bench::NanosecondsPerCall(
                                [&](long count) {
                                    for (long i = 0; i < count; ++i)
                                    {
                                        for (HWND window : pump.Windows())
                                        {
                                            if (IsWindow(window))
                                            {
                                                PostMessageW(window, kMessage, static_cast<WPARAM>(i), 0);
                                            }
                                        }
                                    }
                                },
                                calls, 1));
        pump.Drain();
    }
    char what[64];
    std::snprintf(what, sizeof what, "PostToWindows, %d window%s", windowCount, windowCount == 1 ? "" : "s");
    bench::Report(what, hub, "IsWindow + PostMessageW", raw, 1.2);
    eventHub->UnregisterService(id);
    provider->Release();
}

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
    double walk = 1e300;
    double list = 1e300;
    for (int round = 0; round < 15; ++round)
    {
        walk = std::min(walk, bench::NanosecondsPerCall(
                                  [&](long count) {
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
                                          }
                                      }
                                  },
                                  2000, 1));
        list = std::min(list, bench::NanosecondsPerCall(
                                  [&](long count) {
                                      for (long i = 0; i < count; ++i)
                                      {
                                          for (InterfaceTable* listener : plain)
                                          {
                                              Consume(listener);
                                          }
                                      }
                                  },
                                  2000, 1));
    }
    bench::Report("Begin/NextListener over 1,000 listeners", walk, "std::list walk", list, 2.0);
    source->Release();
    for (Listener* listener : listeners)
    {
        listener->Release();
    }
}

struct Contention
{
    HANDLE start;
    long calls;
    void (*body)(Contention*, long);
    EventHub* eventHub;
    GUID id;
    Provider* provider;
    LARGE_INTEGER end;
};

DWORD WINAPI ContendedThread(void* parameter)
{
    Contention* const contention = static_cast<Contention*>(parameter);
    WaitForSingleObject(contention->start, INFINITE);
    contention->body(contention, contention->calls);
    QueryPerformanceCounter(&contention->end);
    return 0;
}

// Nanoseconds per call as each of threads threads sees it, all starting at once.
double Contended(int threads, Contention prototype)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double best = 1e300;
    for (int round = 0; round < 5; ++round)
    {
        std::vector<Contention> work(static_cast<size_t>(threads), prototype);
        const HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::vector<HANDLE> handles;
        for (Contention& one : work)
        {
            one.start = start;
            handles.push_back(CreateThread(nullptr, 0, ContendedThread, &one, 0, nullptr));
        }
        Sleep(20);  // lets every thread reach the start line
        LARGE_INTEGER begin;
        QueryPerformanceCounter(&begin);
        SetEvent(start);
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
        LONGLONG last = begin.QuadPart;
        for (const Contention& one : work)
        {
            last = std::max(last, one.end.QuadPart);
        }
        for (HANDLE handle : handles)
        {
            CloseHandle(handle);
        }
        CloseHandle(start);
        const double nanoseconds =
            static_cast<double>(last - begin.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
        best = std::min(best, nanoseconds / static_cast<double>(prototype.calls));
    }
    return best;
}

void ReportContention(const char* what, double eight, double one)
{
    std::printf("%-48s %10.1f ns  vs %-28s %10.1f ns  ratio %6.2f  (contended cost per call)\n", what, eight,
                "the same on 1 thread", one, eight / one);
    std::fflush(stdout);
}

void CompareContention(EventHub* eventHub)
{
    const GUID id = BenchId(20);
    Provider* const provider = new Provider(id);
    provider->AddRef();
    eventHub->RegisterService(id, provider);

    Contention counting = {};
    counting.calls = 200000;
    counting.provider = provider;
    counting.body = [](Contention* c, long count) {
        for (long i = 0; i < count; ++i)
        {
            c->provider->AddRef();
            c->provider->Release();
        }
    };
    ReportContention("AddRef/Release pair, 8 threads", Contended(8, counting), Contended(1, counting));

    Contention querying = {};
    querying.calls = 50000;
    querying.eventHub = eventHub;
    querying.id = id;
    querying.body = [](Contention* c, long count) {
        for (long i = 0; i < count; ++i)
        {
            void* answer = nullptr;
            if (c->eventHub->QueryService(c->id, &answer) == S_OK)
            {
                static_cast<EventSource*>(answer)->Release();
            }
        }
    };
    ReportContention("QueryService + Release, 8 threads", Contended(8, querying), Contended(1, querying));

    eventHub->UnregisterService(id);
    provider->Release();
}

}  // namespace

int main()
{
    EventHub* eventHub = nullptr;
    if (AcquireEventHub(&eventHub) != S_OK)
    {
        std::printf("AcquireEventHub failed\n");
        return 1;
    }
    ComparePosting(eventHub, 1, BenchId(1));
    ComparePosting(eventHub, 16, BenchId(2));
    ComparePosting(eventHub, 256, BenchId(3));
    CompareIteration();
    CompareContention(eventHub);
    ReleaseEventHub(eventHub);
    return 0;
}
