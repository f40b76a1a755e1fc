// A small, complete host of pagebridge: it exports the two functions the plug-in binds through,
// offers the services the plug-in asks for, loads pagebridge.dll, initialises it and runs its
// command for one page. Built against the installed SDK only.
//
// The plug-in opens the page in the browser registered for http addresses. When the environment
// variable PAGEBRIDGE_DEMO_BROWSER_LOG is set, the host waits for the event
// "pagebridge-demo-browser-done" that pagebridge's demo browser sets when it has started.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "pagebridge/pagebridge.h"

using namespace pagebridge;

namespace
{

// Every service starts with the host's own count, so the plug-in's counts come and go above it.
template <class Interface>
class Service : public Interface
{
public:
    Service() { this->AddRef(); }
};

HRESULT CopyText(const wchar_t* text, wchar_t* buffer, uint32_t capacity)
{
    if (buffer == nullptr || capacity <= std::wcslen(text))
    {
        return E_FAIL;
    }
    std::wcscpy(buffer, text);
    return S_OK;
}

class Control : public Service<PluginControlService>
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

class Commands : public Service<HostCommandService>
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

class Page : public Service<PageService>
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

class Threshold : public Service<ThresholdService>
{
public:
    int64_t GetValue() override { return 75; }
};

Control control;
Commands commands;
Page page;
Threshold threshold;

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

}  // namespace

extern "C" __declspec(dllexport) void __cdecl AcquireHostRoot(HostRoot** out)
{
    *out = &root;
}

extern "C" __declspec(dllexport) void __cdecl ReleaseHostRoot(HostRoot*) {}

int main()
{
    std::printf("pagebridge sample host, SDK %s\n", PAGEBRIDGE_VERSION_STRING);
    const HMODULE library = LoadLibraryW(L"pagebridge.dll");
    if (library == nullptr)
    {
        std::printf("pagebridge.dll not found (error %lu)\n", GetLastError());
        return 1;
    }
    const auto initialize = reinterpret_cast<InitializePluginFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, kInitializePluginName)));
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
    const BOOL enabled = plugin->QueryCommandState(0);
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
    plugin->ExecuteCommand(0);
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

    // Give back the host's counts on the module and the handler before the DLL goes.
    for (int i = 0; i < commands.registrations; ++i)
    {
        plugin->Release();
    }
    if (control.handler != nullptr)
    {
        control.handler->Release();
    }
    FreeLibrary(library);
    return result;
}
