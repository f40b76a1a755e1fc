/*
 * Turns host callbacks into short texts and keeps them in one vector. The handlers build their
 * text before taking the lock and hand it to Add, so entries stand in the order in which threads
 * reach the mutex. Outcomes such as offered, accepted or an HRESULT are left out of the text.
 */
#include "call_log.h"

#include <cstdio>
#include <utility>

#include "id_names.h"
#include "scripted_command_service.h"

namespace testhost
{

namespace
{

// A readable name for the ids the plug-in uses, or the id's text.
std::string IdName(const GUID& id)
{
    const char* const name = scripted::KnownIdName(id);
    return name != nullptr ? name : scripted::IdText(id);
}

}  // namespace

std::vector<std::string> CallLog::Take()
{
    std::lock_guard<std::mutex> guard(mutex);
    // Swaps in an empty vector under the lock, so a concurrent call lands either in this result or
    // in the next one, never in both.
    return std::exchange(calls, {});
}

void CallLog::Add(std::string call)
{
    // The mutex is not recursive, so a caller must not already hold it.
    std::lock_guard<std::mutex> guard(mutex);
    calls.push_back(std::move(call));
}

void CallLog::OnAcquireHostRoot(bool)
{
    Add("AcquireHostRoot");
}

void CallLog::OnReleaseHostRoot(bool ours)
{
    // The different text keeps a foreign root from matching an expected plain release.
    Add(ours ? "ReleaseHostRoot" : "ReleaseHostRoot(foreign)");
}

void CallLog::OnQueryService(const GUID& id, bool)
{
    Add("QueryService(" + IdName(id) + ")");
}

void CallLog::OnQueryContextService(const GUID& id, uint32_t context, bool)
{
    Add("QueryContextService(" + IdName(id) + ", " + std::to_string(context) + ")");
}

void CallLog::OnAddHandler(pagebridge::PluginHandlerInterface*, bool)
{
    Add("AddHandler");
}

void CallLog::OnIsBlocked(const GUID& moduleId, uint32_t)
{
    Add("IsBlocked(" + IdName(moduleId) + ")");
}

void CallLog::OnRelease(const char* service, LONG)
{
    Add(std::string("Release(") + service + ")");
}

void CallLog::OnRegister(const scripted::Registration& registration, bool)
{
    Add(registration.method + "(" + std::to_string(registration.code) + ")");
}

void CallLog::OnIsActive(uint32_t)
{
    Add("IsActive");
}

void CallLog::OnGetCurrentContext(uint32_t)
{
    Add("GetCurrentContext");
}

void CallLog::OnPageText(const char* method, uint32_t capacity, HRESULT, const std::wstring&)
{
    Add(std::string(method) + "(" + std::to_string(capacity) + ")");
}

void CallLog::OnGetMode(uint32_t)
{
    Add("GetMode");
}

void CallLog::OnGetValue(int64_t)
{
    Add("GetValue");
}

void CallLog::OnGetText(const wchar_t* key, uint32_t capacity, HRESULT, const std::wstring&)
{
    char narrow[256];
    // Text beyond 255 characters is cut off, so a very long key loses its end and the capacity.
    std::snprintf(narrow, sizeof narrow, "GetText(%ls, %u)", key, capacity);
    Add(narrow);
}

void CallLog::OnSubmitRequest(const wchar_t*)
{
    Add("SubmitRequest");
}

void CallLog::OnReset()
{
    // The discarded result empties the log; the reset itself adds no entry.
    Take();
}

}  // namespace testhost
