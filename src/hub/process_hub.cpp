/*
 * Puts one shared, counted object behind the EventHub interface and passes its calls on to the
 * registry, router or notifier. The slot in moduleHub creates it through NewProcessHub, and a
 * count of zero leaves it in place. AcquireProcessHub hands a client a counted pointer;
 * ReleaseProcessHub takes that count back. AbandonProcessHub has to run before moduleHub is
 * destroyed if the hub is to be left to the system.
 */
#include "hub/process_hub.h"

#include <atomic>
#include <new>

#include "base/guard.h"
#include "hub/hub_messages.h"
#include "log/log_message.h"

namespace pagebridge::hub
{
namespace
{

ProcessHub* NewProcessHub()
{
    return new (std::nothrow) ProcessHub;
}

// The module's hub, freed with the module when a FreeLibrary unloads it. At process exit it is
// left to the system: other threads may have ended inside its locks or the heap's.
class ModuleHub
{
public:
    ModuleHub() = default;
    ModuleHub(const ModuleHub&) = delete;
    ModuleHub& operator=(const ModuleHub&) = delete;
    ~ModuleHub()
    {
        // Pairs with the release store in AbandonProcessHub, so a flag set on another thread is
        // seen together with what that thread wrote before it.
        if (abandoned.load(std::memory_order_acquire))
        {
            return;
        }
        slot.WithLock([this](ProcessHub* hub) {
            // Forgotten before it is deleted, so the slot never holds a pointer to a freed hub.
            slot.Forget(hub);
            delete hub;
            return S_OK;
        });
    }

    HubSlot slot;
    std::atomic<bool> abandoned{false};
};

// Constructed while the module loads, before any of its code can be called; zero-initialised,
// and so not ready, until then.
ModuleHub moduleHub;

}  // namespace

void AbandonProcessHub()
{
    moduleHub.abandoned.store(true, std::memory_order_release);
}

// ---- Lifetime

bool ProcessHub::LowerCount()
{
    LONG count = refCount;
    while (count > 0)
    {
        // Stores count - 1 only if refCount still equals count. With refCount 1 and two releases
        // at once, one swaps 1 to 0 and returns true; the other sees 0, leaves the loop and
        // returns false. A plain decrement could take the count to -1.
        const LONG seen = InterlockedCompareExchange(&refCount, count - 1, count);
        if (seen == count)
        {
            return true;
        }
        count = seen;
    }
    return false;
}

HRESULT ProcessHub::OnCreated()
{
    return S_OK;
}

HRESULT ProcessHub::GetInstance(pagebridge::EventHub** out)
{
    if (out == nullptr)
    {
        return E_FAIL;
    }
    // EventHub is a virtual base, so converting to it may change the address; the slot therefore
    // fills a ProcessHub pointer first. out is written only on S_OK.
    ProcessHub* hub = nullptr;
    const HRESULT result = GetInstance(moduleHub.slot, &NewProcessHub, &hub);
    if (result == S_OK)
    {
        *out = hub;
    }
    return result;
}

HRESULT ProcessHub::ReleaseInstance(pagebridge::EventHub* hub)
{
    if (hub == nullptr)
    {
        return E_FAIL;
    }
    // An object of another class becomes null here, and the overload answers E_FAIL. With Keep the
    // hub stays in the slot at zero, ready for the next GetInstance.
    return ReleaseInstance(moduleHub.slot, FromInterface(hub), AtZero::Keep);
}

HRESULT ProcessHub::GetInstance(HubSlot& slot, Factory create, ProcessHub** out)
{
    return slot.Acquire(out, create, RefuseUnlessCreated<ProcessHub>,
                        [](ProcessHub* instance) { instance->AddCount(); });
}

HRESULT ProcessHub::ReleaseInstance(HubSlot& slot, ProcessHub* hub, AtZero atZero)
{
    if (hub == nullptr)
    {
        return E_FAIL;
    }
    // Whatever hub was given goes at zero when asked to; the slot forgets it only if it was the one
    // it holds.
    const HRESULT result = slot.WithLock([&slot, hub, atZero](ProcessHub*) {
        if (!hub->LowerCount())
        {
            return E_FAIL;
        }
        if (hub->Count() == 0 && atZero == AtZero::Destroy)
        {
            slot.Forget(hub);
            delete hub;
        }
        return S_OK;
    });
    // Logged after WithLock has returned, and only for a ready slot: a failure from one that is
    // not ready does not show that too many counts were given back.
    if (result != S_OK && slot.IsReady())
    {
        LogMessage(HubOverReleasedText);
    }
    return result;
}

ProcessHub* ProcessHub::FromInterface(pagebridge::EventHub* hub)
{
    // static_cast cannot go down from a virtual base. dynamic_cast also gives null for null and
    // for an object of another class, which the callers test for.
    return dynamic_cast<ProcessHub*>(hub);
}

HRESULT AcquireProcessHub(pagebridge::EventHub** hub)
{
    if (hub == nullptr)
    {
        return E_FAIL;
    }
    return Guarded(E_FAIL, [hub] {
        pagebridge::EventHub* local = nullptr;
        // Only the pointer decides: a failure leaves it empty.
        ProcessHub::GetInstance(&local);
        ProcessHub* const instance = local != nullptr ? ProcessHub::FromInterface(local) : nullptr;
        if (instance == nullptr || !IsLive(local))
        {
            if (local != nullptr)
            {
                ProcessHub::ReleaseInstance(local);
            }
            return E_FAIL;
        }
        *hub = local;
        // The caller's count is taken before the local one goes, so this never destroys.
        instance->AddCount();
        pagebridge::EventHub* const given = static_cast<pagebridge::EventHub*>(
            InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&local), nullptr));
        // On a first call the count goes from 0 to 1 in GetInstance, to 2 in AddCount and back to
        // 1 here; the one left belongs to the caller.
        ProcessHub::ReleaseInstance(given);
        return S_OK;
    });
}

