// The provider registries: providers for the whole process and per key, and the queries that
// answer through them.
#include <algorithm>
#include <memory>
#include <new>

#include "base/guard.h"
#include "hub/event_hub.h"
#include "hub/hub_messages.h"
#include "log/log_message.h"

namespace pagebridge::hub
{
namespace
{

bool Before(const ProviderSlot& slot, const ProviderKey& key)
{
    return slot.key < key;
}

bool Names(const ProviderSlot& slot, const ProviderKey& key)
{
    return slot.key == key;
}

void ReleaseIfLive(InterfaceTable* provider)
{
    if (IsLive(provider))
    {
        GuardedVoid([provider] { provider->Release(); });
    }
}

void DropIfAny(ProviderRecord* record)
{
    if (record != nullptr)
    {
        record->Drop();
    }
}

}  // namespace

void ProviderRecord::Retire()
{
    ReleaseIfLive(provider);
    delete this;
}

std::vector<ProviderSlot>::iterator EventHub::Position(const ProviderKey& key)
{
    return std::lower_bound(providers.begin(), providers.end(), key, Before);
}

ProviderRecord* EventHub::HoldRecord(const GUID& id)
{
    const ProviderKey key(id);
    const auto found = Position(key);
    if (found == providers.end() || !Names(*found, key) || found->record->Provider() == nullptr)
    {
        return nullptr;
    }
    found->record->Hold();
    return found->record;
}

ProviderHold EventHub::HoldRegistered(const GUID& id)
{
    return ProviderHold(HoldRecord(id));
}

ProviderHold EventHub::HoldProvider(const GUID& id)
{
    ScopedSharedLock lock(providersLock);
    return HoldRegistered(id);
}

HRESULT EventHub::StoreProvider(InterfaceTable* queryInterface, const GUID& id, InterfaceTable** refused,
                                bool* taken, ProviderRecord** displaced)
{
    const ProviderKey key(id);
    const auto found = Position(key);
    const bool exists = found != providers.end() && Names(*found, key);
    if (exists && found->record->Provider() != nullptr)
    {
        *taken = true;
        *refused = queryInterface;
        return E_FAIL;
    }
    ProviderRecord* const record = new (std::nothrow) ProviderRecord(queryInterface);
    if (record == nullptr)
    {
        *refused = queryInterface;
        return E_FAIL;
    }
    if (exists)
    {
        *displaced = found->record;
        found->record = record;
        return S_OK;
    }
    const HRESULT inserted = Guarded(E_FAIL, [&] {
        providers.insert(found, ProviderSlot{key, record});
        return S_OK;
    });
    if (inserted != S_OK)
    {
        // Never shared: it goes without giving back the count, which the caller does.
        delete record;
        *refused = queryInterface;
    }
    return inserted;
}

HRESULT EventHub::AddProvider(InterfaceTable* queryInterface, GUID id)
{
    InterfaceId name(id);
    if (!Answers(queryInterface, id))
    {
        LogMessage(ProviderRefusedText, name.Text());
        return E_FAIL;
    }
    InterfaceTable* refused = nullptr;
    ProviderRecord* displaced = nullptr;
    bool taken = false;
    HRESULT result = E_FAIL;
    {
        ScopedExclusiveLock lock(providersLock);
        result = StoreProvider(queryInterface, id, &refused, &taken, &displaced);
    }
    if (taken)
    {
        LogMessage(ProviderExistsText, name.Text());
    }
    ReleaseIfLive(refused);
    DropIfAny(displaced);
    return result;
}

HRESULT EventHub::AddKeyedProvider(InterfaceTable* queryInterface, GUID id, uint32_t key)
{
    InterfaceId name(id);
    if (!Answers(queryInterface, id))
    {
        LogMessage(KeyedProviderRefusedText, name.Text());
        return E_FAIL;
    }
    InterfaceTable* refused = queryInterface;
    ProviderRecord* displaced = nullptr;
    HRESULT result = E_FAIL;
    {
        ScopedLock lock(keyedProvidersLock);
        ProviderRecord** const entry = Guarded<ProviderRecord**>(nullptr, [&] {
            std::unique_ptr<ProviderTable>& table = keyedProviders[key];
            if (table == nullptr)
            {
                table = std::make_unique<ProviderTable>();
            }
            return &(*table)[name];
        });
        if (entry != nullptr && *entry != nullptr && (*entry)->Provider() != nullptr)
        {
            LogMessage(KeyedProviderExistsText, name.Text(), key);
        }
        else if (entry != nullptr)
        {
            if (ProviderRecord* const record = new (std::nothrow) ProviderRecord(queryInterface))
            {
                displaced = *entry;
                *entry = record;
                refused = nullptr;
                result = S_OK;
            }
        }
        // A table that could not take its first entry goes again, as does an entry left empty.
        const auto made = keyedProviders.find(key);
        if (result != S_OK && made != keyedProviders.end() && made->second != nullptr)
        {
            const auto empty = made->second->find(name);
            if (empty != made->second->end() && empty->second == nullptr)
            {
                made->second->erase(empty);
            }
        }
        if (result != S_OK && made != keyedProviders.end() &&
            (made->second == nullptr || made->second->empty()))
        {
            keyedProviders.erase(made);
        }
    }
    ReleaseIfLive(refused);
    DropIfAny(displaced);
    return result;
}

// The provider is held under the lock and asked outside it, so a provider that calls back, or
// waits for a thread that calls the hub, holds up no one else.
HRESULT EventHub::QueryService(GUID id, void** out)
{
    if (out == nullptr)
    {
        return E_FAIL;
    }
    // The hottest path of the hub: from the lock to the hold nothing is called that could throw,
    // so only the provider's answer needs the guard, and the record's liveness is read once.
    ProviderRecord* held = nullptr;
    {
        ScopedSharedLock lock(providersLock);
        held = HoldRecord(id);
    }
    if (held == nullptr)
    {
        return E_FAIL;
    }
    const ProviderHold hold(held);
    InterfaceTable* const provider = hold.Get();
    if (provider == nullptr)
    {
        return E_FAIL;
    }
    return Guarded(E_FAIL, [&] { return provider->QueryInterface(id, out); });
}

HRESULT EventHub::QueryKeyedService(GUID id, void** out, uint32_t key)
{
    if (out == nullptr)
    {
        return E_FAIL;
    }
    return Guarded(E_FAIL, [&] {
        InterfaceId name(id);
        ProviderHold provider;
        {
            ScopedLock lock(keyedProvidersLock);
            const auto table = keyedProviders.find(key);
            if (table == keyedProviders.end() || table->second == nullptr)
            {
                LogMessage(NoKeyedTableText, name.Text(), key);
                return E_FAIL;
            }
            const auto entry = table->second->find(name);
            if (entry != table->second->end() && entry->second != nullptr &&
                entry->second->Provider() != nullptr)
            {
                entry->second->Hold();
                provider = ProviderHold(entry->second);
            }
        }
        if (!provider)
        {
            LogMessage(NoKeyedProviderText, name.Text(), key);
            return E_FAIL;
        }
        return provider->QueryInterface(id, out);
    });
}

HRESULT EventHub::RegisterService(GUID id, InterfaceTable* object)
{
    return Guarded(E_FAIL, [&] { return AddProvider(object, id); });
}

HRESULT EventHub::RegisterKeyedService(GUID id, InterfaceTable* object, uint32_t key)
{
    return Guarded(E_FAIL, [&] { return AddKeyedProvider(object, id, key); });
}

HRESULT EventHub::FindService(GUID id, void** out)
{
    return static_cast<pagebridge::EventHub*>(this)->QueryService(id, out);
}

// Two lock scopes: between them the id has no provider.
HRESULT EventHub::ReplaceService(GUID id, InterfaceTable* provider)
{
    static_cast<pagebridge::EventHub*>(this)->UnregisterService(id);
    return Guarded(E_FAIL, [&] { return AddProvider(provider, id); });
}

HRESULT EventHub::ReplaceKeyedService(GUID id, InterfaceTable* provider, uint32_t key)
{
    static_cast<pagebridge::EventHub*>(this)->UnregisterKeyedService(id, key);
    return Guarded(E_FAIL, [&] { return AddKeyedProvider(provider, id, key); });
}

// The provider and the pending Topic leave the tables under the locks and go after them: a
// destructor may stop a thread that is calling the hub, or call the hub on another registry.
HRESULT EventHub::UnregisterService(GUID id)
{
    GuardedVoid([&] {
        ProviderRecord* record = nullptr;
        PendingTopic topic;
        {
            ScopedExclusiveLock lock(providersLock);
            const ProviderKey key(id);
            const auto found = Position(key);
            if (found != providers.end() && Names(*found, key))
            {
                record = found->record;
                providers.erase(found);
            }
            ScopedLock topics(topicsLock);
            const auto pending = pendingTopics.find(InterfaceId(id));
            if (pending != pendingTopics.end())
            {
                topic = TakePendingTopic(pending);
            }
        }
        DropIfAny(record);
        topic.reset();
    });
    return S_OK;
}

HRESULT EventHub::UnregisterKeyedService(GUID id, uint32_t key)
{
    GuardedVoid([&] {
        InterfaceId name(id);
        ProviderRecord* record = nullptr;
        {
            ScopedLock lock(keyedProvidersLock);
            const auto keyed = keyedProviders.find(key);
            if (keyed == keyedProviders.end() || keyed->second == nullptr)
            {
                return;
            }
            ProviderTable& table = *keyed->second;
            const auto found = table.find(name);
            if (found == table.end() || found->second == nullptr)
            {
                return;
            }
            LogMessage(KeyedProviderRemovedText, name.Text(), key);
            record = found->second;
            table.erase(found);
            if (table.empty())
            {
                keyedProviders.erase(keyed);
            }
        }
        DropIfAny(record);
    });
    return S_OK;
}

}  // namespace pagebridge::hub
