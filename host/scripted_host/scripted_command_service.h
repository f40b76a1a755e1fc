// The scripted host's HostCommandService: takes the module's registrations and counts the module
// as the host's behaviour says, answers IsActive and the current context. Each registration is
// kept for the program to examine. A member of the host; see Release.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pagebridge/pagebridge.h"

namespace scripted
{

class ScriptedHost;

struct Registration
{
    std::string method;
    uint32_t code;
    pagebridge::PluginInterface* plugin;
    uint32_t* cookie;
    bool liveOnArrival;  // IsLive of the plug-in when the registration came in
    LONG countSeen;      // what the host's AddRef answered, 0 when it did not count
    bool held;           // the host keeps that count until it gives back what it holds
};

class ScriptedCommandService : public pagebridge::HostCommandService
{
public:
    explicit ScriptedCommandService(ScriptedHost& host) : host(host) {}

    uint32_t GetHostVersion() override { return 1; }
    uint32_t RegisterPlugin(uint32_t code, pagebridge::PluginInterface* plugin, uint32_t* cookie) override;
    uint32_t UnregisterPlugin(uint32_t) override { return 0; }
    uint32_t RegisterPluginEx(uint32_t code, pagebridge::PluginInterface* plugin, uint32_t* cookie) override;
    uint32_t IsActive() override;
    HRESULT SetCurrentContext(uint32_t context) override;
    HRESULT GetCurrentContext(uint32_t* context) override;
    // Counting never destroys the service, which lives as long as its host (as a StaticObject
    // does, whose own Release would hide this one), and each Release is reported.
    LONG Release() override;
    LONG Count() const { return refCount; }

    // The module of the first registration, or null.
    pagebridge::PluginInterface* FirstPlugin() const;
    // Gives back the counts kept on registered modules and forgets the registrations.
    void ReleaseRegistrations();
    // Brings a service that died back to life with the host's own count alone: holders drop the
    // counts they had on a dead object without calling it.
    void Revive(LONG ownCount);

    std::vector<Registration> registrations;

private:
    uint32_t Register(const char* method, uint32_t code, pagebridge::PluginInterface* plugin,
                      uint32_t* cookie);

    ScriptedHost& host;
};

}  // namespace scripted
