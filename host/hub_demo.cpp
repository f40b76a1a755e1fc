/*
 * Subscribes two windows and a listener to the event hub before a provider exists, then loads a
 * provider module, lets it broadcast and prints what arrives. RunHubDemo takes the hub from the
 * library's exports, makes the subscribers and passes them to Adopt, which calls the provider's
 * start, notify and stop exports in that order. The windows live on a thread of their own, so
 * posted events print there, and Flush holds the calling thread until they have. The hub is given
 * back after the listener's own reference is dropped.
 */
#include "hub_demo.h"

#include <cstdio>
#include <string>

#include "demo_events.h"
#include "pagebridge/pagebridge.h"

using namespace pagebridge;

namespace refhost
{
namespace
{

// Marks the end of a batch of posted messages. Run takes it out of the queue before dispatching,
// so the events must use another message number.
constexpr UINT kFlush = WM_APP + 0x2FF;
constexpr DWORD kTimeout = 5000;

unsigned long Code(HRESULT result)
{
    return static_cast<unsigned long>(result);
}

class HostListener : public virtual SignedObject,
                     public virtual RefCounted,
                     public virtual InterfaceTable,
                     public demo::DemoListener
{
public:
    void OnDemoEvent(uint32_t code) override
    {
        std::printf("  [host] listener: OnDemoEvent(%u)\n", code);
        std::fflush(stdout);
    }
    // Reads the count without changing it, so printing it does not disturb the numbers shown.
    LONG Count() const { return refCount; }
};

// Two message-only windows on a thread of their own whose procedure prints what it receives.
class DemoWindows
{
public:
    DemoWindows()
    {
        ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Resets itself after one wait, so each Flush needs a signal of its own, while ready stays
        // set once given. Both events must exist before the thread starts, because Run signals
        // them.
        flushed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, &DemoWindows::Run, this, 0, &threadId);
        if (thread == nullptr || WaitForSingleObject(ready, kTimeout) != WAIT_OBJECT_0)
        {
            // A null handle in all is what tells RunHubDemo to leave out the subscriptions.
            all = keyed = nullptr;
        }
    }
    ~DemoWindows()
    {
        if (thread != nullptr)
        {
            // The thread must end by itself, since only it can destroy its windows: WM_QUIT makes
            // GetMessageW return 0 and Run then cleans up. The events are closed after the wait,
            // because Run may still signal flushed while it empties its queue.
            PostThreadMessageW(threadId, WM_QUIT, 0, 0);
            WaitForSingleObject(thread, kTimeout);
            CloseHandle(thread);
        }
        CloseHandle(flushed);
        CloseHandle(ready);
    }
    // Waits until the windows have handled everything this thread posted to them.
    void Flush()
    {
        PostMessageW(all, kFlush, 0, 0);
        WaitForSingleObject(flushed, kTimeout);
    }

    HWND all = nullptr;
    HWND keyed = nullptr;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Null while CreateWindowExW is still running, as the name is stored only afterwards; such
        // messages go to the default procedure.
        const char* const name = reinterpret_cast<const char*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == demo::kDemoEventMessage && name != nullptr)
        {
            // InSendMessage is true for a message sent from another thread, so the distinction
            // depends on the windows having a thread of their own.
            std::printf("  [host] %s received message 0x%04X, wParam %lu, lParam 0x%lX (%s)\n", name, message,
                        static_cast<unsigned long>(wParam), static_cast<unsigned long>(lParam),
                        InSendMessage() ? "sent" : "posted");
            std::fflush(stdout);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    static DWORD WINAPI Run(void* parameter)
    {
        DemoWindows* const self = static_cast<DemoWindows*>(parameter);
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &DemoWindows::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"pagebridge.hubdemo";
        RegisterClassW(&windowClass);
        self->all = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
        self->keyed = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      windowClass.hInstance, nullptr);
        SetWindowLongPtrW(self->all, GWLP_USERDATA, reinterpret_cast<LONG_PTR>("window A (all events)"));
        SetWindowLongPtrW(self->keyed, GWLP_USERDATA, reinterpret_cast<LONG_PTR>("window B (key 7)"));
        // Given only after both handles and names are stored, since the constructor returns on it
        // and the caller then uses the handles.
        SetEvent(self->ready);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
        {
            // Posted after the broadcast's messages, so it arrives after them.
            if (message.message == kFlush)
            {
                SetEvent(self->flushed);
                continue;
            }
            DispatchMessageW(&message);
        }
        DestroyWindow(self->keyed);
        DestroyWindow(self->all);
        // A window class can be unregistered only once its windows are gone.
        UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
        return 0;
    }

