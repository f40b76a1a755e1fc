// WindowNotifier: the hub's broadcasts to the windows subscribed for an id, or for an object
// directly. The id's provider is held under the registry's lock; its EventSource is asked for and
// posts or sends with no lock held, so window procedures of sent messages may call the hub from
// any thread.
//
// Lifetime: a member of the ProcessHub, beside the registry it is given, which outlives it.
// Threading: any thread; it has no state of its own.
#pragma once

#include <windows.h>

#include <cstdint>

#include "hub/provider_registry.h"
#include "pagebridge/event_hub.h"

namespace pagebridge::hub
{

class WindowNotifier
{
public:
    explicit WindowNotifier(ProviderRegistry& registry) : registry(registry) {}
    WindowNotifier(const WindowNotifier&) = delete;
    WindowNotifier& operator=(const WindowNotifier&) = delete;

    // Every window of id's provider; E_FAIL when id has no provider with an EventSource. Guarded.
    HRESULT Broadcast(const GUID& id, Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam);
    // The key's windows with wParam = key, then, when alsoAll is nonzero, every window with the
    // same wParam; the broadcasts' own results are not passed on. Guarded.
    HRESULT KeyedBroadcast(const GUID& id, Delivery delivery, UINT message, LPARAM lParam, uint32_t key,
                           BOOL alsoAll);
    // The same through object's own EventSource: the key's windows first unless key is kNoKey,
    // then every window when alsoAll is nonzero. Guarded.
    static HRESULT ObjectBroadcast(InterfaceTable* object, Delivery delivery, UINT message, WPARAM wParam,
                                   LPARAM lParam, uint32_t key, BOOL alsoAll);

private:
    ProviderRegistry& registry;
};

}  // namespace pagebridge::hub
