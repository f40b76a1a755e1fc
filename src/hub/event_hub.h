// hub::EventHub: the process-wide object behind the SDK's EventHub interface: the provider
// registries (for the process and per key), the subscription router with its pending topics,
// and the window notifier.
//
// Lifetime: one object, created by the first AcquireEventHub in the module's HubSlot. It lives
// while the module is loaded, whatever its clients count: the module's hub is never destroyed by
// its count, and a release past zero is refused. A FreeLibrary that unloads the module frees it
// (at process exit it is left to the system). Only a refusing OnCreated destroys it earlier (and
// a slot of a test's own, asked to, at zero). It is not RefCounted: its count is changed only by
// GetInstance, ReleaseInstance and the two exports.
//
// Threading: any thread may call any operation. Lock order: providersLock before topicsLock;
// keyedProvidersLock is never held with either. The hub makes no call to a provider while it
// holds any of them, not even AddRef: a lookup takes a hold on the hub's own record of the
// registration under the lock (an interlocked increment), the lock goes, and only then is the
// provider asked for its answer or EventSource and the subscription or broadcast handed to it;
// the record keeps the provider's count until its last hold goes. Providers are released and
// pending Topics destroyed after the locks have gone, and what a provider's Release throws is
// discarded. So window procedures, providers' callbacks and destructors may call the hub from
// any thread. Lookups of providers take providersLock shared and do not wait for each other.
// The one wait of the hub's own is for an adoption: while the subscriptions of a pending Topic
// move to a new provider, routing for that id on other threads waits for the move to end (with
// no lock held), so a removal cannot overtake the subscription it removes. The pending Topics
// are the hub's own, operated on under topicsLock; the only foreign call they make there is a
// new listener's AddRef, and a removed listener's count is given back after the locks. The
// registries write their diagnostic lines with LogMessage after their locks have gone, or under
// keyedProvidersLock; the logger never calls the hub. The slot's lock is never taken by the
// hub's operations.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/lock.h"
#include "base/process_singleton.h"
#include "base/reader_writer_lock.h"
#include "base/unique_handle.h"
#include "hub/provider_record.h"
#include "pagebridge/event_hub.h"
#include "pagebridge/interface_id.h"
#include "pagebridge/interface_ptr.h"
#include "pagebridge/topic.h"

namespace pagebridge::hub
{

// The base of the module's singletons: OnCreated runs once, right after construction, and a
// nonzero result refuses the new object.
class SingletonBase
{
public:
    virtual HRESULT OnCreated() = 0;

protected:
    ~SingletonBase() = default;
};

// Providers for one key, by id; each record is held by the table.
using ProviderTable = std::map<InterfaceId, ProviderRecord*>;

// An id as two numbers that compare as its 16 bytes do, byte by byte in memory order, so that a
// lookup compares inline.
struct ProviderKey
{
    explicit ProviderKey(const GUID& id)
    {
        uint64_t words[2];
        std::memcpy(words, &id, sizeof words);
        high = __builtin_bswap64(words[0]);
        low = __builtin_bswap64(words[1]);
    }
    friend bool operator<(const ProviderKey& a, const ProviderKey& b)
    {
        return a.high < b.high || (a.high == b.high && a.low < b.low);
    }
    friend bool operator==(const ProviderKey& a, const ProviderKey& b)
    {
        return a.high == b.high && a.low == b.low;
    }

    uint64_t high;
    uint64_t low;
};

// One registration for the whole process: the id's key, and the record the table holds.
struct ProviderSlot
{
    ProviderKey key;
    ProviderRecord* record;
};

// Destroys a pending Topic directly, not through its count. What its destructor throws (a
// listener's Release) is discarded, as RefCounted::Release does: the Topic is gone all the same.
struct DestroyTopic
{
    void operator()(Topic* topic) const noexcept;
};
using PendingTopic = std::unique_ptr<Topic, DestroyTopic>;

class EventHub;
// The module's one hub lives in one of these; tests make their own.
using HubSlot = ProcessSingleton<EventHub>;

class EventHub : public virtual pagebridge::EventHub, public virtual SingletonBase
{
public:
    using Factory = EventHub* (*)();

    EventHub() = default;
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;
    // Leaves registered providers and pending topics alone, as a hub that never goes would: the
    // hub goes under its slot's lock, where no foreign object may be released.
    ~EventHub() override;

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
    static HRESULT GetInstance(HubSlot& slot, Factory create, EventHub** out);
    static HRESULT ReleaseInstance(HubSlot& slot, EventHub* hub, AtZero atZero = AtZero::Destroy);
    // This class behind an SDK interface pointer, or null for an object of another class.
    static EventHub* FromInterface(pagebridge::EventHub* hub);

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

