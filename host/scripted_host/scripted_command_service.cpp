/*
 * Records each registration and takes a count on the module as the behaviour asks, then reports
 * the call to the host's sink. Both registration methods run through Register, which differs only
 * in the method name it stores. Counts marked as held stay with the host until
 * ReleaseRegistrations gives them back. The answers are read from the host's behaviour at each
 * call, so a change there takes effect at once.
 */
#include "scripted_command_service.h"

#include "scripted_host.h"

using namespace pagebridge;

namespace scripted
{

uint32_t ScriptedCommandService::RegisterPlugin(uint32_t code, PluginInterface* plugin, uint32_t* cookie)
{
    return Register("RegisterPlugin", code, plugin, cookie);
}

uint32_t ScriptedCommandService::RegisterPluginEx(uint32_t code, PluginInterface* plugin, uint32_t* cookie)
{
    return Register("RegisterPluginEx", code, plugin, cookie);
}

uint32_t ScriptedCommandService::Register(const char* method, uint32_t code, PluginInterface* plugin,
                                          uint32_t* cookie)
{
    const HostBehaviour& behaviour = host.behaviour;
    Registration registration{method, code, plugin, cookie, IsLive(plugin), 0, false};
    // A careful host calls through nothing that is not live.
    const PluginCounting counting = behaviour.counting;
    // This is evaluated before the new entry is stored, so an empty list means the first
    // registration. If that one is not live, kFirstRegistration takes no count later either.
    const bool counts = counting == PluginCounting::kEachRegistration ||
                        counting == PluginCounting::kCountAndRelease ||
                        (counting == PluginCounting::kFirstRegistration && registrations.empty());
    if (counts && registration.liveOnArrival)
    {
        // countSeen keeps what AddRef returned, even when the count is given back straight away.
        registration.countSeen = plugin->AddRef();
        registration.held = counting != PluginCounting::kCountAndRelease;
        if (!registration.held)
        {
            plugin->Release();
        }
    }
    registrations.push_back(registration);
    if (behaviour.setsCookies)
    {
        *cookie = 0x100 + static_cast<uint32_t>(registrations.size());
    }
    // The entry is already stored, so a size of 1 means this is the first call. The registration
    // still completes and returns 0; only later liveness checks see the change.
    if (behaviour.commandDiesInFirstRegistration && registrations.size() == 1)
    {
        live = 0;
    }
    host.Sink().OnRegister(registration, behaviour.setsCookies);
    return 0;
}

uint32_t ScriptedCommandService::IsActive()
{
    const uint32_t active = host.behaviour.active;
    host.Sink().OnIsActive(active);
    return active;
}

HRESULT ScriptedCommandService::SetCurrentContext(uint32_t context)
{
    // The context is stored in the behaviour itself, so Reset replaces it along with the other
    // settings.
    host.behaviour.currentContext = context;
    return S_OK;
}

HRESULT ScriptedCommandService::GetCurrentContext(uint32_t* context)
{
    *context = host.behaviour.currentContext;
    host.Sink().OnGetCurrentContext(*context);
    return S_OK;
}

LONG ScriptedCommandService::Release()
{
    const LONG count = InterlockedDecrement(&refCount);
    host.Sink().OnRelease("HostCommandService", count);
    return count;
}

PluginInterface* ScriptedCommandService::FirstPlugin() const
{
    return registrations.empty() ? nullptr : registrations.front().plugin;
}

void ScriptedCommandService::ReleaseRegistrations()
{
    for (const Registration& registration : registrations)
    {
        // Entries without a held count are skipped, since releasing them would take away a count
        // the host does not own.
        if (registration.held)
        {
            registration.plugin->Release();
        }
    }
    registrations.clear();
}

void ScriptedCommandService::Revive(LONG ownCount)
{
    live = 1;
    refCount = ownCount;
}

}  // namespace scripted
