/*
 * Keeps providers in a key-sorted vector for the whole process and in nested maps for the 32-bit
 * keys. A registration first asks the provider for the id with no lock held; the count that answer
 * adds goes into a new ProviderRecord, or back to the provider once the lock has gone. A lookup
 * finds the record under the lock, takes a hold and calls the provider only after leaving it.
 * Removed and replaced records pass the registry's hold to a ProviderHold that outlives the lock.
 */
#include "hub/provider_registry.h"

#include <algorithm>
#include <new>

#include "base/guard.h"
#include "hub/foreign_ref.h"
#include "hub/hub_messages.h"
#include "log/log_message.h"

namespace pagebridge::hub
{
namespace
{

// Whether queryInterface answers QueryInterface(id); only the result decides. The count a
// success adds is the one the registry keeps.
bool Answers(InterfaceTable* queryInterface, const GUID& id)
{
    // The comparison is with S_OK alone, so another success code such as S_FALSE counts as a
    // refusal.
    void* answer = nullptr;
    return IsLive(queryInterface) && queryInterface->QueryInterface(id, &answer) == S_OK;
}

}  // namespace

ProviderRegistry::~ProviderRegistry()
{
    for (ProviderSlot& slot : providers)
    {
        // Deleting goes past Drop and its count of holds, so no ProviderHold from this registry
        // may still be in use here.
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
}

ProviderRegistry::Registration::Registration(InterfaceTable* queryInterface, const GUID& id)
    : queryInterface(queryInterface), id(id), answers(Answers(queryInterface, id))
{
    if (!answers)
    {
        LogMessage(ProviderRefusedText, InterfaceId(id).Text());
    }
}

HRESULT ProviderRegistry::Registration::Finish()
{
    if (taken)
    {
        LogMessage(ProviderExistsText, InterfaceId(id).Text());
    }
    // Store only notes the count to give back; the Release happens here, since it runs the
    // provider's code and must wait until providersLock is gone.
    ForeignRef<InterfaceTable>(refused).Reset();
    return result;
}

std::vector<ProviderRegistry::ProviderSlot>::iterator ProviderRegistry::Position(const ProviderKey& key)
{
    // Gives the first slot whose key is not less than the one sought. With keys 10, 20 and 30,
    // seeking 20 gives the second slot, 25 the third and 40 the end, so callers test for the end
    // and for equality. For an absent key it is also where an insertion keeps the order.
    return std::lower_bound(
        providers.begin(), providers.end(), key,
        [](const ProviderSlot& slot, const ProviderKey& sought) { return slot.key < sought; });
}

ProviderRecord* ProviderRegistry::HoldRecord(const GUID& id)
{
    const ProviderKey key(id);
    const auto found = Position(key);
    if (found == providers.end() || !(found->key == key) || found->record->Provider() == nullptr)
    {
        return nullptr;
    }
    // Taken before the caller leaves the lock: holds goes from 1 to 2, so an unregistration right
    // after brings it to 1 and the record stays until the lookup's own Drop makes it 0.
    found->record->Hold();
    return found->record;
}

void ProviderRegistry::Store(Registration& registration)
{
    if (!registration.answers)
    {
        return;
    }
    const ProviderKey key(registration.id);
    const auto found = Position(key);
    const bool exists = found != providers.end() && found->key == key;
    if (exists && found->record->Provider() != nullptr)
    {
        registration.taken = true;
        registration.refused = registration.queryInterface;
        return;
    }
    ProviderRecord* const record = new (std::nothrow) ProviderRecord(registration.queryInterface);
    if (record == nullptr)
    {
        registration.refused = registration.queryInterface;
        return;
    }
    if (exists)
    {
        // The old provider is no longer live. The slot keeps its key and place, so only the
        // pointer changes, and the old record's hold goes with the registration, after the lock.
        registration.displaced = ProviderHold(found->record);
        found->record = record;
        registration.result = S_OK;
        return;
    }
    // Growing the vector can throw, and the guard turns that into E_FAIL. The position is still
    // good because providers has not changed since the search.
    registration.result = Guarded(E_FAIL, [&] {
        providers.insert(found, ProviderSlot{key, record});
        return S_OK;
    });
    if (registration.result != S_OK)
    {
        // Never shared: it goes without giving back the count, which Finish does.
        delete record;
        registration.refused = registration.queryInterface;
    }
}

ProviderRecord* ProviderRegistry::Remove(const GUID& id)
{
    const ProviderKey key(id);
    const auto found = Position(key);
    if (found == providers.end() || !(found->key == key))
    {
        return nullptr;
    }
    // Liveness is not checked, so the record of a provider that is no longer live leaves too. The
    // pointer is read first because erase moves the later slots down.
    ProviderRecord* const record = found->record;
    providers.erase(found);
    return record;
}

// The provider is held under the lock and asked outside it, so a provider that calls back, or
// waits for a thread that calls the hub, holds up no one else.
HRESULT ProviderRegistry::Query(const GUID& id, void** out)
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

HRESULT ProviderRegistry::QueryKeyed(const GUID& id, void** out, uint32_t key)
{
    if (out == nullptr)
    {
        return E_FAIL;
    }
    return Guarded(E_FAIL, [&] {
        InterfaceId name(id);
        // Outside the lock's block, so that the hold lasts through the call to the provider and is
        // given back without the lock.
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

HRESULT ProviderRegistry::Register(InterfaceTable* queryInterface, const GUID& id)
{
    Registration registration(queryInterface, id);
    if (!registration.answers)
    {
        return E_FAIL;
    }
    {
        ScopedExclusiveLock lock(providersLock);
        Store(registration);
    }
    return registration.Finish();
}

HRESULT ProviderRegistry::RegisterKeyed(InterfaceTable* queryInterface, const GUID& id, uint32_t key)
{
    InterfaceId name(id);
    if (!Answers(queryInterface, id))
    {
        LogMessage(KeyedProviderRefusedText, name.Text());
        return E_FAIL;
    }
    // Answers has already added a count; it is given back on every path below except the one where
    // a record takes it.
    InterfaceTable* refused = queryInterface;
    // Declared before the lock, so that the replaced record's hold goes after it.
    ProviderHold displaced;
    HRESULT result = E_FAIL;
    {
        ScopedLock lock(keyedProvidersLock);
        // Both subscripts insert when nothing is there, leaving a null for the code below to fill
        // or clear away. The pointer stays good after the guard because map nodes do not move.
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
                displaced = ProviderHold(*entry);
                *entry = record;
                refused = nullptr;
                result = S_OK;
            }
        }
        // A table that could not take its first entry goes again, as does an entry left empty.
        const auto made = keyedProviders.find(key);
        // If the first registration for key 7 finds no memory for its record, the null entry is
        // erased, the table is then empty and key 7 goes as well. A refusal because of a live
        // provider erases nothing, as its entry is not null.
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
    ForeignRef<InterfaceTable>(refused).Reset();
    return result;
}

ProviderHold ProviderRegistry::Hold(const GUID& id)
{
    ScopedSharedLock lock(providersLock);
    return ProviderHold(HoldRecord(id));
}

void ProviderRegistry::UnregisterKeyed(const GUID& id, uint32_t key)
{
    InterfaceId name(id);
    ProviderHold removed;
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
        // The record's hold is moved out before erase destroys the node that found points to.
        removed = ProviderHold(found->second);
        table.erase(found);
        if (table.empty())
        {
            keyedProviders.erase(keyed);
        }
    }
}

bool ProviderRegistry::HasKeyedTable(uint32_t key)
{
    ScopedLock lock(keyedProvidersLock);
    const auto found = keyedProviders.find(key);
    return found != keyedProviders.end() && found->second != nullptr;
}

size_t ProviderRegistry::ProviderEntryCount()
{
    ScopedSharedLock lock(providersLock);
    return providers.size();
}

size_t ProviderRegistry::KeyedEntryCount()
{
    ScopedLock lock(keyedProvidersLock);
    // Each key counts as one entry besides its providers: two keys with 3 and 1 providers give 2 +
    // 3 + 1 = 6.
    size_t count = keyedProviders.size();
    for (const auto& [key, table] : keyedProviders)
    {
        count += table == nullptr ? 0 : table->size();
    }
    return count;
}

}  // namespace pagebridge::hub
