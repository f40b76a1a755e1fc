#include "recording_host.h"

#include <cstdio>
#include <utility>

using namespace pagebridge;

namespace testhost
{

void CallLog::Add(std::string call)
{
    std::lock_guard<std::mutex> guard(mutex);
    calls.push_back(std::move(call));
}

std::vector<std::string> CallLog::Take()
{
    std::lock_guard<std::mutex> guard(mutex);
    return std::exchange(calls, {});
}

std::string IdName(const GUID& id)
{
    const InterfaceId key(id);
    static const std::pair<GUID, const char*> kNames[] = {
        {PluginControlServiceId, "PluginControlService"},
        {HostCommandServiceId, "HostCommandService"},
        {PageServiceId, "PageService"},
        {ThresholdServiceId, "ThresholdService"},
        {TextServiceId, "TextService"},
        {RequestServiceId, "RequestService"},
        {ModuleId, "ModuleId"},
        {PluginInterfaceId, "PluginInterface"},
    };
    for (const auto& [known, name] : kNames)
    {
        if (InterfaceId(known) == key)
        {
            return name;
        }
    }
    InterfaceId text(id);
    char narrow[InterfaceId::kTextLength];
    std::snprintf(narrow, sizeof narrow, "%ls", text.Text());
    return narrow;
}

HRESULT RecordingControlService::AddHandler(PluginHandlerInterface* handler)
{
    RecordingHost& host = RecordingHost::Instance();
    host.log.Add("AddHandler");
    if (host.behaviour.refuseHandler)
    {
        return E_FAIL;
    }
    handler->AddRef();
    handlers.push_back(handler);
    return S_OK;
}

uint32_t RecordingControlService::IsBlocked(GUID moduleId)
{
    RecordingHost& host = RecordingHost::Instance();
    host.log.Add("IsBlocked(" + IdName(moduleId) + ")");
    return host.behaviour.blocked ? 1 : 0;
}

LONG RecordingControlService::Release()
{
    RecordingHost::Instance().log.Add("Release(PluginControlService)");
    return RefCounted::Release();
}

uint32_t RecordingCommandService::Record(const char* method, uint32_t code, PluginInterface* plugin,
                                         uint32_t* cookie)
{
    RecordingHost& host = RecordingHost::Instance();
    host.log.Add(std::string(method) + "(" + std::to_string(code) + ")");
    if (host.behaviour.countPlugin)
    {
        plugin->AddRef();
    }
    registrations.push_back({method, code, plugin, cookie});
    return 0;
}

uint32_t RecordingCommandService::RegisterPlugin(uint32_t code, PluginInterface* plugin, uint32_t* cookie)
{
    return Record("RegisterPlugin", code, plugin, cookie);
}

uint32_t RecordingCommandService::RegisterPluginEx(uint32_t code, PluginInterface* plugin, uint32_t* cookie)
{
    return Record("RegisterPluginEx", code, plugin, cookie);
}

HRESULT RecordingCommandService::GetCurrentContext(uint32_t* context)
{
    *context = 0;
    return S_OK;
}

LONG RecordingCommandService::Release()
{
    RecordingHost::Instance().log.Add("Release(HostCommandService)");
    return RefCounted::Release();
}

HRESULT RecordingRoot::QueryService(GUID id, void** out)
{
    RecordingHost& host = RecordingHost::Instance();
    host.log.Add("QueryService(" + IdName(id) + ")");
    const InterfaceId key(id);
    if (key == InterfaceId(PluginControlServiceId) && host.behaviour.controlPresent)
    {
        host.control->AddRef();
        *out = static_cast<PluginControlService*>(host.control);
        return S_OK;
    }
    if (key == InterfaceId(HostCommandServiceId) && host.behaviour.commandPresent)
    {
        host.command->AddRef();
        *out = static_cast<HostCommandService*>(host.command);
        return S_OK;
    }
    return E_FAIL;
}

HRESULT RecordingRoot::QueryContextService(GUID id, void** out, uint32_t context)
{
    RecordingHost::Instance().log.Add("QueryContextService(" + IdName(id) + ", " + std::to_string(context) +
                                      ")");
    (void)out;
    return E_FAIL;
}

RecordingHost& RecordingHost::Instance()
{
    static RecordingHost host;
    return host;
}

RecordingHost::RecordingHost()
{
    Reset();
}

void RecordingHost::ReleaseHeld()
{
    // The services are the host's own: it keeps them alive with its first count.
    if (control != nullptr)
    {
        for (PluginHandlerInterface* handler : control->handlers)
        {
            handler->Release();
        }
        control->handlers.clear();
    }
    if (command != nullptr)
    {
        if (behaviour.countPlugin)
        {
            for (const Registration& registration : command->registrations)
            {
                registration.plugin->Release();
            }
        }
        command->registrations.clear();
    }
}

void RecordingHost::Reset(const HostBehaviour& newBehaviour)
{
    ReleaseHeld();
    behaviour = newBehaviour;
    if (control == nullptr)
    {
        control = new RecordingControlService;
        control->AddRef();
        command = new RecordingCommandService;
        command->AddRef();
    }
    root.SetLive(!behaviour.rootNotLive);
    log.Take();
}

}  // namespace testhost

using testhost::RecordingHost;

extern "C" __declspec(dllexport) void __cdecl AcquireHostRoot(HostRoot** root)
{
    RecordingHost& host = RecordingHost::Instance();
    host.log.Add("AcquireHostRoot");
    if (!host.behaviour.rootNull)
    {
        *root = &host.root;
    }
}

extern "C" __declspec(dllexport) void __cdecl ReleaseHostRoot(HostRoot* root)
{
    RecordingHost& host = RecordingHost::Instance();
    host.log.Add(root == &host.root ? "ReleaseHostRoot" : "ReleaseHostRoot(foreign)");
}
