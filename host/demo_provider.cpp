// demo_provider.dll: a provider module of the project's own. It loads beside pagebridge.dll,
// reaches the hub through the plug-in's exports, registers one event provider and broadcasts.
// Its EventSource is the SDK's Topic, compiled in from the pagebridge_topic target.
// Single-threaded: the host calls the three exports in order from one thread.
#include <windows.h>

#include <cstdarg>
#include <cstdio>

#include "demo_events.h"
#include "pagebridge/event_hub.h"
#include "pagebridge/exports.h"
#include "pagebridge/object_lifetime.h"
#include "pagebridge/topic.h"
#include "print_line.h"

using namespace pagebridge;

namespace
{

// Topic supplies the subscriber lists and the EventSource methods; this class adds only the id
// under which the demo's events are found.
class DemoProvider : public Topic
{
public:
    // The cast hands over the EventSource part of the object, the same interface type under which
    // Start logs the provider's address.
    DemoProvider() { RegisterInterface(demo::DemoEventsId, static_cast<EventSource*>(this)); }
};

// Start acquires the hub before it sets provider, and Stop empties provider before it clears this
// pointer. Notify and Stop can therefore test provider alone: when it is set, the hub has been
// acquired.
EventHub* eventHub = nullptr;
// Looked up in Start and kept for Stop, which gives the hub back through it.
ReleaseEventHubFunction releaseEventHub = nullptr;
// This module's own count, beside the hub's; given back in DemoProviderStop, before the module goes.
InterfacePtr<DemoProvider> provider;

// The attribute has the compiler check the arguments against the format: parameter 1 is the format
// string, and the variable arguments begin at 2.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    refhost::PrintLine("  [demo_provider] ", format, arguments);
    va_end(arguments);
}

// HRESULT is a signed long, while %08lx takes an unsigned one; E_FAIL, for example, prints as
// 0x80004005.
unsigned long Code(HRESULT result)
{
    return static_cast<unsigned long>(result);
}

