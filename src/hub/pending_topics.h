// PendingTopics: the subscriptions of ids that have no provider yet, each id's in a Topic of the
// hub's own, until a provider registered with adoption takes them over; and the adoptions under
// way, which routing for the same id on other threads waits for.
//
// Lifetime: a member of the ProcessHub. A pending Topic is made by the first subscription while
// its id has no provider and goes when its last subscription is removed, when the id is
// unregistered, or once adopted; it goes through PendingTopic, outside every lock, because its
// destructor releases its listeners, which may re-enter the hub. Destroying PendingTopics
// leaves the Topics it still holds alone (see ~ProcessHub).
//
// Threading: any thread; every operation takes topicsLock itself, and the router calls them
// inside the registry's providersLock (the hub's lock order is in process_hub.h). The only
// foreign call made under topicsLock is a new listener's AddRef; a removed listener's count is
// handed back to the caller.
#pragma once

#include <windows.h>

#include <map>
#include <memory>

#include "base/lock.h"
#include "base/unique_handle.h"
#include "hub/foreign_ref.h"
#include "hub/subscription.h"
#include "pagebridge/interface_id.h"
#include "pagebridge/topic.h"

namespace pagebridge::hub
{

// Destroys a pending Topic directly, not through its count. What its destructor throws (a
// listener's Release) is discarded, as RefCounted::Release does: the Topic is gone all the same.
struct DestroyTopic
{
    void operator()(Topic* topic) const noexcept;
};
using PendingTopic = std::unique_ptr<Topic, DestroyTopic>;

class PendingTopics
{
public:
    // An adoption another thread has under way for an id, to be waited for with no lock held,
    // each waiter on a duplicate of its own handle, so the entry may go while they wait.
    class AdoptionWait
    {
    public:
        explicit operator bool() const { return underWay; }
        // Until the adoption ends; without a handle to wait on, it is given time to end.
        void Wait() const;

    private:
        friend class PendingTopics;
        bool underWay = false;
        UniqueHandle done;
    };

    PendingTopics() = default;
    PendingTopics(const PendingTopics&) = delete;
    PendingTopics& operator=(const PendingTopics&) = delete;
    // Leaves the Topics it holds as they are, with their listeners' counts: the hub goes under
    // its slot's lock, where no foreign object may be released.
    ~PendingTopics();

    // Adds subscription to name's pending Topic, made when there is none.
    HRESULT Add(const InterfaceId& name, const Subscription& subscription);
    // Removes subscription from name's pending Topic: E_FAIL when there is none. A Topic left
    // empty comes back through emptied, a detached listener's count through released.
    HRESULT Remove(const InterfaceId& name, const Subscription& subscription,
                   ForeignRef<InterfaceTable>* released, PendingTopic* emptied);
    // An adoption of name under way on another thread; empty when there is none.
    AdoptionWait AdoptionOnAnotherThread(const InterfaceId& name);

    // Takes name's pending Topic out; empty when there is none.
    PendingTopic Take(const InterfaceId& name);
    // The same for a provider that has just registered for name. When it takes the routing
    // (registered) and there is a Topic to move, an adoption starts on this thread and adopting
    // says so; EndAdoption ends it once the move is done.
    PendingTopic TakeForAdoption(const InterfaceId& name, bool registered, bool* adopting);
    void EndAdoption(const InterfaceId& name);

    // For diagnostics: whether subscriptions wait for name.
    bool Has(const InterfaceId& name);

private:
    // Subscriptions of one id on their way from its pending Topic to a new provider: routing for
    // the id on any thread but the adopting one (whose provider may call back) waits for done.
    struct Adoption
    {
        DWORD thread = 0;
        UniqueHandle done;
    };
    using Topics = std::map<InterfaceId, PendingTopic>;

    // The pending Topic for name, made when there is none; null when it cannot be made. Caller
    // holds topicsLock.
    Topic* TopicFor(const InterfaceId& name);
    // Takes the entry's Topic out of the map, for the caller to destroy once it holds no lock.
    // Caller holds topicsLock.
    PendingTopic TakeEntry(Topics::iterator pending);

    Topics topics;                              // guarded by topicsLock
    std::map<InterfaceId, Adoption> adoptions;  // guarded by topicsLock: by id
    // Guards topics, their Topics and adoptions; taken inside the registry's providersLock when
    // both are held.
    Lockable topicsLock;
};

}  // namespace pagebridge::hub