    HANDLE ready = nullptr;
    HANDLE flushed = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
};

std::wstring BesideHost(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // The + 1 keeps the separator: "C:\demo\host.exe" has its last one at index 7, so the 8
    // characters "C:\demo\" remain.
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + name;
}

void Adopt(EventHub* hub, HostListener* listener, DemoWindows& windows)
{
    const std::wstring path = BesideHost(L"demo_provider.dll");
    std::printf("\nLoading the provider module %ls:\n", path.c_str());
    std::fflush(stdout);
    const HMODULE provider = LoadLibraryW(path.c_str());
    const auto start = FindExport<DemoProviderStartFunction>(provider, demo::kDemoProviderStartName);
    const auto notify = FindExport<DemoProviderNotifyFunction>(provider, demo::kDemoProviderNotifyName);
    const auto stop = FindExport<DemoProviderStopFunction>(provider, demo::kDemoProviderStopName);
    if (provider == nullptr || start == nullptr || notify == nullptr || stop == nullptr)
    {
        std::printf("  demo_provider.dll did not load with its exports (error %lu)\n", GetLastError());
        if (provider != nullptr)
        {
            FreeLibrary(provider);
        }
        return;
    }
    std::printf("  DemoProviderStart -> 0x%08lx\n", Code(start()));
    std::printf(
        "  the listener's count: %ld (the host's and the provider's, in place of the pending topic's)\n",
        listener->Count());

    std::printf("\nThe provider posts event 1 to the windows of key %u, and also to all:\n", demo::kDemoKey);
    std::fflush(stdout);
    notify(1, Delivery::Post);
    // Without this wait the windows' lines could appear after the next heading, as posting returns
    // before the messages are handled.
    windows.Flush();

    std::printf("\nThe provider sends event 2 to the windows subscribed for all events:\n");
    std::fflush(stdout);
    notify(2, Delivery::Send);

    std::printf("\nThe provider leaves:\n");
    std::fflush(stdout);
    // Must be called before FreeLibrary, after which the address in stop may no longer be mapped.
    stop();
    FreeLibrary(provider);
    std::printf("  the listener's count: %ld\n", listener->Count());
    std::printf("  PostToWindows -> 0x%08lx: no provider, nothing delivered\n",
                Code(hub->PostToWindows(demo::DemoEventsId, demo::kDemoEventMessage, 3, 0)));
}

}  // namespace

void RunHubDemo(HMODULE library)
{
    std::printf("\nThe event hub, and a provider module of the host's own (demo_provider.dll):\n");
    const auto acquire = FindExport<AcquireEventHubFunction>(library, kAcquireEventHubName);
    const auto release = FindExport<ReleaseEventHubFunction>(library, kReleaseEventHubName);
    if (acquire == nullptr || release == nullptr)
    {
        std::printf("  pagebridge.dll does not export %s and %s\n", kAcquireEventHubName,
                    kReleaseEventHubName);
        return;
    }
    EventHub* hub = nullptr;
    const HRESULT acquired = acquire(&hub);
    std::printf("  AcquireEventHub -> 0x%08lx, the hub at %p\n", Code(acquired), static_cast<void*>(hub));
    if (acquired != S_OK)
    {
        return;
    }
    // Destroyed when the function returns, so the windows still exist while the hub is released
    // below.
    DemoWindows windows;
    InterfacePtr<HostListener> listener = MakeObject<HostListener>();
    if (windows.all != nullptr && listener)
    {
        std::printf("\nSubscribing before any provider exists (they wait in a pending topic):\n");
        std::printf("  AddWindow(window A) -> 0x%08lx\n",
                    Code(hub->AddWindow(demo::DemoEventsId, windows.all)));
        std::printf("  AddKeyedWindow(window B, key %u) -> 0x%08lx\n", demo::kDemoKey,
                    Code(hub->AddKeyedWindow(demo::DemoEventsId, windows.keyed, demo::kDemoKey)));
        const HRESULT added = hub->AddListener(demo::DemoEventsId, listener.Get());
        std::printf(
            "  AddListener(listener) -> 0x%08lx; its count is %ld (the host's and the pending topic's)\n",
            Code(added), listener->Count());
        std::printf("  PostToWindows -> 0x%08lx: no provider yet, nothing delivered\n",
                    Code(hub->PostToWindows(demo::DemoEventsId, demo::kDemoEventMessage, 0, 0)));
        std::fflush(stdout);
        Adopt(hub, listener.Get(), windows);
    }
    listener.Reset();
    std::printf("  ReleaseEventHub -> 0x%08lx\n", Code(release(hub)));
    std::fflush(stdout);
}

}  // namespace refhost
