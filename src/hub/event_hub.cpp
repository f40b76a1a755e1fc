#include "hub/event_hub.h"

#include <atomic>
#include <new>

#include "base/guard.h"
#include "hub/hub_messages.h"
#include "log/log_message.h"
#include "pagebridge/ids.h"

namespace pagebridge::hub
{
namespace
{

EventHub* NewEventHub()
{
    return new (std::nothrow) EventHub;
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
        if (abandoned.load(std::memory_order_acquire))
        {
            return;
        }
        slot.WithLock([this](EventHub* hub) {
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

void DestroyTopic::operator()(Topic* topic) const noexcept
{
    GuardedVoid([topic] { delete topic; });
}

// The hub goes at unload, under its slot's lock, where no foreign object may be called: its own
// memory goes, and what it holds of others stays, as it would in a hub that never went. A
// registered provider keeps the count the hub took, and a pending Topic, which would release its
// listeners, is left as it is.
EventHub::~EventHub()
{
    for (ProviderSlot& slot : providers)
    {
        delete slot.record;
    }
    for (auto& [key, table] : keyedProviders)
    {
        if (table != nullptr)
        {
            for (auto& [id, record] : *table)
            {
                delete record;
            }
        }
    }
    for (auto& [id, topic] : pendingTopics)
    {
        static_cast<void>(topic.release());
    }
}

PendingTopic EventHub::TakePendingTopic(PendingTopics::iterator pending)
{
    PendingTopic topic = std::move(pending->second);
    pendingTopics.erase(pending);
    return topic;
}

bool EventHub::LowerCount()
{
    LONG count = refCount;
    while (count > 0)
    {
        const LONG seen = InterlockedCompareExchange(&refCount, count - 1, count);
        if (seen == count)
        {
            return true;
        }
        count = seen;
    }
    return false;
}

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
    const HRESULT result = GetInstance(moduleHub.slot, &NewEventHub, &hub);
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
    return ReleaseInstance(moduleHub.slot, FromInterface(hub), AtZero::Keep);
}

HRESULT EventHub::GetInstance(HubSlot& slot, Factory create, EventHub** out)
{
    return slot.Acquire(out, create, RefuseUnlessCreated<EventHub>,
                        [](EventHub* instance) { instance->AddCount(); });
}

HRESULT EventHub::ReleaseInstance(HubSlot& slot, EventHub* hub, AtZero atZero)
{
    if (hub == nullptr)
    {
        return E_FAIL;
    }
    // Whatever hub was given goes at zero when asked to; the slot forgets it only if it was the one
    // it holds.
    const HRESULT result = slot.WithLock([&slot, hub, atZero](EventHub*) {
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
    if (result != S_OK && slot.IsReady())
    {
        LogMessage(HubOverReleasedText);
    }
    return result;
}

EventHub* EventHub::FromInterface(pagebridge::EventHub* hub)
{
    return dynamic_cast<EventHub*>(hub);
}

ForeignRef<EventSource> QueryEventSource(InterfaceTable* object)
{
    void* answer = nullptr;
    if (IsLive(object) && object->QueryInterface(EventSourceId, &answer) == S_OK && answer != nullptr)
    {
        // The answer carries the count the owner keeps.
        return ForeignRef<EventSource>(static_cast<EventSource*>(answer));
    }
    return ForeignRef<EventSource>();
}

bool Answers(InterfaceTable* queryInterface, GUID id)
{
    void* answer = nullptr;
    return IsLive(queryInterface) && queryInterface->QueryInterface(id, &answer) == S_OK;
}

bool EventHub::HasPendingTopic(GUID id)
{
    ScopedLock lock(topicsLock);
    return pendingTopics.find(InterfaceId(id)) != pendingTopics.end();
}

size_t EventHub::ProviderEntryCount()
{
    ScopedSharedLock lock(providersLock);
    return providers.size();
}

size_t EventHub::KeyedEntryCount()
{
    ScopedLock lock(keyedProvidersLock);
    size_t count = keyedProviders.size();
    for (const auto& [key, table] : keyedProviders)
    {
        count += table == nullptr ? 0 : table->size();
    }
    return count;
}

bool EventHub::HasKeyedTable(uint32_t key)
{
    ScopedLock lock(keyedProvidersLock);
    const auto found = keyedProviders.find(key);
    return found != keyedProviders.end() && found->second != nullptr;
}

}  // namespace pagebridge::hub
