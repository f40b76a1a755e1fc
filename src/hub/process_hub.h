// ProcessHub: the process-wide object behind the SDK's EventHub interface. It keeps the SDK's
// slots and hands each to the part that does the work:
//   ProviderRegistry    providers for the whole process and per key, and the lookups
//   PendingTopics       subscriptions of ids without a provider, and the adoptions under way
//   SubscriptionRouter  subscriptions to a provider's EventSource or a pending Topic; adoption
//   WindowNotifier      posts and sends to the windows of an id's provider or of an object
//
// Lifetime: one object, created by the first AcquireEventHub in the module's HubSlot. It lives
// while the module is loaded, whatever its clients count: the module's hub is never destroyed by
// its count, and a release past zero is refused. A FreeLibrary that unloads the module frees it
// (at process exit it is left to the system). Only a refusing OnCreated destroys it earlier (and
// a slot of a test's own, asked to, at zero). It is not RefCounted: its count is changed only by
// GetInstance, ReleaseInstance and the two exports.
//
// Threading: any thread may call any operation. The hub's locks, in the one order they nest:
//   ProviderRegistry::providersLock  ->  PendingTopics::topicsLock
// The router alone nests them: it hands the registry a step that the registry runs under
// providersLock, and the step takes topicsLock. ProviderRegistry::keyedProvidersLock is never
// held with either, and the slot's lock is never taken by the hub's operations. The hub makes no
// call to a provider while it holds any of them, not even AddRef: a lookup takes a hold on the
// registry's record of the registration under the lock, the lock goes, and only then is the
// provider asked for its answer or EventSource and the subscription or broadcast handed to it.
// Providers are released and pending Topics destroyed after the locks have gone, and what a
// provider's Release throws is discarded. So window procedures, providers' callbacks and
// destructors may call the hub from any thread. Lookups take providersLock shared and do not wait
// for each other. The one wait of the hub's own is for an adoption: while the subscriptions of a
// pending Topic move to a new provider, routing for that id on other threads waits for the move
// to end (with no lock held), so a removal cannot overtake the subscription it removes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/process_singleton.h"
#include "hub/pending_topics.h"
#include "hub/provider_registry.h"
#include "hub/subscription_router.h"
#include "hub/window_notifier.h"
#include "pagebridge/event_hub.h"
#include "pagebridge/interface_id.h"

namespace pagebridge::hub
{

class ProcessHub;
// The module's one hub lives in one of these; tests make their own.
using HubSlot = ProcessSingleton<ProcessHub>;

class ProcessHub : public virtual pagebridge::EventHub, public virtual SingletonBase
{
public:
    using Factory = ProcessHub* (*)();

    ProcessHub() = default;
    ProcessHub(const ProcessHub&) = delete;
    ProcessHub& operator=(const ProcessHub&) = delete;
    // Leaves registered providers and pending topics alone, as a hub that never goes would: the
    // hub goes under its slot's lock, where no foreign object may be released.
    ~ProcessHub() override = default;

    // The module's hub with one count added for the caller, created on the first call.
    static HRESULT GetInstance(pagebridge::EventHub** out);
    // Takes one count back. The module's hub stays when that was the last. A release with no
    // count left is refused (E_FAIL) and logged.
    static HRESULT ReleaseInstance(pagebridge::EventHub* hub);
    // What becomes of a hub whose last count is taken back.
    enum class AtZero
    {
        Keep,
        Destroy
    };
    // The same on a slot of the caller's, whose hub create makes (null: it failed, and the
    // thread's last error says why).
    static HRESULT GetInstance(HubSlot& slot, Factory create, ProcessHub** out);
    static HRESULT ReleaseInstance(HubSlot& slot, ProcessHub* hub, AtZero atZero = AtZero::Destroy);
    // This class behind an SDK interface pointer, or null for an object of another class.
    static ProcessHub* FromInterface(pagebridge::EventHub* hub);

    LONG AddCount() { return InterlockedIncrement(&refCount); }
    // Lowers the count unless it is already zero or below: a client that gives back more than it
    // took must not take the others' counts with it. False when refused.
    bool LowerCount();
    LONG Count() const { return refCount; }

    HRESULT OnCreated() override;

    HRESULT QueryService(GUID id, void** out) override;
    HRESULT QueryKeyedService(GUID id, void** out, uint32_t key) override;
    HRESULT RegisterServiceAndAdopt(GUID id, InterfaceTable* object) override;
    HRESULT RegisterService(GUID id, InterfaceTable* object) override;
    HRESULT RegisterKeyedService(GUID id, InterfaceTable* object, uint32_t key) override;
    HRESULT FindService(GUID id, void** out) override;
    HRESULT ReplaceService(GUID id, InterfaceTable* provider) override;
    HRESULT ReplaceKeyedService(GUID id, InterfaceTable* provider, uint32_t key) override;
    HRESULT UnregisterService(GUID id) override;
    HRESULT UnregisterKeyedService(GUID id, uint32_t key) override;
    HRESULT AddListener(GUID id, InterfaceTable* listener) override;
    HRESULT AddKeyedListener(GUID id, InterfaceTable* listener, uint32_t key) override;
    HRESULT RemoveListener(GUID id, InterfaceTable* listener) override;
    HRESULT RemoveKeyedListener(GUID id, InterfaceTable* listener, uint32_t key) override;
    HRESULT AddWindow(GUID id, HWND window) override;
    HRESULT AddKeyedWindow(GUID id, HWND window, uint32_t key) override;
    HRESULT RemoveWindow(GUID id, HWND window) override;
    HRESULT RemoveKeyedWindow(GUID id, HWND window, uint32_t key) override;
    HRESULT PostToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam) override;
    HRESULT PostToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll) override;
    HRESULT SendToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam) override;
    HRESULT SendToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll) override;
    HRESULT PostToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                uint32_t key, BOOL alsoAll) override;
    HRESULT SendToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                uint32_t key, BOOL alsoAll) override;

    // For diagnostics: whether subscriptions wait for id, whether key has a provider table, and
    // how many entries the registries hold.
    bool HasPendingTopic(GUID id);
    bool HasKeyedTable(uint32_t key);
    size_t ProviderEntryCount();
    size_t KeyedEntryCount();

private:
    // The parts, in the order they are made; the later ones are given the earlier.
    ProviderRegistry registry;
    PendingTopics pendingTopics;
    SubscriptionRouter router{registry, pendingTopics};
    WindowNotifier notifier{registry};
};

// Leaves the module's hub to the system when the module goes: called when the process ends.
void AbandonProcessHub();

// AcquireEventHub and ReleaseEventHub, the DLL's exports.
HRESULT AcquireProcessHub(pagebridge::EventHub** hub);
HRESULT ReleaseProcessHub(pagebridge::EventHub* hub);

}  // namespace pagebridge::hub
