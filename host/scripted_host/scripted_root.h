// The scripted host's root object: hands out the host's services that its behaviour offers, each
// with one count added. It is not counted; it lives as long as its host.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pagebridge/pagebridge.h"

namespace scripted
{

class ScriptedHost;

class ScriptedRoot : public pagebridge::HostRoot
{
public:
    explicit ScriptedRoot(ScriptedHost& host) : host(host) {}

    HRESULT QueryService(GUID id, void** out) override;
    HRESULT QueryContextService(GUID id, void** out, uint32_t context) override;

    // A root that is not live is one the plug-in must not call.
    void SetLive(bool isLive) { live = isLive ? 1 : 0; }

private:
    ScriptedHost& host;
};

}  // namespace scripted
