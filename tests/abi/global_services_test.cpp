// A host that keeps its services as globals, as most hosts do: StaticObject services of static
// storage, each starting at count 0, and a threshold service made anew for every lookup with
// MakeObject. It initialises the plug-in, runs the command, gives back its counts and frees the
// DLL. Every count the plug-in took on a global comes and goes without destroying it, so each
// global still answers IsLive at the end, every heap of the process validates, and every heap
// service was deleted exactly once, by the plug-in's last Release.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "abi_check.h"
#include "abi_host.h"
#include "pagebridge/pagebridge.h"

using namespace pagebridge;

namespace
{

constexpr uint32_t kPageContext = 1;
constexpr uint32_t kEmptyContext = 2;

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
    HRESULT AddHandler(PluginHandlerInterface* added) override
    {
        handler = added;
        return S_OK;
    }
    uint32_t IsBlocked(GUID) override { return 0; }

    // Given back before the DLL goes: a holder of static storage would release after it.
    InterfacePtr<PluginHandlerInterface> handler;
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

    std::vector<InterfacePtr<PluginInterface>> plugins;
    uint32_t context = kPageContext;

private:
    uint32_t Register(uint32_t code, PluginInterface* plugin, uint32_t* cookie)
    {
        InterfacePtr<PluginInterface> held;
        held = plugin;
        plugins.push_back(held);
        *cookie = code;
        return 0;
    }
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

// Made for each lookup and deleted by the plug-in's Release; the tallies say how often.
volatile LONG thresholdsMade = 0;
volatile LONG thresholdsDestroyed = 0;

class Threshold : public ThresholdService
{
public:
    Threshold() { InterlockedIncrement(&thresholdsMade); }
    ~Threshold() override { InterlockedIncrement(&thresholdsDestroyed); }
    int64_t GetValue() override { return 75; }
};

StaticObject<Control> control;
StaticObject<Commands> commands;
StaticObject<Page> page;

template <class Service>
HRESULT HandOut(Service* service, void** out)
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
    HRESULT QueryContextService(GUID id, void** out, uint32_t context) override
    {
        if (context != kPageContext)
        {
            return E_FAIL;
        }
        if (InterfaceId(id) == InterfaceId(PageServiceId))
        {
            return HandOut(static_cast<PageService*>(&page), out);
        }
        if (InterfaceId(id) == InterfaceId(ThresholdServiceId))
        {
            // The holder's one count goes to the plug-in.
            InterfacePtr<Threshold> made = MakeObject<Threshold>();
            if (!made)
            {
                return E_OUTOFMEMORY;
            }
            *out = static_cast<ThresholdService*>(made.Detach());
            return S_OK;
        }
        return E_FAIL;
    }
};

// The root is not counted: the plug-in gives it back through ReleaseHostRoot.
Root root;

// Every heap of the process, msvcrt's own among them where the runtime keeps one.
bool EveryHeapValidates()
{
    HANDLE heaps[64] = {};
    const DWORD count = GetProcessHeaps(64, heaps);
    if (count == 0 || count > 64)
    {
        return false;
    }
    for (DWORD i = 0; i < count; ++i)
    {
        if (!HeapValidate(heaps[i], 0, nullptr))
        {
            std::printf("         heap %lu of %lu does not validate\n", static_cast<unsigned long>(i + 1),
                        static_cast<unsigned long>(count));
            return false;
        }
    }
    return true;
}

