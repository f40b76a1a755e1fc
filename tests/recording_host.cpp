/*
 * Plays the host for the plug-in under test: it logs the calls that reach it and answers them as
 * the current HostBehaviour says. The plug-in enters through the exported AcquireHostRoot, asks
 * the root for services by id and receives each with a count added. The services share the log and
 * behaviour of the single RecordingHost, and they collect handlers, registrations and requests for
 * the tests to inspect. Reset has to come before each new scenario, because it releases what was
 * collected, installs the behaviour and empties the log.
 */
#include "recording_host.h"

#include <algorithm>
#include <cstdio>
#include <utility>

using namespace pagebridge;

namespace testhost
{

void CallLog::Add(std::string call)
{
    std::lock_guard<std::mutex> guard(mutex);
    calls.push_back(std::move(call));
}

std::vector<std::string> CallLog::Take()
{
    std::lock_guard<std::mutex> guard(mutex);
    // Reads and empties the log under one lock, so a call added meanwhile lands either in this
    // result or in the next, never in both.
    return std::exchange(calls, {});
}

std::string IdName(const GUID& id)
{
    const InterfaceId key(id);
    static const std::pair<GUID, const char*> kNames[] = {
        {PluginControlServiceId, "PluginControlService"},
        {HostCommandServiceId, "HostCommandService"},
        {PageServiceId, "PageService"},
        {ThresholdServiceId, "ThresholdService"},
        {TextServiceId, "TextService"},
        {RequestServiceId, "RequestService"},
        {ModuleId, "ModuleId"},
        {PluginInterfaceId, "PluginInterface"},
    };
    for (const auto& [known, name] : kNames)
    {
        if (InterfaceId(known) == key)
        {
            return name;
        }
    }
    // An id that is not in the table is logged as its text, so an unexpected query still shows
    // which id was asked for.
    InterfaceId text(id);
    char narrow[InterfaceId::kTextLength];
    std::snprintf(narrow, sizeof narrow, "%ls", text.Text());
    return narrow;
}

// Gives exactly capacity - 1 characters, padded in front, and leaves the last place to the caller.
// For "abc" and a capacity of 6 it is "xxabc"; for "abcdef" and 4 it is "abc". The capacity must
// be at least 1, or the subtraction wraps around.
std::wstring BrimText(const std::wstring& text, uint32_t capacity)
{
    const size_t kept = std::min<size_t>(text.size(), capacity - 1);
    return std::wstring(capacity - 1 - kept, L'x') + text.substr(0, kept);
}

namespace
{

RecordingHost& Host()
{
    return RecordingHost::Instance();
}

// Writes a service's text the way the host promises: NUL-terminated within the capacity, or,
// when the test asks for a misbehaving host, to the brim without a terminator.
HRESULT CopyText(const std::wstring& text, wchar_t* buffer, uint32_t capacity)
{
    // Turned away first, since both branches below compute capacity - 1.
    if (capacity == 0)
    {
        return E_FAIL;
    }
    if (Host().behaviour.fillBuffers)
    {
        const std::wstring brim = BrimText(text, capacity);
        std::copy(brim.begin(), brim.end(), buffer);
        // The mark takes the place of the terminator, so a reader that trusts the buffer to end in
        // NUL would run past it.
        buffer[capacity - 1] = kBrimMark;
        return S_OK;
    }
    // Text that is too long is cut without an error: "abcdef" in a buffer of 4 becomes "abc" and
    // the terminator, with S_OK.
    const size_t kept = std::min<size_t>(text.size(), capacity - 1);
    std::copy(text.begin(), text.begin() + kept, buffer);
    buffer[kept] = L'\0';
    return S_OK;
}

// Hands out a service of the host with one count added for the caller.
template <class Service, class Object>
HRESULT HandOut(bool present, Object* object, void** out)
{
    if (!present)
    {
        return E_FAIL;
    }
    // The cast to Service below matters because void* drops the type: the caller will read the
    // pointer as that interface.
    object->AddRef();
    *out = static_cast<Service*>(object);
    return S_OK;
}

}  // namespace

HRESULT RecordingControlService::AddHandler(PluginHandlerInterface* handler)
{
    Host().log.Add("AddHandler");
    if (Host().behaviour.refuseHandler)
    {
        return E_FAIL;
    }
    // Paired with the Release in ReleaseHeld; a refused handler is neither counted nor stored.
    handler->AddRef();
    handlers.push_back(handler);
    return S_OK;
}

uint32_t RecordingControlService::IsBlocked(GUID moduleId)
{
    Host().log.Add("IsBlocked(" + IdName(moduleId) + ")");
    return Host().behaviour.blocked ? 1 : 0;
}

LONG RecordingControlService::Release()
{
    Host().log.Add("Release(PluginControlService)");
    return RefCounted::Release();
}

// Common path of both registration methods. It notes whether the plug-in was live on arrival,
// counts it as the behaviour asks and stores the record for the tests.
uint32_t RecordingCommandService::Record(const char* method, uint32_t code, PluginInterface* plugin,
                                         uint32_t* cookie)
{
    Host().log.Add(std::string(method) + "(" + std::to_string(code) + ")");
    Registration registration{method, code, plugin, cookie, IsLive(plugin), 0, false};
    // A careful host calls through nothing that is not live.
    const PluginCounting counting = Host().behaviour.counting;
    // For kFirstRegistration the empty list marks the first call, so the record may be appended
    // only after this test.
    const bool counts = counting == PluginCounting::kEachRegistration ||
                        counting == PluginCounting::kCountAndRelease ||
                        (counting == PluginCounting::kFirstRegistration && registrations.empty());
    if (counts && registration.liveOnArrival)
    {
        registration.countSeen = plugin->AddRef();
        // Marks the counts that ReleaseHeld must give back; one that is released at once is not
        // among them.
        registration.held = counting != PluginCounting::kCountAndRelease;
        if (!registration.held)
        {
            plugin->Release();
        }
    }
    registrations.push_back(registration);
    // The size is 1 only straight after the first record was appended. Clearing live makes IsLive
    // fail for the service from then on.
    if (Host().behaviour.commandDiesInFirstRegistration && registrations.size() == 1)
    {
        live = 0;
    }
    return 0;
}

// Sets the count to the host's own one instead of releasing: a library that leaves a dead service
// alone also leaves its counts there, for example two from two lookups on top of the first.
void RecordingCommandService::Revive()
{
    live = 1;
    refCount = 1;
}

uint32_t RecordingCommandService::RegisterPlugin(uint32_t code, PluginInterface* plugin, uint32_t* cookie)
{
    return Record("RegisterPlugin", code, plugin, cookie);
}

uint32_t RecordingCommandService::RegisterPluginEx(uint32_t code, PluginInterface* plugin, uint32_t* cookie)
{
    return Record("RegisterPluginEx", code, plugin, cookie);
}

uint32_t RecordingCommandService::IsActive()
{
    Host().log.Add("IsActive");
    return Host().behaviour.active;
}

HRESULT RecordingCommandService::GetCurrentContext(uint32_t* context)
{
    Host().log.Add("GetCurrentContext");
    *context = Host().behaviour.currentContext;
    return S_OK;
}

LONG RecordingCommandService::Release()
{
    Host().log.Add("Release(HostCommandService)");
    return RefCounted::Release();
}

HRESULT RecordingPageService::GetItemName(wchar_t* buffer, uint32_t capacity)
{
    Host().log.Add("GetItemName(" + std::to_string(capacity) + ")");
    return CopyText(Host().behaviour.itemName, buffer, capacity);
}

HRESULT RecordingPageService::GetFullAddress(wchar_t* buffer, uint32_t capacity)
{
    Host().log.Add("GetFullAddress(" + std::to_string(capacity) + ")");
    return CopyText(Host().behaviour.fullAddress, buffer, capacity);
}

HRESULT RecordingPageService::GetAddress(wchar_t* buffer, uint32_t capacity)
{
    Host().log.Add("GetAddress(" + std::to_string(capacity) + ")");
    return CopyText(Host().behaviour.address, buffer, capacity);
}

uint32_t RecordingPageService::GetMode()
{
    Host().log.Add("GetMode");
    return Host().behaviour.mode;
}

int64_t RecordingThresholdService::GetValue()
{
    Host().log.Add("GetValue");
    return Host().behaviour.threshold;
}

HRESULT RecordingTextService::GetText(const wchar_t* key, wchar_t* buffer, uint32_t capacity)
{
    char narrow[256];
    std::snprintf(narrow, sizeof narrow, "GetText(%ls, %u)", key, capacity);
    Host().log.Add(narrow);
    return CopyText(Host().behaviour.requestTemplate, buffer, capacity);
}

HRESULT RecordingRequestService::SubmitRequest(const wchar_t* text)
{
    Host().log.Add("SubmitRequest");
    requests.push_back(text);
    return S_OK;
}

HRESULT RecordingRoot::QueryService(GUID id, void** out)
{
    RecordingHost& host = Host();
    host.log.Add("QueryService(" + IdName(id) + ")");
    const InterfaceId key(id);
    if (key == InterfaceId(PluginControlServiceId))
    {
        return HandOut<PluginControlService>(host.behaviour.controlPresent, host.control, out);
    }
    if (key == InterfaceId(HostCommandServiceId))
    {
        return HandOut<HostCommandService>(host.behaviour.commandPresent, host.command, out);
    }
    if (key == InterfaceId(TextServiceId))
    {
        return HandOut<TextService>(host.behaviour.textPresent, host.text, out);
    }
    if (key == InterfaceId(RequestServiceId))
    {
        return HandOut<RequestService>(host.behaviour.requestPresent, host.request, out);
    }
    return E_FAIL;
}

// The context is only logged; the service handed out does not depend on it. Page and threshold
// services are found here and not through QueryService.
HRESULT RecordingRoot::QueryContextService(GUID id, void** out, uint32_t context)
{
    RecordingHost& host = Host();
    host.log.Add("QueryContextService(" + IdName(id) + ", " + std::to_string(context) + ")");
    const InterfaceId key(id);
    if (key == InterfaceId(PageServiceId))
    {
        return HandOut<PageService>(host.behaviour.pagePresent, host.page, out);
    }
    if (key == InterfaceId(ThresholdServiceId))
    {
        return HandOut<ThresholdService>(host.behaviour.thresholdPresent, host.threshold, out);
    }
    return E_FAIL;
}

RecordingHost& RecordingHost::Instance()
{
    static RecordingHost host;
    return host;
}

RecordingHost::RecordingHost()
{
    // The services are the host's own: it keeps each alive with a first count.
    control = new RecordingControlService;
    command = new RecordingCommandService;
    page = new RecordingPageService;
    threshold = new RecordingThresholdService;
    text = new RecordingTextService;
    request = new RecordingRequestService;
    for (RefCounted* service :
         std::initializer_list<RefCounted*>{control, command, page, threshold, text, request})
    {
        service->AddRef();
    }
}

void RecordingHost::ReleaseHeld()
{
    for (PluginHandlerInterface* handler : control->handlers)
    {
        handler->Release();
    }
    control->handlers.clear();
    for (const Registration& registration : command->registrations)
    {
        // Only records with a count behind them are called through. The others may point to a
        // plug-in that has since been destroyed.
        if (registration.held)
        {
            registration.plugin->Release();
        }
    }
    // Emptied so that the next Reset does not release the same counts a second time.
    command->registrations.clear();
    request->requests.clear();
}

void RecordingHost::Reset(const HostBehaviour& newBehaviour)
{
    // Comes first, while the records of the previous run still exist; the log is emptied last, so
    // calls made during the clean-up do not show in the next test.
    ReleaseHeld();
    if (!IsLive(command))
    {
        command->Revive();
    }
    behaviour = newBehaviour;
    root.SetLive(!behaviour.rootNotLive);
    log.Take();
}

}  // namespace testhost

using testhost::RecordingHost;

extern "C" __declspec(dllexport) void __cdecl AcquireHostRoot(HostRoot** root)
{
    RecordingHost& host = RecordingHost::Instance();
    host.log.Add("AcquireHostRoot");
    // With rootNull the out pointer is not written, so the caller keeps whatever it held before
    // the call.
    if (!host.behaviour.rootNull)
    {
        *root = &host.root;
    }
}

extern "C" __declspec(dllexport) void __cdecl ReleaseHostRoot(HostRoot* root)
{
    RecordingHost& host = RecordingHost::Instance();
    // A pointer other than the host's root gets a different entry, so a test comparing the calls
    // fails on it.
    host.log.Add(root == &host.root ? "ReleaseHostRoot" : "ReleaseHostRoot(foreign)");
}
