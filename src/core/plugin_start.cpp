// The plug-in's start, on the host's InitializePlugin.
#include "core/plugin_start.h"

#include <windows.h>

#include <new>

#include "base/guard.h"
#include "core/host_binding.h"
#include "core/plugin_handler.h"
#include "core/plugin_module.h"
#include "pagebridge/host.h"
#include "pagebridge/ids.h"

namespace pagebridge
{
namespace
{

HRESULT Start()
{
    // The root is held for the whole run, beside the short acquisitions inside each lookup. It is
    // declared first, so that on every way out the services go back before it: the command
    // service, then the control service, then the root.
    const UniqueHostRoot root(HostBinding::AcquireRoot());
    if (!IsLive(root.get()))
    {
        return E_FAIL;
    }

    InterfacePtr<PluginControlService> controlService =
        HostBinding::GetService<PluginControlService>(PluginControlServiceId);
    if (PluginControlService* control = controlService.Get())
    {
        if (control->IsBlocked(ModuleId) != 0)
        {
            return E_FAIL;
        }
        // Our own count for the length of the call: a handler the host refuses without keeping
        // is freed here instead of being left behind.
        InterfacePtr<PluginHandler> handler;
        handler = new (std::nothrow) PluginHandler;
        if (!handler || control->AddHandler(handler.Get()) != S_OK)
        {
            return E_FAIL;
        }
    }

    InterfacePtr<HostCommandService> commandService =
        HostBinding::GetService<HostCommandService>(HostCommandServiceId);
    if (commandService.Get() != nullptr)
    {
        // The module lives by the counts the host takes through its registrations.
        if (PluginModule* module = new (std::nothrow) PluginModule)
        {
            module->Register();
        }
    }
    return S_OK;
}

}  // namespace

HRESULT StartPlugin()
{
    return Guarded(E_FAIL, Start);
}

}  // namespace pagebridge
