// A small, complete host of pagebridge: it exports the two functions the plug-in binds through,
// offers the services the plug-in asks for, loads pagebridge.dll, initialises it and runs its
// command for one page. Given the path of the sample provider module (examples/provider), it also
// subscribes two windows to the provider's events through the event hub, one before the module
// loads and one after, and checks that both receive the events the provider posts and sends.
// Built against the installed SDK only.
//
// The plug-in opens the page in the browser registered for http addresses (in a new Wine prefix,
// winebrowser); with none registered it asks in a message box, and the command waits for the
// answer. The project's own test run registers a stand-in browser of its own and sets the
// environment variable PAGEBRIDGE_DEMO_BROWSER_LOG; the host then waits for the event
// "pagebridge-demo-browser-done" that the stand-in sets once it has started. Without the variable
// nothing is waited for.
//   sample_host.exe [path of sample_provider.dll]
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "../provider/sample_events.h"
#include "pagebridge/pagebridge.h"

using namespace pagebridge;

namespace
{

HRESULT CopyText(const wchar_t* text, wchar_t* buffer, uint32_t capacity)
{
    if (buffer == nullptr || capacity <= std::wcslen(text))
    {
        return E_FAIL;
    }
    std::wcscpy(buffer, text);
    return S_OK;
}

class Control : public PluginControlService
{
public:
    HRESULT AddHandler(PluginHandlerInterface* handler) override
    {
        // The host keeps the handler for as long as the plug-in runs.
        handler->AddRef();
        this->handler = handler;
        return S_OK;
    }
    uint32_t IsBlocked(GUID) override { return 0; }

    PluginHandlerInterface* handler = nullptr;
};

class Commands : public HostCommandService
{
public:
    uint32_t GetHostVersion() override { return 1; }
    uint32_t RegisterPlugin(uint32_t code, PluginInterface* plugin, uint32_t* cookie) override
    {
        return Register(code, plugin, cookie);
    }
    uint32_t UnregisterPlugin(uint32_t) override { return 0; }
    uint32_t RegisterPluginEx(uint32_t code, PluginInterface* plugin, uint32_t* cookie) override
    {
        return Register(code, plugin, cookie);
    }
    uint32_t IsActive() override { return 1; }
    HRESULT SetCurrentContext(uint32_t value) override
    {
        context = value;
        return S_OK;
    }
    HRESULT GetCurrentContext(uint32_t* value) override
    {
        *value = context;
        return S_OK;
    }

    PluginInterface* plugin = nullptr;
    int registrations = 0;

private:
    uint32_t Register(uint32_t code, PluginInterface* registered, uint32_t* cookie)
    {
        // One count per registration, given back when the host ends.
        registered->AddRef();
        plugin = registered;
        ++registrations;
        *cookie = code;
        std::printf("registered the plug-in under code %u\n", code);
        return 0;
    }

