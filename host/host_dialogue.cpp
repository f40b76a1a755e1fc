/*
 * Prints the conversation between the plug-in and the reference host, one callback per request.
 * Callers pass in the outcome already decided, and each callback only words it, so nothing here
 * changes what the host answers. Lines go through Say, which puts the same prefix before each, and
 * service ids are turned into names on the way. The code keeps no state between calls. Some events
 * stay silent on purpose: releases, and text requests that did not succeed.
 */
#include "host_dialogue.h"

#include <cstdarg>
#include <cstdio>

#include "id_names.h"
#include "print_line.h"
#include "scripted_command_service.h"

namespace refhost
{

namespace
{

// The format is checked at compile time, which matters here because narrow (%s) and wide (%ls)
// strings are mixed throughout.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintLine("  plug-in -> ", format, arguments);
    va_end(arguments);
}

// Falls back to a fixed phrase for an id without a known name, so the result can go straight to %s
// and is never null.
const char* ServiceName(const GUID& id)
{
    const char* const name = scripted::KnownIdName(id);
    return name != nullptr ? name : "an unknown service";
}

}  // namespace

void HostDialogue::OnAcquireHostRoot(bool handedOut)
{
    Say("AcquireHostRoot: %s", handedOut ? "root handed out" : "nothing handed out");
}

void HostDialogue::OnReleaseHostRoot(bool ours)
{
    Say("ReleaseHostRoot(%s)", ours ? "root" : "an unknown pointer");
}

void HostDialogue::OnQueryService(const GUID& id, bool offered)
{
    Say("root.QueryService(%s): %s", ServiceName(id), offered ? "handed out" : "not offered");
}

void HostDialogue::OnQueryContextService(const GUID& id, uint32_t context, bool offered)
{
    Say("root.QueryContextService(%s, context %u): %s", ServiceName(id), context,
        offered ? "handed out" : "not offered");
}

// The handler is only shown as an address; it is neither called nor counted here. The cast is
// there because %p expects a void pointer.
void HostDialogue::OnAddHandler(pagebridge::PluginHandlerInterface* handler, bool accepted)
{
    if (accepted)
    {
        Say("PluginControlService.AddHandler(%p): accepted; the host keeps a count on it",
            static_cast<void*>(handler));
    }
    else
    {
        Say("PluginControlService.AddHandler(%p): refused (--refuse-handler)", static_cast<void*>(handler));
    }
}

void HostDialogue::OnIsBlocked(const GUID& moduleId, uint32_t blocked)
{
    // The id's text is used within this one call, so it need not outlive the statement. Any
    // nonzero value reads as blocked.
    Say("PluginControlService.IsBlocked(%s): %u (%s)", scripted::IdText(moduleId).c_str(), blocked,
        blocked ? "blocked, --blocked" : "not blocked");
}

// The dialogue shows what the plug-in asks and what the host answers; the counts it gives back on
// the services are left out.
void HostDialogue::OnRelease(const char*, LONG) {}

// The cookie is dereferenced when cookieSet is true, so the caller may pass true only if
// registration.cookie points to a value already written. Otherwise just the address is printed,
// which may then be null.
void HostDialogue::OnRegister(const scripted::Registration& registration, bool cookieSet)
{
    const char* const method = registration.method.c_str();
    void* const plugin = static_cast<void*>(registration.plugin);
    void* const cookie = static_cast<void*>(registration.cookie);
    if (cookieSet)
    {
        Say("HostCommandService.%s(code %u, plugin %p, cookie at %p): registered, cookie set to 0x%x", method,
            registration.code, plugin, cookie, *registration.cookie);
    }
    else
    {
        Say("HostCommandService.%s(code %u, plugin %p, cookie at %p): registered", method, registration.code,
            plugin, cookie);
    }
}

void HostDialogue::OnIsActive(uint32_t active)
{
    Say("HostCommandService.IsActive(): %u", active);
}

void HostDialogue::OnGetCurrentContext(uint32_t context)
{
    Say("HostCommandService.GetCurrentContext(): %u", context);
}

void HostDialogue::OnPageText(const char* method, uint32_t capacity, HRESULT result,
                              const std::wstring& written)
{
    // A failed call leaves no line, so a missing entry can mean that the request was refused, not
    // that it was never made.
    if (result == S_OK)
    {
        Say("PageService.%s(buffer of %u): \"%ls\"", method, capacity, written.c_str());
    }
}

void HostDialogue::OnGetMode(uint32_t mode)
{
    Say("PageService.GetMode(): %u", mode);
}

void HostDialogue::OnGetValue(int64_t value)
{
    // The type behind int64_t varies between platforms; the cast makes the argument match %lld on
    // each of them.
    Say("ThresholdService.GetValue(): %lld", static_cast<long long>(value));
}

void HostDialogue::OnGetText(const wchar_t* key, uint32_t capacity, HRESULT result,
                             const std::wstring& written)
{
    // As with the page texts, only a successful answer is shown, here together with the key that
    // was asked for.
    if (result == S_OK)
    {
        Say("TextService.GetText(\"%ls\", buffer of %u): \"%ls\"", key, capacity, written.c_str());
    }
}

void HostDialogue::OnSubmitRequest(const wchar_t* text)
{
    Say("RequestService.SubmitRequest: the host takes this request text:");
    // The request text is printed raw between two rules, without the prefix. No line break is
    // added after it, so the closing rule stands on its own line only if the text ends with one.
    std::printf("---\n%ls---\n", text);
    // Redirected output is usually buffered in blocks; flushing brings the request out now, even
    // if the process ends abruptly later.
    std::fflush(stdout);
}

}  // namespace refhost