// Never destroys and takes no lock: the hub lives while the module is loaded. A release past zero is
// refused, or the next AcquireEventHub would give its local count back to zero.
HRESULT ReleaseProcessHub(pagebridge::EventHub* hub)
{
    if (hub == nullptr)
    {
        return E_FAIL;
    }
    ProcessHub* const instance = ProcessHub::FromInterface(hub);
    if (instance == nullptr)
    {
        return E_FAIL;
    }
    if (!instance->LowerCount())
    {
        LogMessage(HubOverReleasedText);
        return E_FAIL;
    }
    return S_OK;
}

// ---- Providers

HRESULT ProcessHub::QueryService(GUID id, void** out)
{
    return registry.Query(id, out);
}

HRESULT ProcessHub::QueryKeyedService(GUID id, void** out, uint32_t key)
{
    return registry.QueryKeyed(id, out, key);
}

HRESULT ProcessHub::RegisterService(GUID id, InterfaceTable* object)
{
    // The registry takes the object before the id, the reverse of this interface's order. An
    // exception comes back as E_FAIL.
    return Guarded(E_FAIL, [&] { return registry.Register(object, id); });
}

HRESULT ProcessHub::RegisterKeyedService(GUID id, InterfaceTable* object, uint32_t key)
{
    return Guarded(E_FAIL, [&] { return registry.RegisterKeyed(object, id, key); });
}

HRESULT ProcessHub::FindService(GUID id, void** out)
{
    return static_cast<pagebridge::EventHub*>(this)->QueryService(id, out);
}

// Two lock scopes: between them the id has no provider.
HRESULT ProcessHub::ReplaceService(GUID id, InterfaceTable* provider)
{
    // The old provider goes first because the registry refuses an id that already has one. If the
    // new one is then refused, the id is left with none.
    static_cast<pagebridge::EventHub*>(this)->UnregisterService(id);
    return Guarded(E_FAIL, [&] { return registry.Register(provider, id); });
}

HRESULT ProcessHub::ReplaceKeyedService(GUID id, InterfaceTable* provider, uint32_t key)
{
    static_cast<pagebridge::EventHub*>(this)->UnregisterKeyedService(id, key);
    return Guarded(E_FAIL, [&] { return registry.RegisterKeyed(provider, id, key); });
}

