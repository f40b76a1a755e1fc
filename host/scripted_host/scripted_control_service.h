// The scripted host's PluginControlService: reports the module blocked or not, and keeps or refuses
// the plug-in's handler, as the host's behaviour says. A member of the host; see Release.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "pagebridge/pagebridge.h"

namespace scripted
{

class ScriptedHost;

class ScriptedControlService : public pagebridge::PluginControlService
{
public:
    explicit ScriptedControlService(ScriptedHost& host) : host(host) {}

    HRESULT AddHandler(pagebridge::PluginHandlerInterface* handler) override;
    uint32_t IsBlocked(GUID moduleId) override;
    // Counting never destroys the service, which lives as long as its host (as a StaticObject
    // does, whose own Release would hide this one), and each Release is reported.
    LONG Release() override;
    LONG Count() const { return refCount; }

    // Gives back the count kept on each handler and forgets them.
    void ReleaseHandlers();

    std::vector<pagebridge::PluginHandlerInterface*> handlers;  // each holds one count

private:
    ScriptedHost& host;
};

}  // namespace scripted