void GlobalServicesOutliveThePluginsCounts()
{
    const HMODULE library = LoadLibraryW(L"pagebridge.dll");
    const auto initialize = FindExport<InitializePluginFunction>(library, kInitializePluginName);
    if (!ABI_CHECK(library != nullptr) || !ABI_CHECK(initialize != nullptr))
    {
        return;
    }
    ABI_CHECK_EQ(initialize(), S_OK);
    ABI_CHECK_EQ(commands.plugins.size(), 3u);
    ABI_CHECK(control.handler);
    if (!commands.plugins.empty())
    {
        PluginInterface* const plugin = commands.plugins.front().Get();
        ABI_CHECK(plugin != nullptr);
        if (plugin != nullptr)
        {
            // Control, command, page and threshold services, each looked up and given back.
            ABI_CHECK_EQ(plugin->QueryCommandState(kOpenPageCommandId), TRUE);
            ABI_CHECK_EQ(plugin->IsCommandAvailable(kOpenPageCommandId), TRUE);
            // The command in a context without a page looks the page up, finds none and stops,
            // where it would otherwise start the system's browser.
            commands.context = kEmptyContext;
            plugin->ExecuteCommand(kOpenPageCommandId);
            commands.context = kPageContext;
        }
    }
    // Every count the plug-in took on the globals is back.
    ABI_CHECK_EQ(control.Count(), 0);
    ABI_CHECK_EQ(commands.Count(), 0);
    ABI_CHECK_EQ(page.Count(), 0);

    // The host's counts on the plug-in's objects go before the DLL does.
    commands.plugins.clear();
    control.handler.Reset();
    ABI_CHECK(FreeLibrary(library));

    ABI_CHECK(IsLive(static_cast<PluginControlService*>(&control)));
    ABI_CHECK(IsLive(static_cast<HostCommandService*>(&commands)));
    ABI_CHECK(IsLive(static_cast<PageService*>(&page)));
    ABI_CHECK(thresholdsMade > 0);
    ABI_CHECK_EQ(thresholdsDestroyed, thresholdsMade);
    ABI_CHECK(EveryHeapValidates());
    ABI_CHECK(HeapValidate(GetProcessHeap(), 0, nullptr));
}

// A StaticObject counts as any object does, only never destroys itself; MakeObject's holder owns
// the first count, and the last Release deletes.
void TheHelpersCountAsTheModelSays()
{
    StaticObject<Page> local;
    ABI_CHECK_EQ(local.AddRef(), 1);
    ABI_CHECK_EQ(local.Release(), 0);
    ABI_CHECK(IsLive(static_cast<PageService*>(&local)));
    // Through the slots another module calls: Release at 0 leaves the object alone.
    abihost::CountSlots* const slots = abihost::CountOf(static_cast<PageService*>(&local));
    ABI_CHECK_EQ(slots->AddRef(), 1);
    ABI_CHECK_EQ(slots->Release(), 0);
    ABI_CHECK(IsLive(static_cast<PageService*>(&local)));

    const LONG destroyedBefore = thresholdsDestroyed;
    {
        InterfacePtr<Threshold> made = MakeObject<Threshold>();
        ABI_CHECK(made);
        ABI_CHECK_EQ(abihost::FieldsOf(static_cast<ThresholdService*>(made.Get()))->refCount, 1);
        InterfacePtr<Threshold> second = made;
        ABI_CHECK_EQ(abihost::FieldsOf(static_cast<ThresholdService*>(made.Get()))->refCount, 2);
        second.Reset();
        ABI_CHECK_EQ(thresholdsDestroyed, destroyedBefore);
    }
    ABI_CHECK_EQ(thresholdsDestroyed, destroyedBefore + 1);
    ABI_CHECK(EveryHeapValidates());
}

const abitest::Case kCases[] = {
    {"TheHelpersCountAsTheModelSays", abihost::Guarded<TheHelpersCountAsTheModelSays>},
    {"GlobalServicesOutliveThePluginsCounts", abihost::Guarded<GlobalServicesOutliveThePluginsCounts>},
};

}  // namespace

extern "C" __declspec(dllexport) void __cdecl AcquireHostRoot(HostRoot** out)
{
    *out = &root;
}

extern "C" __declspec(dllexport) void __cdecl ReleaseHostRoot(HostRoot*) {}

int main()
{
    return abitest::RunCases(kCases, 30000);
}