HRESULT ProcessHub::UnregisterService(GUID id)
{
    // Goes through the router because a pending Topic for the id goes too, while the keyed form
    // needs only the registry: pending Topics are kept by id alone. The answer is S_OK even when
    // there was nothing to remove.
    GuardedVoid([&] { router.Unregister(id); });
    return S_OK;
}

HRESULT ProcessHub::UnregisterKeyedService(GUID id, uint32_t key)
{
    GuardedVoid([&] { registry.UnregisterKeyed(id, key); });
    return S_OK;
}

HRESULT ProcessHub::RegisterServiceAndAdopt(GUID id, InterfaceTable* object)
{
    return router.RegisterAndAdopt(id, object);
}

// ---- Subscriptions

HRESULT ProcessHub::AddListener(GUID id, InterfaceTable* listener)
{
    // Listeners and windows, keyed or not, all become a Subscription, so the router needs just one
    // Subscribe and one Unsubscribe for these eight operations.
    return router.Subscribe(id, Subscription::Listener(listener));
}

HRESULT ProcessHub::AddKeyedListener(GUID id, InterfaceTable* listener, uint32_t key)
{
    return router.Subscribe(id, Subscription::KeyedListener(listener, key));
}

HRESULT ProcessHub::RemoveListener(GUID id, InterfaceTable* listener)
{
    // Built afresh from the arguments: no token from the add is needed, but the caller must name
    // the same listener again.
    return router.Unsubscribe(id, Subscription::Listener(listener));
}

HRESULT ProcessHub::RemoveKeyedListener(GUID id, InterfaceTable* listener, uint32_t key)
{
    return router.Unsubscribe(id, Subscription::KeyedListener(listener, key));
}

HRESULT ProcessHub::AddWindow(GUID id, HWND window)
{
    return router.Subscribe(id, Subscription::Window(window));
}

HRESULT ProcessHub::AddKeyedWindow(GUID id, HWND window, uint32_t key)
{
    return router.Subscribe(id, Subscription::KeyedWindow(window, key));
}

HRESULT ProcessHub::RemoveWindow(GUID id, HWND window)
{
    return router.Unsubscribe(id, Subscription::Window(window));
}

HRESULT ProcessHub::RemoveKeyedWindow(GUID id, HWND window, uint32_t key)
{
    return router.Unsubscribe(id, Subscription::KeyedWindow(window, key));
}

// ---- Window notification

HRESULT ProcessHub::PostToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam)
{
    return notifier.Broadcast(id, Delivery::Post, message, wParam, lParam);
}

HRESULT ProcessHub::SendToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam)
{
    return notifier.Broadcast(id, Delivery::Send, message, wParam, lParam);
}

HRESULT ProcessHub::PostToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll)
{
    // The keyed form takes no wParam from the caller, unlike the object form below, which takes
    // both a wParam and a key.
    return notifier.KeyedBroadcast(id, Delivery::Post, message, lParam, key, alsoAll);
}

HRESULT ProcessHub::SendToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll)
{
    return notifier.KeyedBroadcast(id, Delivery::Send, message, lParam, key, alsoAll);
}

HRESULT ProcessHub::PostToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                        uint32_t key, BOOL alsoAll)
{
    // A static call that starts from the object given, so no id is looked up and the notifier's
    // registry plays no part.
    return WindowNotifier::ObjectBroadcast(object, Delivery::Post, message, wParam, lParam, key, alsoAll);
}

HRESULT ProcessHub::SendToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                        uint32_t key, BOOL alsoAll)
{
    return WindowNotifier::ObjectBroadcast(object, Delivery::Send, message, wParam, lParam, key, alsoAll);
}

// ---- Diagnostics

bool ProcessHub::HasPendingTopic(GUID id)
{
    // The lock is gone by the time this returns, so another thread may already have changed the
    // answer; do not base routing on it.
    return pendingTopics.Has(InterfaceId(id));
}

bool ProcessHub::HasKeyedTable(uint32_t key)
{
    return registry.HasKeyedTable(key);
}

size_t ProcessHub::ProviderEntryCount()
{
    return registry.ProviderEntryCount();
}

size_t ProcessHub::KeyedEntryCount()
{
    return registry.KeyedEntryCount();
}

}  // namespace pagebridge::hub
