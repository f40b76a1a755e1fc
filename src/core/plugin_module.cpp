#include "core/plugin_module.h"

#include "core/host_binding.h"
#include "core/module_instance.h"
#include "pagebridge/host.h"
#include "pagebridge/ids.h"

namespace pagebridge
{

void PluginModule::Register()
{
    // A count of the module's own across the three registrations: a host may count the module
    // and give the count back within one of them (to check it, or through a holder of its own),
    // which would otherwise free the module before the next registration hands it over again.
    AddRef();
    InterfacePtr<HostCommandService> commandService =
        host::GetService<HostCommandService>(HostCommandServiceId);
    PluginInterface* const plugin = this;

    // Each registration is made only while the service is still live; results are not examined.
    if (HostCommandService* service = commandService.Get())
    {
        service->RegisterPlugin(kRegistrationCodes[0], plugin, &registrationCookie);
    }
    if (HostCommandService* service = commandService.Get())
    {
        service->RegisterPlugin(kRegistrationCodes[1], plugin, &registrationCookie);
    }
    if (HostCommandService* service = commandService.Get())
    {
        service->RegisterPluginEx(kRegistrationCodes[2], plugin, &registrationCookie);
    }
    commandService.Reset();
    // Our count goes back without Release, which would end a module that no host kept. Such a
    // module stays as it was made, alive at count 0 (nobody holds it, so nothing ends it); a host
    // that counts it up later ends it with its own last Release.
    InterlockedDecrement(&refCount);
}

GUID PluginModule::GetModuleId()
{
    return ModuleId;
}

uint32_t PluginModule::GetModuleCode(uint32_t)
{
    return ModuleCode;
}

HMODULE PluginModule::GetModuleInstance(uint32_t)
{
    return moduleInstance.load(std::memory_order_relaxed);
}

const wchar_t* PluginModule::GetModuleText1(uint32_t)
{
    return ModuleText1;
}

const wchar_t* PluginModule::GetModuleText2(uint32_t)
{
    return ModuleText2;
}

int32_t PluginModule::GetModuleValue1(uint32_t)
{
    return -1;
}

int32_t PluginModule::GetModuleValue2(uint32_t)
{
    return 0;
}

}  // namespace pagebridge
