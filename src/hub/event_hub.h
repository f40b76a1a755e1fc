// hub::EventHub: the process-wide object behind the SDK's EventHub interface: the provider
// registries (for the process and per key), the subscription router with its pending topics,
// and the window notifier.
//
// Lifetime: one object, created by the first AcquireEventHub. The exports keep its count above
// zero once created, so it lives until the process ends; only ReleaseInstance bringing the
// count to zero, or a refusing OnCreated, destroys it. It is not RefCounted: its count is
// changed only by GetInstance, ReleaseInstance and the two exports.
//
// Threading: any thread may call any operation. Lock order: providersLock before topicsLock;
// keyedProvidersLock is never held with either. All three are re-entrant, and the hub calls
// out while holding them (providers' QueryInterface and Release, EventSource operations and so
// window procedures of sent messages, listeners' Release when a pending Topic goes), so a
// callback may re-enter the hub on the same thread; one on another thread that waits for the
// hub while the hub waits for it deadlocks. The registries write their diagnostic lines with
// LogMessage under providersLock or keyedProvidersLock; the logger never calls the hub. hubLock
// belongs to InstanceSlot and is never taken by the hub's operations.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>

#include "base/lock.h"
#include "pagebridge/event_hub.h"
#include "pagebridge/interface_id.h"

namespace pagebridge::hub
{

class Topic;

// The base of the module's singletons: OnCreated runs once, right after construction, and a
// nonzero result refuses the new object.
class SingletonBase
{
public:
    virtual HRESULT OnCreated() = 0;

protected:
    ~SingletonBase() = default;
};

// Providers for one key, by id. Values hold one count each, or are empty (counted as absent).
using ProviderTable = std::map<InterfaceId, InterfaceTable*>;

class EventHub : public virtual pagebridge::EventHub, public virtual SingletonBase
{
public:
    EventHub() = default;
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;
    // Leaves registered providers, pending topics and keyed tables alone: the hub is destroyed
    // only before it was ever shared, or by ReleaseInstance bringing its count to zero.
    ~EventHub() override = default;

    // The module's hub with one count added for the caller, created on the first call.
    static HRESULT GetInstance(pagebridge::EventHub** out);
    // Takes one count back; destroys the hub when that was the last.
    static HRESULT ReleaseInstance(pagebridge::EventHub* hub);
    // This class behind an SDK interface pointer, or null for an object of another class.
    static EventHub* FromInterface(pagebridge::EventHub* hub);

    LONG AddCount() { return InterlockedIncrement(&refCount); }
    LONG LowerCount() { return InterlockedDecrement(&refCount); }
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

    // For diagnostics: whether subscriptions wait for id, and whether key has a ProviderTable.
    bool HasPendingTopic(GUID id);
    bool HasKeyedTable(uint32_t key);

private:
    enum class Delivery
    {
        Post,
        Send
    };

    HRESULT AddProvider(InterfaceTable* queryInterface, GUID id);
    HRESULT AddKeyedProvider(InterfaceTable* queryInterface, GUID id, uint32_t key);

    // The provider registered for id (find-or-insert), or null. Caller holds providersLock.
    InterfaceTable* RegisteredProvider(GUID id);
    template <class Operation>
    HRESULT RouteAdd(GUID id, const void* subscriber, Operation operation);
    template <class Operation>
    HRESULT RouteRemove(GUID id, const void* subscriber, Operation operation);
    HRESULT Broadcast(GUID id, Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam);
    HRESULT KeyedBroadcast(GUID id, Delivery delivery, UINT message, LPARAM lParam, uint32_t key,
                           BOOL alsoAll);
    static HRESULT ObjectBroadcast(InterfaceTable* object, Delivery delivery, UINT message, WPARAM wParam,
                                   LPARAM lParam, uint32_t key, BOOL alsoAll);

    std::map<InterfaceId, InterfaceTable*> providers;   // one count per non-empty value
    std::map<InterfaceId, Topic*> pendingTopics;        // owned outright, deleted directly
    std::map<uint32_t, ProviderTable*> keyedProviders;  // tables owned; an empty value is absent

    Lockable providersLock;       // guards providers; taken before topicsLock
    Lockable keyedProvidersLock;  // guards keyedProviders and every ProviderTable; held alone
    Lockable topicsLock;          // guards pendingTopics and their Topics; taken inside providersLock
};

// The EventSource behind object (its QueryInterface(EventSourceId)), with one count, or null.
EventSource* QueryEventSource(InterfaceTable* object);

// One singleton: the critical section with its ready flag and the instance it guards. The
// module has one for its hub, set up when the module loads and torn down when it unloads.
class InstanceSlot
{
public:
    using Factory = EventHub* (*)();

    explicit InstanceSlot(Factory create);
    InstanceSlot(const InstanceSlot&) = delete;
    InstanceSlot& operator=(const InstanceSlot&) = delete;
    ~InstanceSlot();

    HRESULT GetInstance(EventHub** out);
    HRESULT ReleaseInstance(EventHub* hub);
    // Makes the slot refuse every further call, as unloading does.
    void TearDown();

private:
    Factory create;
    // Guards hubInstance, creation and the count changes that can destroy. Taken alone; held
    // while OnCreated runs.
    CRITICAL_SECTION hubLock;
    volatile LONG hubLockReady = 0;  // 1 while hubLock is set up
    EventHub* hubInstance = nullptr;
};

}  // namespace pagebridge::hub