// Walks the listeners with the iteration protocol and calls each that is a DemoListener.
int CallListeners(uint32_t code)
{
    int called = 0;
    ListenerCursor cursor = {};
    if (provider->BeginListeners(&cursor) != S_OK)
    {
        return 0;
    }
    for (;;)
    {
        InterfaceTable* listener = nullptr;
        // Any result but S_OK ends the walk, so the end of the list and a failure look the same
        // here.
        if (provider->NextListener(&cursor, &listener) != S_OK)
        {
            break;
        }
        void* answer = nullptr;
        // A null listener, or one that does not answer to DemoListenerId, is passed over without
        // ending the walk and is not counted.
        if (listener != nullptr && listener->QueryInterface(demo::DemoListenerId, &answer) == S_OK &&
            answer != nullptr)
        {
            // A void pointer must be cast back to exactly the type it was registered as.
            // DemoListener registers itself as DemoListener*, so this cast matches.
            demo::DemoListener* const demoListener = static_cast<demo::DemoListener*>(answer);
            demoListener->OnDemoEvent(code);
            // Gives back the count that came with the QueryInterface answer; the pointer from
            // NextListener is not released here.
            demoListener->Release();
            ++called;
        }
    }
    return called;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT __cdecl DemoProviderStart(void)
{
    // GetModuleHandleW adds no count to the library, so the host must keep pagebridge.dll loaded
    // until Stop has run.
    const HMODULE library = GetModuleHandleW(L"pagebridge.dll");
    // A second Start is refused because it would overwrite eventHub and lose the count held
    // through it.
    if (library == nullptr || provider)
    {
        Say("pagebridge.dll is not loaded, or the provider already runs");
        return E_FAIL;
    }
    const auto acquire = FindExport<AcquireEventHubFunction>(library, kAcquireEventHubName);
    releaseEventHub = FindExport<ReleaseEventHubFunction>(library, kReleaseEventHubName);
    if (acquire == nullptr || releaseEventHub == nullptr)
    {
        Say("pagebridge.dll does not export %s and %s", kAcquireEventHubName, kReleaseEventHubName);
        return E_FAIL;
    }
    const HRESULT acquired = acquire(&eventHub);
    Say("AcquireEventHub -> 0x%08lx, the hub at %p", Code(acquired), static_cast<void*>(eventHub));
    if (acquired != S_OK)
    {
        return acquired;
    }
    provider = MakeObject<DemoProvider>();
    if (!provider)
    {
        return E_FAIL;
    }
    const HRESULT registered = eventHub->RegisterServiceAndAdopt(demo::DemoEventsId, provider.Get());
    // Walks the new provider's list straight after registration, so the number logged is that of
    // the listeners it took over from the hub. Subscribed windows are not part of it.
    ListenerCursor cursor = {};
    int listeners = 0;
    provider->BeginListeners(&cursor);
    for (InterfaceTable* listener = nullptr; provider->NextListener(&cursor, &listener) == S_OK;
         listener = nullptr)
    {
        listeners += listener != nullptr ? 1 : 0;
    }
    Say("RegisterServiceAndAdopt(DemoEventsId, provider %p) -> 0x%08lx; it adopted %d listener(s)",
        static_cast<void*>(static_cast<EventSource*>(provider.Get())), Code(registered), listeners);
    return registered;
}

// Listeners are called first, directly on this thread; the windows follow, by post or by send. The
// result returned is that of the window delivery alone.
extern "C" __declspec(dllexport) HRESULT __cdecl DemoProviderNotify(uint32_t code, Delivery delivery)
{
    if (!provider)
    {
        return E_FAIL;
    }
    Say("event %u: walking the listeners", code);
    // CallListeners runs while the arguments are evaluated, so whatever the listeners print
    // appears before this line.
    Say("event %u: called %d listener(s)", code, CallListeners(code));
    // Makes a detail that differs from the code yet can be traced to it: code 5 gives 0x1005.
    const LPARAM detail = static_cast<LPARAM>(0x1000 + code);
    if (delivery == Delivery::Post)
    {
        // TRUE extends the post beyond the windows under kDemoKey to all subscribed ones. A post
        // only queues the message, so the result says nothing about whether a window has handled
        // it.
        const HRESULT posted = eventHub->PostToKeyedWindows(demo::DemoEventsId, demo::kDemoEventMessage,
                                                            detail, demo::kDemoKey, TRUE);
        Say("event %u: PostToKeyedWindows(key %u, alsoAll) -> 0x%08lx", code, demo::kDemoKey, Code(posted));
        return posted;
    }
    Say("event %u: SendToWindows(wParam %u, lParam 0x%lx):", code, code, static_cast<unsigned long>(detail));
    // A send returns after the window procedures have run, so their output falls between the log
    // lines before and after it.
    const HRESULT sent = eventHub->SendToWindows(demo::DemoEventsId, demo::kDemoEventMessage, code, detail);
    Say("event %u: SendToWindows -> 0x%08lx, the window procedures have run", code, Code(sent));
    return sent;
}

extern "C" __declspec(dllexport) HRESULT __cdecl DemoProviderStop(void)
{
    if (!provider)
    {
        return E_FAIL;
    }
    // The hub drops the provider first, while this module's own count still keeps the object
    // alive.
    Say("UnregisterService(DemoEventsId) -> 0x%08lx", Code(eventHub->UnregisterService(demo::DemoEventsId)));
    // The last count: the provider goes, and its Topic gives back the listeners' counts.
    provider.Reset();
    // The hub goes last because the unregistration above needs it. Both results are only logged;
    // once a provider existed, Stop returns S_OK.
    Say("ReleaseEventHub -> 0x%08lx", Code(releaseEventHub(eventHub)));
    eventHub = nullptr;
    return S_OK;
}
