#include "hub/event_hub.h"

#include <new>

#include "hub/topic.h"
#include "pagebridge/ids.h"

namespace pagebridge::hub
{
namespace
{

EventHub* NewEventHub()
{
    return new (std::nothrow) EventHub;
}

// Constructed while the module loads, before any of its code can be called; zero-initialised,
// and so not ready, until then.
InstanceSlot moduleHub(&NewEventHub);

}  // namespace

HRESULT EventHub::OnCreated()
{
    return S_OK;
}

HRESULT EventHub::GetInstance(pagebridge::EventHub** out)
{
    if (out == nullptr)
    {
        return E_FAIL;
    }
    EventHub* hub = nullptr;
    const HRESULT result = moduleHub.GetInstance(&hub);
    if (result == S_OK)
    {
        *out = hub;
    }
    return result;
}

HRESULT EventHub::ReleaseInstance(pagebridge::EventHub* hub)
{
    if (hub == nullptr)
    {
        return E_FAIL;
    }
    return moduleHub.ReleaseInstance(FromInterface(hub));
}

EventHub* EventHub::FromInterface(pagebridge::EventHub* hub)
{
    return dynamic_cast<EventHub*>(hub);
}

EventSource* QueryEventSource(InterfaceTable* object)
{
    if (!IsLive(object))
    {
        return nullptr;
    }
    void* answer = nullptr;
    if (object->QueryInterface(EventSourceId, &answer) != S_OK || answer == nullptr)
    {
        return nullptr;
    }
    return static_cast<EventSource*>(answer);
}

bool EventHub::HasPendingTopic(GUID id)
{
    ScopedLock lock(topicsLock);
    return pendingTopics.find(InterfaceId(id)) != pendingTopics.end();
}

bool EventHub::HasKeyedTable(uint32_t key)
{
    ScopedLock lock(keyedProvidersLock);
    const auto found = keyedProviders.find(key);
    return found != keyedProviders.end() && found->second != nullptr;
}

InstanceSlot::InstanceSlot(Factory create) : create(create)
{
    InitializeCriticalSection(&hubLock);
    InterlockedExchange(&hubLockReady, 1);
}

InstanceSlot::~InstanceSlot()
{
    TearDown();
}

void InstanceSlot::TearDown()
{
    if (InterlockedExchange(&hubLockReady, 0) == 1)
    {
        DeleteCriticalSection(&hubLock);
    }
}

HRESULT InstanceSlot::GetInstance(EventHub** out)
{
    if (out == nullptr || hubLockReady == 0)
    {
        return E_FAIL;
    }
    ScopedLock lock(&hubLock);
    if (hubInstance == nullptr)
    {
        EventHub* const created = create();
        if (created == nullptr)
        {
            return static_cast<HRESULT>(GetLastError());
        }
        hubInstance = created;
        hubInstance->AddCount();
        const HRESULT refused = hubInstance->OnCreated();
        if (refused != S_OK)
        {
            // Never shared: destroyed directly, whatever its count.
            hubInstance = nullptr;
            delete created;
            return refused;
        }
    }
    else
    {
        hubInstance->AddCount();
    }
    *out = hubInstance;
    return S_OK;
}

HRESULT InstanceSlot::ReleaseInstance(EventHub* hub)
{
    if (hub == nullptr || hubLockReady == 0)
    {
        return E_FAIL;
    }
    ScopedLock lock(&hubLock);
    if (hub->LowerCount() == 0)
    {
        if (hubInstance == hub)
        {
            hubInstance = nullptr;
        }
        delete hub;
    }
    return S_OK;
}

}  // namespace pagebridge::hub
