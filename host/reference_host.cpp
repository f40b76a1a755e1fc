// The reference host: a console program that loads pagebridge.dll from its own folder, plays the
// host of the plug-in and prints every request the plug-in makes and what the host answered.
//
//   reference_host [--blocked] [--refuse-handler] [--no-command-service]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pagebridge/pagebridge.h"

using namespace pagebridge;

namespace
{

struct Options
{
    bool blocked = false;
    bool refuseHandler = false;
    bool noCommandService = false;
};

Options options;

std::string Text(const GUID& id)
{
    InterfaceId text(id);
    char narrow[InterfaceId::kTextLength];
    std::snprintf(narrow, sizeof narrow, "%ls", text.Text());
    return narrow;
}

std::string ServiceName(const GUID& id)
{
    const InterfaceId key(id);
    if (key == InterfaceId(PluginControlServiceId))
    {
        return "PluginControlService";
    }
    if (key == InterfaceId(HostCommandServiceId))
    {
        return "HostCommandService";
    }
    return Text(id);
}

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...)
{
    std::printf("  plug-in -> ");
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::printf("\n");
    std::fflush(stdout);
}

// The host's services keep one count of the host's own, so the plug-in's counts come and go
// around it. Release is overridden only to show the plug-in giving its count back.
class PluginControl : public PluginControlService
{
public:
    HRESULT AddHandler(PluginHandlerInterface* handler) override
    {
        if (options.refuseHandler)
        {
            Say("PluginControlService.AddHandler(%p): refused (--refuse-handler)",
                static_cast<void*>(handler));
            return E_FAIL;
        }
        handler->AddRef();
        handlers.push_back(handler);
        Say("PluginControlService.AddHandler(%p): accepted; the host keeps a count on it",
            static_cast<void*>(handler));
        return S_OK;
    }

    uint32_t IsBlocked(GUID moduleId) override
    {
        const uint32_t blocked = options.blocked ? 1 : 0;
        Say("PluginControlService.IsBlocked(%s): %u (%s)", Text(moduleId).c_str(), blocked,
            blocked ? "blocked, --blocked" : "not blocked");
        return blocked;
    }

    LONG Release() override
    {
        const LONG count = RefCounted::Release();
        Say("PluginControlService.Release(): count now %ld", count);
        return count;
    }

    void ReleaseHandlers()
    {
        for (PluginHandlerInterface* handler : handlers)
        {
            handler->Release();
        }
        handlers.clear();
    }

private:
    std::vector<PluginHandlerInterface*> handlers;
};

class HostCommands : public HostCommandService
{
public:
    uint32_t GetHostVersion() override { return 1; }

    uint32_t RegisterPlugin(uint32_t code, PluginInterface* plugin, uint32_t* cookie) override
    {
        return Register("RegisterPlugin", code, plugin, cookie);
    }

    uint32_t UnregisterPlugin(uint32_t) override { return 0; }

    uint32_t RegisterPluginEx(uint32_t code, PluginInterface* plugin, uint32_t* cookie) override
    {
        return Register("RegisterPluginEx", code, plugin, cookie);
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

    LONG Release() override
    {
        const LONG count = RefCounted::Release();
        Say("HostCommandService.Release(): count now %ld", count);
        return count;
    }

    PluginInterface* Plugin() const { return plugins.empty() ? nullptr : plugins.front(); }

    void ReleasePlugins()
    {
        for (PluginInterface* plugin : plugins)
        {
            plugin->Release();
        }
        plugins.clear();
    }

private:
    uint32_t Register(const char* method, uint32_t code, PluginInterface* plugin, uint32_t* cookie)
    {
        // The host keeps a count per registration and fills the cookie it was given.
        plugin->AddRef();
        plugins.push_back(plugin);
        *cookie = 0x100 + static_cast<uint32_t>(plugins.size());
        Say("HostCommandService.%s(code %u, plugin %p, cookie at %p): registered, cookie set to 0x%x", method,
            code, static_cast<void*>(plugin), static_cast<void*>(cookie), *cookie);
        return 0;
    }

    std::vector<PluginInterface*> plugins;
    uint32_t context = 0;
};

class Root : public HostRoot
{
public:
    HRESULT QueryService(GUID id, void** out) override
    {
        const InterfaceId key(id);
        if (key == InterfaceId(PluginControlServiceId))
        {
            control->AddRef();
            *out = static_cast<PluginControlService*>(control);
        }
        else if (key == InterfaceId(HostCommandServiceId) && !options.noCommandService)
        {
            command->AddRef();
            *out = static_cast<HostCommandService*>(command);
        }
        else
        {
            Say("root.QueryService(%s): not offered", ServiceName(id).c_str());
            return E_FAIL;
        }
        Say("root.QueryService(%s): handed out with a count added", ServiceName(id).c_str());
        return S_OK;
    }

