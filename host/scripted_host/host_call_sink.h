// Where the scripted host reports each call the plug-in makes, after answering it, with what it
// answered: the unit tests record the calls as short texts, the reference host prints them as its
// dialogue. A sink is called on whichever thread the plug-in calls the host from.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "pagebridge/pagebridge.h"

namespace scripted
{

struct Registration;

class HostCallSink
{
public:
    virtual ~HostCallSink() = default;

    virtual void OnAcquireHostRoot(bool handedOut) = 0;
    // ours: the pointer given back is the root the host hands out.
    virtual void OnReleaseHostRoot(bool ours) = 0;
    virtual void OnQueryService(const GUID& id, bool offered) = 0;
    virtual void OnQueryContextService(const GUID& id, uint32_t context, bool offered) = 0;

    virtual void OnAddHandler(pagebridge::PluginHandlerInterface* handler, bool accepted) = 0;
    virtual void OnIsBlocked(const GUID& moduleId, uint32_t blocked) = 0;
    // service is "PluginControlService" or "HostCommandService", count what its Release returned.
    virtual void OnRelease(const char* service, LONG count) = 0;

    // cookieSet: the service wrote *registration.cookie.
    virtual void OnRegister(const Registration& registration, bool cookieSet) = 0;
    virtual void OnIsActive(uint32_t active) = 0;
    virtual void OnGetCurrentContext(uint32_t context) = 0;

    // method is GetItemName, GetFullAddress or GetAddress; written is what landed in the buffer.
    virtual void OnPageText(const char* method, uint32_t capacity, HRESULT result,
                            const std::wstring& written) = 0;
    virtual void OnGetMode(uint32_t mode) = 0;
    virtual void OnGetValue(int64_t value) = 0;
    virtual void OnGetText(const wchar_t* key, uint32_t capacity, HRESULT result,
                           const std::wstring& written) = 0;
    virtual void OnSubmitRequest(const wchar_t* text) = 0;

    // The host was reset to a new behaviour: what came before belongs to the last one.
    virtual void OnReset() {}
};

}  // namespace scripted
