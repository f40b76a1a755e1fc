// The unit tests' sink for the scripted host: every call the plug-in makes of the host, as a short
// text ("QueryService(PageService)", "GetItemName(256)"), in order, so that a test compares the
// sequence it expects with the one it took in one assertion. A Reset of the host starts a new log.
// Thread-safe: the plug-in calls the host from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host_call_sink.h"

namespace testhost
{

class CallLog : public scripted::HostCallSink
{
public:
    // The calls since the last Take or Reset, and forgets them.
    std::vector<std::string> Take();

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
    void OnReset() override;

private:
    void Add(std::string call);

    std::mutex mutex;
    std::vector<std::string> calls;  // guarded by mutex
};

}  // namespace testhost
