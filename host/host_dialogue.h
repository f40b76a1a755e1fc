// The reference host's side of the dialogue: prints each call the plug-in made of the scripted
// host, with the host's answer, as a line "  plug-in -> ...". Single-threaded, like the host.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "host_call_sink.h"

namespace refhost
{

class HostDialogue : public scripted::HostCallSink
{
public:
    void OnAcquireHostRoot(bool handedOut) override;
    void OnReleaseHostRoot(bool ours) override;
    void OnQueryService(const GUID& id, bool offered) override;
    void OnQueryContextService(const GUID& id, uint32_t context, bool offered) override;
    void OnAddHandler(pagebridge::PluginHandlerInterface* handler, bool accepted) override;
    void OnIsBlocked(const GUID& moduleId, uint32_t blocked) override;
    void OnRelease(const char* service, LONG count) override;
    void OnRegister(const scripted::Registration& registration, bool cookieSet) override;
    void OnIsActive(uint32_t active) override;
    void OnGetCurrentContext(uint32_t context) override;
    void OnPageText(const char* method, uint32_t capacity, HRESULT result,
                    const std::wstring& written) override;
    void OnGetMode(uint32_t mode) override;
    void OnGetValue(int64_t value) override;
    void OnGetText(const wchar_t* key, uint32_t capacity, HRESULT result,
                   const std::wstring& written) override;
    void OnSubmitRequest(const wchar_t* text) override;
};

}  // namespace refhost