    uint32_t context = 1;
};

class Page : public PageService
{
public:
    HRESULT GetItemName(wchar_t* buffer, uint32_t capacity) override
    {
        return CopyText(L"index.html", buffer, capacity);
    }
    HRESULT GetFullAddress(wchar_t* buffer, uint32_t capacity) override
    {
        return CopyText(L"https://example.org/index.html?view=full", buffer, capacity);
    }
    HRESULT GetAddress(wchar_t* buffer, uint32_t capacity) override
    {
        return CopyText(L"https://example.org/index.html", buffer, capacity);
    }
    uint32_t GetMode() override { return 3; }
};

class Threshold : public ThresholdService
{
public:
    int64_t GetValue() override { return 75; }
};

// The services are globals: StaticObject counts as every object of the model does, but the
// plug-in's last Release leaves it alone, where a plain object would delete itself.
StaticObject<Control> control;
StaticObject<Commands> commands;
StaticObject<Page> page;
StaticObject<Threshold> threshold;

template <class Interface>
HRESULT HandOut(Interface* service, void** out)
{
    service->AddRef();
    *out = service;
    return S_OK;
}

class Root : public HostRoot
{
public:
    HRESULT QueryService(GUID id, void** out) override
    {
        if (InterfaceId(id) == InterfaceId(PluginControlServiceId))
        {
            return HandOut(static_cast<PluginControlService*>(&control), out);
        }
        if (InterfaceId(id) == InterfaceId(HostCommandServiceId))
        {
            return HandOut(static_cast<HostCommandService*>(&commands), out);
        }
        return E_FAIL;
    }
    HRESULT QueryContextService(GUID id, void** out, uint32_t) override
    {
        if (InterfaceId(id) == InterfaceId(PageServiceId))
        {
            return HandOut(static_cast<PageService*>(&page), out);
        }
        if (InterfaceId(id) == InterfaceId(ThresholdServiceId))
        {
            return HandOut(static_cast<ThresholdService*>(&threshold), out);
        }
        return E_FAIL;
    }
};

Root root;

// A message-only window that counts the sample's events it receives; its procedure runs on the
// thread that made it, which pumps its posted messages.
struct EventWindow
{
    HWND window = nullptr;
    int posted = 0;
    int sent = 0;
    WPARAM lastCode = 0;
};

LRESULT CALLBACK EventWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* const events = reinterpret_cast<EventWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (events != nullptr && (message == sample::kPostedEventMessage || message == sample::kSentEventMessage))
    {
        ++(message == sample::kPostedEventMessage ? events->posted : events->sent);
        events->lastCode = wParam;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

constexpr wchar_t kEventWindowClass[] = L"pagebridge.sample.events";

bool MakeEventWindow(EventWindow& events)
{
    events.window = CreateWindowExW(0, kEventWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
    if (events.window != nullptr)
    {
        SetWindowLongPtrW(events.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&events));
    }
    return events.window != nullptr;
}

// Pumps this thread's messages until both windows have their posted event, or 5 seconds pass.
bool PumpUntilPosted(const EventWindow& first, const EventWindow& second)
{
    const DWORD start = GetTickCount();
    while (first.posted == 0 || second.posted == 0)
    {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= 5000)
        {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000 - elapsed, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            DispatchMessageW(&message);
        }
    }
    return true;
}

// Subscribes one window before the provider module loads (it waits in the hub) and one after (it
// goes to the provider), has the provider publish event 7, and checks what each window received.
int RunEvents(HMODULE library, const wchar_t* providerPath)
{
    const auto acquire = FindExport<AcquireEventHubFunction>(library, kAcquireEventHubName);
    const auto release = FindExport<ReleaseEventHubFunction>(library, kReleaseEventHubName);
    EventHub* hub = nullptr;
    if (acquire == nullptr || release == nullptr || acquire(&hub) != S_OK)
    {
        std::printf("AcquireEventHub failed\n");
        return 1;
    }
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = EventWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kEventWindowClass;
    RegisterClassW(&windowClass);
    EventWindow before;
    EventWindow after;
    int result = 1;
    HMODULE provider = nullptr;
    if (MakeEventWindow(before) && MakeEventWindow(after))
    {
        const HRESULT waiting = hub->AddWindow(sample::SampleEventsId, before.window);
        std::printf("subscribed a window before the provider loaded: 0x%08lx\n",
                    static_cast<unsigned long>(waiting));
        provider = LoadLibraryW(providerPath);
        const auto start =
            FindExport<sample::SampleProviderStartFunction>(provider, sample::kSampleProviderStartName);
        const auto publish =
            FindExport<sample::SampleProviderPublishFunction>(provider, sample::kSampleProviderPublishName);
        const auto stop =
            FindExport<sample::SampleProviderStopFunction>(provider, sample::kSampleProviderStopName);
        if (provider == nullptr || start == nullptr || publish == nullptr || stop == nullptr)
        {
            std::printf("the sample provider did not load with its exports (error %lu)\n", GetLastError());
        }
        else if (start() != S_OK)
        {
            std::printf("the sample provider did not start\n");
        }
        else
        {
            const HRESULT direct = hub->AddWindow(sample::SampleEventsId, after.window);
            std::printf("subscribed a window after it had started: 0x%08lx\n",
                        static_cast<unsigned long>(direct));
            const HRESULT published = publish(7);
            const bool pumped = PumpUntilPosted(before, after);
            std::printf("the provider published event 7: 0x%08lx\n", static_cast<unsigned long>(published));
            std::printf("window subscribed before: %d posted, %d sent; after: %d posted, %d sent\n",
                        before.posted, before.sent, after.posted, after.sent);
            const bool delivered = published == S_OK && pumped && waiting == S_OK && direct == S_OK &&
                                   before.posted == 1 && before.sent == 1 && after.posted == 1 &&
                                   after.sent == 1 && before.lastCode == 7 && after.lastCode == 7;
            std::printf("%s\n", delivered ? "the provider's events reached both windows"
                                          : "the provider's events did not reach both windows once each");
            result = delivered ? 0 : 1;
            stop();
        }
    }
    else
    {
        std::printf("no window for the events (error %lu)\n", GetLastError());
    }
    // The provider has unregistered: the windows' subscriptions went with it.
    if (provider != nullptr)
    {
        FreeLibrary(provider);
    }
    DestroyWindow(after.window);
    DestroyWindow(before.window);
    UnregisterClassW(kEventWindowClass, GetModuleHandleW(nullptr));
    release(hub);
    return result;
}

}  // namespace