    // For diagnostics: whether subscriptions wait for id, whether key has a ProviderTable, and
    // how many entries the registries hold.
    bool HasPendingTopic(GUID id);
    bool HasKeyedTable(uint32_t key);
    size_t ProviderEntryCount();
    size_t KeyedEntryCount();

private:
    // Subscriptions of one id on their way from its pending Topic to a new provider. Routing for
    // the id on any thread but the adopting one (whose provider may call back) waits for done,
    // each waiter on a duplicate of its own, so the entry may go while they wait.
    struct Adoption
    {
        DWORD thread = 0;
        UniqueHandle done;
    };

    // Stores queryInterface, which has answered id with a count, under providersLock (held
    // exclusive by the caller). On refusal the count is handed back through refused, to be
    // released once no lock is held, and taken says whether id already had a provider. A record
    // whose provider is no longer live gives way, and its hold comes back through displaced.
    HRESULT StoreProvider(InterfaceTable* queryInterface, const GUID& id, InterfaceTable** refused,
                          bool* taken, ProviderRecord** displaced);
    // Where id is, or would be, in providers. Caller holds providersLock.
    std::vector<ProviderSlot>::iterator Position(const ProviderKey& key);
    HRESULT AddProvider(InterfaceTable* queryInterface, GUID id);
    HRESULT AddKeyedProvider(InterfaceTable* queryInterface, GUID id, uint32_t key);

    // A hold on the provider registered for id, empty when there is none; nothing is inserted.
    // The first takes providersLock shared; the caller of the second holds it.
    ProviderHold HoldProvider(const GUID& id);
    ProviderHold HoldRegistered(const GUID& id);
    // The record HoldRegistered holds, with the hold taken for the caller; null when there is none.
    ProviderRecord* HoldRecord(const GUID& id);
    // Adding and removing route alike but for what is missing: a provider without an EventSource
    // refuses an addition and has nothing to remove, and only an addition makes a pending Topic.
    enum class Change
    {
        Add,
        Remove
    };
    // Hands a change of subscriber's subscriptions to the EventSource of id's provider, called
    // with no lock held, or, while id has none, to its pending Topic under topicsLock. operation
    // takes the EventSource; a removal of a listener takes (EventSource, Topic, released) and,
    // given a pending Topic, detaches the entry and hands back its count, released after the
    // locks. A pending Topic that a removal leaves empty goes. Guarded: whatever the operation
    // throws is E_FAIL.
    template <class Operation>
    HRESULT Route(GUID id, const void* subscriber, Change change, Operation operation);
    // The pending Topic for name, made when there is none; null when it cannot be made. The
    // caller holds topicsLock.
    Topic* PendingTopicFor(const InterfaceId& name);
    // The notifications of both deliveries, guarded; the slots only name their delivery.
    HRESULT Broadcast(GUID id, Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam);
    HRESULT KeyedBroadcast(GUID id, Delivery delivery, UINT message, LPARAM lParam, uint32_t key,
                           BOOL alsoAll);
    static HRESULT ObjectBroadcast(InterfaceTable* object, Delivery delivery, UINT message, WPARAM wParam,
                                   LPARAM lParam, uint32_t key, BOOL alsoAll);

    using PendingTopics = std::map<InterfaceId, PendingTopic>;
    // Takes the entry's Topic out of the map, for the caller to destroy once it holds no lock (the
    // listeners' Release may re-enter the hub). The caller holds topicsLock.
    PendingTopic TakePendingTopic(PendingTopics::iterator pending);

    // Guarded by providersLock; sorted by id, compared byte-wise. Entries are made by
    // registration only and erased by unregistration: looking leaves nothing behind.
    std::vector<ProviderSlot> providers;
    PendingTopics pendingTopics;  // guarded by topicsLock
    // Guarded by topicsLock: the adoptions under way, by id.
    std::map<InterfaceId, Adoption> adoptions;
    // Guarded by keyedProvidersLock. A key and its table are made by the first registration for
    // the key and go with its last provider; an empty owner counts as absent.
    std::map<uint32_t, std::unique_ptr<ProviderTable>> keyedProviders;

    // Guards providers: shared for lookups, exclusive for changes; taken before topicsLock.
    ReaderWriterLock providersLock;
    Lockable keyedProvidersLock;  // guards keyedProviders and every ProviderTable; held alone
    Lockable topicsLock;          // guards pendingTopics, their Topics and adoptions; after providersLock
};

// Leaves the module's hub to the system when the module goes: called when the process ends.
void AbandonProcessHub();

// AcquireEventHub and ReleaseEventHub, the DLL's exports (hub_access.cpp).
HRESULT AcquireProcessHub(pagebridge::EventHub** hub);
HRESULT ReleaseProcessHub(pagebridge::EventHub* hub);

// The EventSource behind object (its QueryInterface(EventSourceId)), owned; empty when object is
// null or not live, or has none.
ForeignRef<EventSource> QueryEventSource(InterfaceTable* object);

// Whether queryInterface answers QueryInterface(id); only the result decides. The count a
// success adds is the one a registry keeps.
bool Answers(InterfaceTable* queryInterface, GUID id);

}  // namespace pagebridge::hub
