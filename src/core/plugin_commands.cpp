// The module's command: open the host's current page in the registered browser.
#include "core/plugin_module.h"

namespace pagebridge
{

BOOL PluginModule::QueryCommandState(uint32_t)
{
    return FALSE;
}

BOOL PluginModule::QueryCommandStateFor(uint32_t, uint32_t)
{
    return FALSE;
}

BOOL PluginModule::IsCommandAvailable(uint32_t)
{
    return FALSE;
}

void PluginModule::ExecuteCommand(uint32_t) {}

void PluginModule::ExecuteCommandFor(uint32_t, uint32_t) {}

}  // namespace pagebridge