extern "C" __declspec(dllexport) void __cdecl AcquireHostRoot(HostRoot** out)
{
    *out = &root;
}

extern "C" __declspec(dllexport) void __cdecl ReleaseHostRoot(HostRoot*) {}

int wmain(int argc, wchar_t** argv)
{
    std::printf("pagebridge sample host, SDK %s\n", PAGEBRIDGE_VERSION_STRING);
    const HMODULE library = LoadLibraryW(L"pagebridge.dll");
    if (library == nullptr)
    {
        std::printf("pagebridge.dll not found (error %lu)\n", GetLastError());
        return 1;
    }
    const auto initialize = FindExport<InitializePluginFunction>(library, kInitializePluginName);
    if (initialize == nullptr || initialize() != S_OK)
    {
        std::printf("InitializePlugin failed\n");
        return 1;
    }
    PluginInterface* const plugin = commands.plugin;
    if (plugin == nullptr || commands.registrations != 3)
    {
        std::printf("the plug-in did not register its module three times\n");
        return 1;
    }
    std::printf("module code %u, %ls\n", plugin->GetModuleCode(0), plugin->GetModuleText2(0));
    const BOOL enabled = plugin->QueryCommandState(kOpenPageCommandId);
    std::printf("command %s\n", enabled ? "enabled" : "disabled");
    if (!enabled)
    {
        return 1;
    }

    HANDLE browserDone = nullptr;
    if (GetEnvironmentVariableW(L"PAGEBRIDGE_DEMO_BROWSER_LOG", nullptr, 0) != 0)
    {
        browserDone = CreateEventW(nullptr, TRUE, FALSE, L"pagebridge-demo-browser-done");
    }
    plugin->ExecuteCommand(kOpenPageCommandId);
    int result = 0;
    if (browserDone != nullptr)
    {
        const bool started = WaitForSingleObject(browserDone, 10000) == WAIT_OBJECT_0;
        std::printf("the browser %s\n", started ? "was started" : "did not start within 10 seconds");
        result = started ? 0 : 1;
        CloseHandle(browserDone);
    }
    else
    {
        std::printf("ran the command\n");
    }

    if (argc > 1 && RunEvents(library, argv[1]) != 0)
    {
        result = 1;
    }

    // Give back the host's counts on the module and the handler before the DLL goes; the
    // services, globals, outlive it.
    for (int i = 0; i < commands.registrations; ++i)
    {
        plugin->Release();
    }
    if (control.handler != nullptr)
    {
        control.handler->Release();
    }
    FreeLibrary(library);
    // A count given back to the wrong kind of storage would have freed a global: the heaps show it.
    const bool intact = IsLive(static_cast<PluginControlService*>(&control)) &&
                        IsLive(static_cast<HostCommandService*>(&commands)) && control.Count() == 0 &&
                        commands.Count() == 0 && page.Count() == 0 && threshold.Count() == 0 &&
                        HeapValidate(GetProcessHeap(), 0, nullptr);
    std::printf("the host's services %s\n", intact ? "are intact, every count given back" : "were harmed");
    return intact ? result : 1;
}
