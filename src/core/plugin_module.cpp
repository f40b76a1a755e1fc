#include "core/plugin_module.h"

#include "core/host_binding.h"
#include "core/module_instance.h"
#include "pagebridge/host.h"
#include "pagebridge/ids.h"

namespace pagebridge
{

void PluginModule::Register()
{
    InterfacePtr<HostCommandService> commandService =
        HostBinding::GetService<HostCommandService>(HostCommandServiceId);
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
    return moduleInstance;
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
