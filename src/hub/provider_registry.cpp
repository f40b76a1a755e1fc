// The provider registries: providers for the whole process and per key, and the queries that
// answer through them.
#include <memory>

#include "base/guard.h"
#include "hub/event_hub.h"
#include "hub/hub_messages.h"
#include "log/log_message.h"

namespace pagebridge::hub
{
namespace
{

// A stored provider that is no longer live counts as absent and is never called.
InterfaceTable* LiveOrNull(InterfaceTable* provider)
{
    return IsLive(provider) ? provider : nullptr;
}

// The entry for key, or null: lookups insert nothing.
template <class Map>
typename Map::mapped_type* Find(Map& map, const typename Map::key_type& key)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// Stores queryInterface, which Answers has counted, in an entry without a provider. A taken
// entry is reported through reportTaken; then, as when the entry could not be made (entry null),
// the count is handed back through refused for the caller to release once it holds no lock.
template <class Report>
HRESULT Keep(InterfaceTable** entry, InterfaceTable* queryInterface, Report reportTaken,
             InterfaceTable** refused)
{
    if (entry != nullptr && LiveOrNull(*entry) == nullptr)
    {
        *entry = queryInterface;
        return S_OK;
    }
    if (entry != nullptr)
    {
        reportTaken();
    }
    *refused = queryInterface;
    return E_FAIL;
}

void ReleaseIfLive(InterfaceTable* provider)
{
    if (IsLive(provider))
    {
        provider->Release();
    }
}

}  // namespace

InterfaceTable* EventHub::RegisteredProvider(GUID id)
{
    InterfaceTable** const entry = Find(providers, InterfaceId(id));
    return entry == nullptr ? nullptr : LiveOrNull(*entry);
}

HRESULT EventHub::StoreProvider(InterfaceTable* queryInterface, InterfaceId& name, InterfaceTable** refused)
{
    InterfaceTable** const entry = Guarded<InterfaceTable**>(nullptr, [&] { return &providers[name]; });
    return Keep(
        entry, queryInterface, [&] { LogMessage(ProviderExistsText, name.Text()); }, refused);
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
    HRESULT result = E_FAIL;
    {
        ScopedLock lock(providersLock);
        result = StoreProvider(queryInterface, name, &refused);
    }
    ReleaseIfLive(refused);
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
    InterfaceTable* refused = nullptr;
    HRESULT result = E_FAIL;
    {
        ScopedLock lock(keyedProvidersLock);
        InterfaceTable** const entry = Guarded<InterfaceTable**>(nullptr, [&] {
            std::unique_ptr<ProviderTable>& table = keyedProviders[key];
            if (table == nullptr)
            {
                table = std::make_unique<ProviderTable>();
            }
            return &(*table)[name];
        });
        result = Keep(
            entry, queryInterface, [&] { LogMessage(KeyedProviderExistsText, name.Text(), key); }, &refused);
        // A table that could not take its first entry goes again.
        const auto made = keyedProviders.find(key);
        if (result != S_OK && made != keyedProviders.end() &&
            (made->second == nullptr || made->second->empty()))
        {
            keyedProviders.erase(made);
        }
    }
    ReleaseIfLive(refused);
    return result;
}

// The provider is counted under the lock and asked outside it, so a provider that calls back,
// or waits for a thread that calls the hub, holds up no one else.
HRESULT EventHub::QueryService(GUID id, void** out)
{
    if (out == nullptr)
    {
        return E_FAIL;
    }
    return Guarded(E_FAIL, [&] {
        InterfacePtr<InterfaceTable> provider;
        {
            ScopedLock lock(providersLock);
            provider = RegisteredProvider(id);
        }
        return provider ? provider->QueryInterface(id, out) : E_FAIL;
    });
}

HRESULT EventHub::QueryKeyedService(GUID id, void** out, uint32_t key)
{
    if (out == nullptr)
    {
        return E_FAIL;
    }
    return Guarded(E_FAIL, [&] {
        InterfaceId name(id);
        InterfacePtr<InterfaceTable> provider;
        {
            ScopedLock lock(keyedProvidersLock);
            std::unique_ptr<ProviderTable>* const table = Find(keyedProviders, key);
            if (table == nullptr || *table == nullptr)
            {
                LogMessage(NoKeyedTableText, name.Text(), key);
                return E_FAIL;
            }
            InterfaceTable** const entry = Find(**table, name);
            provider = entry == nullptr ? nullptr : LiveOrNull(*entry);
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
        const InterfaceId name(id);
        InterfaceTable* provider = nullptr;
        PendingTopic topic;
        {
            ScopedLock lock(providersLock);
            const auto found = providers.find(name);
            if (found != providers.end())
            {
                provider = found->second;
                providers.erase(found);
            }
            ScopedLock topics(topicsLock);
            const auto pending = pendingTopics.find(name);
            if (pending != pendingTopics.end())
            {
                topic = TakePendingTopic(pending);
            }
        }
        ReleaseIfLive(provider);
        topic.reset();
    });
    return S_OK;
}

HRESULT EventHub::UnregisterKeyedService(GUID id, uint32_t key)
{
    GuardedVoid([&] {
        InterfaceId name(id);
        InterfaceTable* provider = nullptr;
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
            provider = found->second;
            table.erase(found);
            if (table.empty())
            {
                keyedProviders.erase(keyed);
            }
        }
        ReleaseIfLive(provider);
    });
    return S_OK;
}

}  // namespace pagebridge::hub