    HRESULT QueryContextService(GUID id, void**, uint32_t context) override
    {
        Say("root.QueryContextService(%s, context %u): not offered", ServiceName(id).c_str(), context);
        return E_FAIL;
    }

    PluginControl* control = nullptr;
    HostCommands* command = nullptr;
};

Root root;

bool ParseOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--blocked") == 0)
        {
            options.blocked = true;
        }
        else if (std::strcmp(argv[i], "--refuse-handler") == 0)
        {
            options.refuseHandler = true;
        }
        else if (std::strcmp(argv[i], "--no-command-service") == 0)
        {
            options.noCommandService = true;
        }
        else
        {
            std::fprintf(stderr,
                         "usage: reference_host [--blocked] [--refuse-handler] [--no-command-service]\n");
            return false;
        }
    }
    return true;
}

std::wstring PluginPath()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + L"pagebridge.dll";
}

void ShowModule(PluginInterface* plugin)
{
    std::printf("\nThe module, read back through its PluginInterface (%p):\n", static_cast<void*>(plugin));
    std::printf("  GetModuleId        %s\n", Text(plugin->GetModuleId()).c_str());
    std::printf("  GetModuleCode      %u\n", plugin->GetModuleCode(0));
    std::printf("  GetModuleInstance  %p\n", static_cast<void*>(plugin->GetModuleInstance(0)));
    std::printf("  GetModuleText1     %ls\n", plugin->GetModuleText1(0));
    std::printf("  GetModuleText2     %ls\n", plugin->GetModuleText2(0));
    std::printf("  GetModuleValue1    %d\n", plugin->GetModuleValue1(0));
    std::printf("  GetModuleValue2    %d\n", plugin->GetModuleValue2(0));
    void* queried = nullptr;
    const HRESULT found = plugin->QueryInterface(PluginInterfaceId, &queried);
    std::printf("  QueryInterface(PluginInterfaceId)  0x%08lx, %s\n", static_cast<unsigned long>(found),
                queried == plugin ? "the same interface" : "another pointer");
    if (found == S_OK)
    {
        plugin->Release();
    }
    void* other = nullptr;
    std::printf("  QueryInterface(ModuleId)           0x%08lx (not an interface of the module)\n",
                static_cast<unsigned long>(plugin->QueryInterface(ModuleId, &other)));
}

}  // namespace

extern "C" __declspec(dllexport) void __cdecl AcquireHostRoot(HostRoot** out)
{
    *out = &root;
    Say("AcquireHostRoot: root handed out");
}

extern "C" __declspec(dllexport) void __cdecl ReleaseHostRoot(HostRoot* given)
{
    Say("ReleaseHostRoot(%s)", given == &root ? "root" : "an unknown pointer");
}

int main(int argc, char** argv)
{
    if (!ParseOptions(argc, argv))
    {
        return 2;
    }
    root.control = new PluginControl;
    root.control->AddRef();
    root.command = new HostCommands;
    root.command->AddRef();

    const std::wstring path = PluginPath();
    std::printf("pagebridge reference host\nLoading %ls\n", path.c_str());
    const HMODULE library = LoadLibraryW(path.c_str());
    if (library == nullptr)
    {
        std::printf("LoadLibrary failed: error %lu\n", GetLastError());
        return 1;
    }
    const auto initialize = reinterpret_cast<InitializePluginFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, kInitializePluginName)));
    if (initialize == nullptr)
    {
        std::printf("pagebridge.dll does not export %s\n", kInitializePluginName);
        return 1;
    }
    std::printf("Module handle %p\n\nCalling InitializePlugin:\n", static_cast<void*>(library));
    std::fflush(stdout);
    const HRESULT result = initialize();
    std::printf("InitializePlugin returned 0x%08lx (%s)\n", static_cast<unsigned long>(result),
                result == S_OK ? "S_OK" : "E_FAIL");

    if (PluginInterface* plugin = root.command->Plugin())
    {
        ShowModule(plugin);
    }
    else
    {
        std::printf("\nNo module was registered with the host.\n");
    }

    std::printf("\nGiving back what the host holds:\n");
    root.command->ReleasePlugins();
    root.control->ReleaseHandlers();
    std::printf("Done.\n");
    return result == S_OK ? 0 : 1;
}
