// sample_provider.dll: a provider module of pagebridge's event hub, built against the installed
// SDK alone. Its provider is the SDK's Topic (pagebridge::topic compiles it into this module), made
// with MakeObject, registered with RegisterServiceAndAdopt, and broadcasting window messages
// itself. It calls pagebridge.dll's exports through the import library (pagebridge::pagebridge),
// so loading this module needs pagebridge.dll loaded, or beside it.
#include <windows.h>

#include <cstdint>
#include <utility>

#include "pagebridge/event_hub.h"
#include "pagebridge/exports.h"
#include "pagebridge/lock.h"
#include "pagebridge/object_lifetime.h"
#include "pagebridge/topic.h"
#include "sample_events.h"

namespace
{

// The Topic keeps the subscribers; the provider adds the id it is found by.
class SampleProvider : public pagebridge::Topic
{
public:
    SampleProvider()
    {
        RegisterInterface(sample::SampleEventsId, static_cast<pagebridge::EventSource*>(this));
    }
};

// Set by Start and emptied by Stop; a lock keeps two callers from racing them.
pagebridge::Lockable stateLock;
pagebridge::EventHub* hub = nullptr;                // one count, given back by Stop
pagebridge::InterfacePtr<SampleProvider> provider;  // the module's own count, beside the hub's

}  // namespace

extern "C" __declspec(dllexport) HRESULT __cdecl SampleProviderStart(void)
{
    pagebridge::ScopedLock lock(stateLock);
    if (hub != nullptr)
    {
        return E_FAIL;
    }
    pagebridge::InterfacePtr<SampleProvider> made = pagebridge::MakeObject<SampleProvider>();
    if (!made)
    {
        return E_OUTOFMEMORY;
    }
    pagebridge::EventHub* acquired = nullptr;
    const HRESULT result = pagebridge::AcquireEventHub(&acquired);
    if (result != S_OK)
    {
        return result;
    }
    // The hub takes its own count. The windows and listeners that waited for this id move into
    // the provider now; later subscriptions reach it directly.
    const HRESULT registered = acquired->RegisterServiceAndAdopt(sample::SampleEventsId, made.Get());
    if (registered != S_OK)
    {
        pagebridge::ReleaseEventHub(acquired);
        return registered;
    }
    hub = acquired;
    provider = std::move(made);
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT __cdecl SampleProviderPublish(uint32_t code)
{
    pagebridge::InterfacePtr<SampleProvider> current;
    {
        pagebridge::ScopedLock lock(stateLock);
        current = provider;
    }
    if (!current)
    {
        return E_FAIL;
    }
    // No lock of ours is held while the window procedures run.
    const HRESULT posted = current->PostToWindows(sample::kPostedEventMessage, code, 0);
    const HRESULT sent = current->SendToWindows(sample::kSentEventMessage, code, 0);
    return posted != S_OK ? posted : sent;
}

extern "C" __declspec(dllexport) HRESULT __cdecl SampleProviderStop(void)
{
    pagebridge::EventHub* stopping = nullptr;
    pagebridge::InterfacePtr<SampleProvider> last;
    {
        pagebridge::ScopedLock lock(stateLock);
        stopping = hub;
        hub = nullptr;
        last = std::move(provider);
    }
    if (stopping == nullptr)
    {
        return E_FAIL;
    }
    // The hub gives back its count; the last one, here, destroys the provider, and its Topic
    // gives back the listeners it held.
    stopping->UnregisterService(sample::SampleEventsId);
    last.Reset();
    return pagebridge::ReleaseEventHub(stopping);
}
