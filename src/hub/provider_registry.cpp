// The provider registries: providers for the whole process and per key, and the queries that
// answer through them.
#include <new>

#include "hub/event_hub.h"
#include "hub/hub_messages.h"
#include "hub/topic.h"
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

}  // namespace

InterfaceTable* EventHub::RegisteredProvider(GUID id)
{
    try
    {
        return LiveOrNull(providers[InterfaceId(id)]);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

HRESULT EventHub::AddProvider(InterfaceTable* queryInterface, GUID id)
{
    InterfaceId name(id);
    void* answer = nullptr;
    // The count the answer carries is the one the table keeps.
    if (!IsLive(queryInterface) || queryInterface->QueryInterface(id, &answer) != S_OK)
    {
        LogMessage(ProviderRefusedText, name.Text());
        return E_FAIL;
    }
    ScopedLock lock(providersLock);
    InterfaceTable** entry = nullptr;
    try
    {
        entry = &providers[name];
    }
    catch (const std::bad_alloc&)
    {
        queryInterface->Release();
        return E_FAIL;
    }
    if (LiveOrNull(*entry) != nullptr)
    {
        LogMessage(ProviderExistsText, name.Text());
        queryInterface->Release();
        return E_FAIL;
    }
    *entry = queryInterface;
    return S_OK;
}

HRESULT EventHub::AddKeyedProvider(InterfaceTable* queryInterface, GUID id, uint32_t key)
{
    InterfaceId name(id);
    void* answer = nullptr;
    if (!IsLive(queryInterface) || queryInterface->QueryInterface(id, &answer) != S_OK)
    {
        LogMessage(KeyedProviderRefusedText, name.Text());
        return E_FAIL;
    }
    ScopedLock lock(keyedProvidersLock);
    InterfaceTable** entry = nullptr;
    try
    {
        ProviderTable*& table = keyedProviders[key];
        if (table == nullptr)
        {
            table = new ProviderTable;
        }
        entry = &(*table)[name];
    }
    catch (const std::bad_alloc&)
    {
        queryInterface->Release();
        return E_FAIL;
    }
    if (LiveOrNull(*entry) != nullptr)
    {
        LogMessage(KeyedProviderExistsText, name.Text(), key);
        queryInterface->Release();
        return E_FAIL;
    }
    *entry = queryInterface;
    return S_OK;
}

HRESULT EventHub::QueryService(GUID id, void** out)
{
    if (out == nullptr)
    {
        return E_FAIL;
    }
    try
    {
        ScopedLock lock(providersLock);
        InterfaceTable* const provider = RegisteredProvider(id);
        if (provider == nullptr)
        {
            return E_FAIL;
        }
        return provider->QueryInterface(id, out);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::QueryKeyedService(GUID id, void** out, uint32_t key)
{
    if (out == nullptr)
    {
        return E_FAIL;
    }
    try
    {
        InterfaceId name(id);
        ScopedLock lock(keyedProvidersLock);
        ProviderTable* const table = keyedProviders[key];
        if (table == nullptr)
        {
            LogMessage(NoKeyedTableText, name.Text(), key);
            return E_FAIL;
        }
        InterfaceTable* const provider = LiveOrNull((*table)[name]);
        if (provider == nullptr)
        {
            LogMessage(NoKeyedProviderText, name.Text(), key);
            return E_FAIL;
        }
        return provider->QueryInterface(id, out);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::RegisterService(GUID id, InterfaceTable* object)
{
    try
    {
        return AddProvider(object, id);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::RegisterKeyedService(GUID id, InterfaceTable* object, uint32_t key)
{
    try
    {
        return AddKeyedProvider(object, id, key);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::FindService(GUID id, void** out)
{
    return static_cast<pagebridge::EventHub*>(this)->QueryService(id, out);
}

// Two lock scopes: between them the id has no provider.
HRESULT EventHub::ReplaceService(GUID id, InterfaceTable* provider)
{
    static_cast<pagebridge::EventHub*>(this)->UnregisterService(id);
    try
    {
        return AddProvider(provider, id);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::ReplaceKeyedService(GUID id, InterfaceTable* provider, uint32_t key)
{
    static_cast<pagebridge::EventHub*>(this)->UnregisterKeyedService(id, key);
    try
    {
        return AddKeyedProvider(provider, id, key);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT EventHub::UnregisterService(GUID id)
{
    try
    {
        const InterfaceId name(id);
        ScopedLock lock(providersLock);
        const auto found = providers.find(name);
        if (found != providers.end() && found->second != nullptr)
        {
            InterfaceTable* const provider = found->second;
            providers.erase(found);
            if (IsLive(provider))
            {
                provider->Release();
            }
        }
        ScopedLock topics(topicsLock);
        const auto pending = pendingTopics.find(name);
        if (pending != pendingTopics.end())
        {
            Topic* const topic = pending->second;
            pendingTopics.erase(pending);
            delete topic;
        }
    }
    catch (...)
    {}
    return S_OK;
}

HRESULT EventHub::UnregisterKeyedService(GUID id, uint32_t key)
{
    try
    {
        InterfaceId name(id);
        ScopedLock lock(keyedProvidersLock);
        // Keys are never erased, so the reference stays valid across the release below.
        ProviderTable*& table = keyedProviders[key];
        if (table == nullptr)
        {
            return S_OK;
        }
        const auto found = table->find(name);
        if (found == table->end() || found->second == nullptr)
        {
            return S_OK;
        }
        LogMessage(KeyedProviderRemovedText, name.Text(), key);
        InterfaceTable* const provider = found->second;
        table->erase(found);
        if (IsLive(provider))
        {
            provider->Release();
        }
        // The release may have re-entered the hub on this thread and changed the key's table.
        if (table != nullptr && table->empty())
        {
            delete table;
            table = nullptr;
        }
    }
    catch (...)
    {}
    return S_OK;
}

}  // namespace pagebridge::hub
