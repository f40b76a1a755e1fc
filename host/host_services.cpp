/*
 * Answers the plug-in's service queries and calls from the shared options and a few fixed values,
 * and reports them through Say. The plug-in starts at Root, which compares the identifier it is
 * given and hands out one of its own member objects with a count added. Calls on a service read
 * the options at that moment, so the options should be set before the plug-in runs. Handlers and
 * plug-ins passed in are counted and stored until ReleaseHandlers and ReleasePlugins give the
 * counts back.
 */
#include "host_services.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "print_line.h"

using namespace pagebridge;

namespace refhost
{

Options options;

void Say(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    refhost::PrintLine("  plug-in -> ", format, arguments);
    va_end(arguments);
}

std::string IdText(const GUID& id)
{
    InterfaceId text(id);
    char narrow[InterfaceId::kTextLength];
    std::snprintf(narrow, sizeof narrow, "%ls", text.Text());
    return narrow;
}

namespace
{

// Gives a name for the dialogue only; the queries themselves compare identifiers. An identifier
// outside the table still gets a printable text, so callers can pass the result to %s without a
// null check.
const char* ServiceName(const GUID& id)
{
    static const std::pair<GUID, const char*> kNames[] = {
        {PluginControlServiceId, "PluginControlService"},
        {HostCommandServiceId, "HostCommandService"},
        {PageServiceId, "PageService"},
        {ThresholdServiceId, "ThresholdService"},
        {TextServiceId, "TextService"},
        {RequestServiceId, "RequestService"},
    };
    for (const auto& [known, name] : kNames)
    {
        if (InterfaceId(known) == InterfaceId(id))
        {
            return name;
        }
    }
    return "an unknown service";
}

HRESULT CopyText(const char* method, const std::wstring& text, wchar_t* buffer, uint32_t capacity)
{
    // Zero has to be turned away first: capacity - 1 would wrap to the largest uint32_t and the
    // copy would no longer be bounded by the buffer.
    if (capacity == 0)
    {
        return E_FAIL;
    }
    // capacity counts characters and includes the terminator. With "index.html" and a capacity of
    // 8, kept is min(10, 7) = 7, so the buffer gets "index.h" and the terminator, and the result
    // is still S_OK.
    const size_t kept = std::min<size_t>(text.size(), capacity - 1);
    std::copy(text.begin(), text.begin() + kept, buffer);
    buffer[kept] = L'\0';
    Say("PageService.%s(buffer of %u): \"%ls\"", method, capacity, buffer);
    return S_OK;
}

template <class Service, class Object>
HRESULT HandOut(Object* object, void** out, const char* name, uint32_t context, bool withContext)
{
    // The count is added before the pointer leaves, and the plug-in has to give it back. The cast
    // to Service in the next step matters because a void pointer loses its type: it must hold the
    // address of the interface the caller will read it as.
    object->AddRef();
    *out = static_cast<Service*>(object);
    if (withContext)
    {
        Say("root.QueryContextService(%s, context %u): handed out", name, context);
    }
    else
    {
        Say("root.QueryService(%s): handed out", name);
    }
    return S_OK;
}

// Gives back the count the host keeps on each object, and forgets them.
template <class Object>
void ReleaseAll(std::vector<Object*>& objects)
{
    for (Object* object : objects)
    {
        object->Release();
    }
    // Emptying the list makes a second call release nothing. The pointers may not be used after
    // their Release, which could have been the last.
    objects.clear();
}

}  // namespace

HRESULT PluginControl::AddHandler(PluginHandlerInterface* handler)
{
    if (options.refuseHandler)
    {
        Say("PluginControlService.AddHandler(%p): refused (--refuse-handler)", static_cast<void*>(handler));
        return E_FAIL;
    }
    // Taken before storing, so the handler stays alive in the list after the plug-in drops its own
    // count. The refusal above returns without touching the count.
    handler->AddRef();
    handlers.push_back(handler);
    Say("PluginControlService.AddHandler(%p): accepted; the host keeps a count on it",
        static_cast<void*>(handler));
    return S_OK;
}

uint32_t PluginControl::IsBlocked(GUID moduleId)
{
    const uint32_t blocked = options.blocked ? 1 : 0;
    Say("PluginControlService.IsBlocked(%s): %u (%s)", IdText(moduleId).c_str(), blocked,
        blocked ? "blocked, --blocked" : "not blocked");
    return blocked;
}

LONG PluginControl::Release()
{
    const LONG count = RefCounted::Release();
    Say("PluginControlService.Release(): count now %ld", count);
    return count;
}

void PluginControl::ReleaseHandlers()
{
    ReleaseAll(handlers);
}

uint32_t HostCommands::RegisterPlugin(uint32_t code, PluginInterface* plugin, uint32_t* cookie)
{
    return Register("RegisterPlugin", code, plugin, cookie);
}

uint32_t HostCommands::RegisterPluginEx(uint32_t code, PluginInterface* plugin, uint32_t* cookie)
{
    return Register("RegisterPluginEx", code, plugin, cookie);
}

uint32_t HostCommands::Register(const char* method, uint32_t code, PluginInterface* plugin, uint32_t* cookie)
{
    // The host keeps a count per registration and fills the cookie it was given.
    plugin->AddRef();
    // Stored before the cookie is worked out, so the size already includes this plug-in: the first
    // registration gets 0x101, the second 0x102. The same plug-in registered twice is stored and
    // counted twice.
    plugins.push_back(plugin);
    *cookie = 0x100 + static_cast<uint32_t>(plugins.size());
    Say("HostCommandService.%s(code %u, plugin %p, cookie at %p): registered, cookie set to 0x%x", method,
        code, static_cast<void*>(plugin), static_cast<void*>(cookie), *cookie);
    return 0;
}

uint32_t HostCommands::IsActive()
{
    Say("HostCommandService.IsActive(): 1");
    return 1;
}

HRESULT HostCommands::SetCurrentContext(uint32_t value)
{
    // Prints nothing itself; the value shows up in the next GetCurrentContext.
    context = value;
    return S_OK;
}

HRESULT HostCommands::GetCurrentContext(uint32_t* value)
{
    *value = context;
    Say("HostCommandService.GetCurrentContext(): %u", context);
    return S_OK;
}

LONG HostCommands::Release()
{
    const LONG count = RefCounted::Release();
    Say("HostCommandService.Release(): count now %ld", count);
    return count;
}

void HostCommands::ReleasePlugins()
{
    ReleaseAll(plugins);
}

HRESULT Page::GetItemName(wchar_t* buffer, uint32_t capacity)
{
    return CopyText("GetItemName", options.itemName, buffer, capacity);
}

HRESULT Page::GetFullAddress(wchar_t* buffer, uint32_t capacity)
{
    return CopyText("GetFullAddress", options.fullAddress, buffer, capacity);
}

HRESULT Page::GetAddress(wchar_t* buffer, uint32_t capacity)
{
    return CopyText("GetAddress", options.address, buffer, capacity);
}

uint32_t Page::GetMode()
{
    Say("PageService.GetMode(): %u", options.mode);
    return options.mode;
}

int64_t Threshold::GetValue()
{
    Say("ThresholdService.GetValue(): %lld", static_cast<long long>(options.threshold));
    return options.threshold;
}

HRESULT Texts::GetText(const wchar_t* key, wchar_t* buffer, uint32_t capacity)
{
    // The key is only printed and does not choose the text.
    static const wchar_t kTemplate[] = L"Please make this page available offline.";
    const size_t kept = std::min<size_t>(std::size(kTemplate) - 1, capacity - 1);
    std::copy(kTemplate, kTemplate + kept, buffer);
    buffer[kept] = L'\0';
    Say("TextService.GetText(\"%ls\", buffer of %u): \"%ls\"", key, capacity, buffer);
    return S_OK;
}

HRESULT Requests::SubmitRequest(const wchar_t* text)
{
    Say("RequestService.SubmitRequest: the host takes this request text:");
    std::printf("---\n%ls---\n", text);
    std::fflush(stdout);
    return S_OK;
}

HRESULT Root::QueryService(GUID id, void** out)
{
    const InterfaceId key(id);
    const char* const name = ServiceName(id);
    if (key == InterfaceId(PluginControlServiceId))
    {
        return HandOut<PluginControlService>(&control, out, name, 0, false);
    }
    // With noCommandService set, a matching identifier falls through to the refusal at the end,
    // which still prints the service's name.
    if (key == InterfaceId(HostCommandServiceId) && !options.noCommandService)
    {
        return HandOut<HostCommandService>(&commands, out, name, 0, false);
    }
    if (key == InterfaceId(TextServiceId))
    {
        return HandOut<TextService>(&texts, out, name, 0, false);
    }
    if (key == InterfaceId(RequestServiceId))
    {
        return HandOut<RequestService>(&requests, out, name, 0, false);
    }
    // PageServiceId and ThresholdServiceId end here too, as they are answered only by
    // QueryContextService. out is left as the caller had it.
    Say("root.QueryService(%s): not offered", name);
    return E_FAIL;
}

HRESULT Root::QueryContextService(GUID id, void** out, uint32_t context)
{
    const InterfaceId key(id);
    const char* const name = ServiceName(id);
    if (key == InterfaceId(PageServiceId))
    {
        return HandOut<PageService>(&page, out, name, context, true);
    }
    if (key == InterfaceId(ThresholdServiceId) && options.thresholdPresent)
    {
        return HandOut<ThresholdService>(&threshold, out, name, context, true);
    }
    Say("root.QueryContextService(%s, context %u): not offered", name, context);
    return E_FAIL;
}

}  // namespace refhost
