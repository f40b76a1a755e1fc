/*
 * Answers from the host's behaviour whether a module is blocked and whether a handler is accepted,
 * and reports each call once the answer is settled.
 */
#include "scripted_control_service.h"

#include "scripted_host.h"

using namespace pagebridge;

namespace scripted
{

HRESULT ScriptedControlService::AddHandler(PluginHandlerInterface* handler)
{
    const bool accepted = !host.behaviour.refuseHandler;
    if (accepted)
    {
        // The count is taken only for a handler that is kept, which pairs it with the one Release
        // in ReleaseHandlers; a refused handler's count stays unchanged.
        handler->AddRef();
        handlers.push_back(handler);
    }
    host.Sink().OnAddHandler(handler, accepted);
    return accepted ? S_OK : E_FAIL;
}

uint32_t ScriptedControlService::IsBlocked(GUID moduleId)
{
    const uint32_t blocked = host.behaviour.blocked ? 1 : 0;
    host.Sink().OnIsBlocked(moduleId, blocked);
    return blocked;
}

LONG ScriptedControlService::Release()
{
    const LONG count = InterlockedDecrement(&refCount);
    host.Sink().OnRelease("PluginControlService", count);
    return count;
}

void ScriptedControlService::ReleaseHandlers()
{
    for (PluginHandlerInterface* handler : handlers)
    {
        handler->Release();
    }
    handlers.clear();
}

}  // namespace scripted
