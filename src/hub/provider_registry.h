// ProviderRegistry: the hub's providers, one per id for the whole process and one per id under
// each 32-bit key, and the lookups that answer through them.
//
// Lifetime: a member of the ProcessHub. Registration takes one count of the provider into a
// ProviderRecord, which unregistration hands back once no lock is held. Destroying the registry
// frees the records and leaves the providers' counts alone (see ~ProcessHub).
//
// Threading: any thread. The registry never calls a provider while it holds a lock: lookups take
// a hold on the record under the lock and call the provider after it. RegisterAnd, HoldAnd and
// UnregisterAnd run the caller's step while providersLock is still held, so that the step and
// the change or lookup are one to every other thread; such a step takes no lock but the pending
// topics' and calls no provider. The registry's diagnostic lines are written after its locks have
// gone, or under keyedProvidersLock; the logger never calls the hub.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/lock.h"
#include "base/reader_writer_lock.h"
#include "hub/provider_hold.h"
#include "hub/provider_key.h"
#include "hub/provider_record.h"
#include "pagebridge/interface_id.h"
#include "pagebridge/object_model.h"

namespace pagebridge::hub
{

class ProviderRegistry
{
public:
    ProviderRegistry() = default;
    ProviderRegistry(const ProviderRegistry&) = delete;
    ProviderRegistry& operator=(const ProviderRegistry&) = delete;
    // Frees the records and leaves their providers' counts as they are: the hub goes under its
    // slot's lock, where no foreign object may be released.
    ~ProviderRegistry();

    // The process-wide provider of id asked for id, with no lock held.
    HRESULT Query(const GUID& id, void** out);
    HRESULT QueryKeyed(const GUID& id, void** out, uint32_t key);

    // Registers queryInterface, which must answer id, for id; E_FAIL when it does not, or when
    // id already has a live provider. Refusals are logged.
    HRESULT Register(InterfaceTable* queryInterface, const GUID& id);
    HRESULT RegisterKeyed(InterfaceTable* queryInterface, const GUID& id, uint32_t key);
    // Register, attempted whether or not queryInterface answers, then, still under the lock,
    // then(result) with the registration's result.
    template <class Then>
    HRESULT RegisterAnd(InterfaceTable* queryInterface, const GUID& id, Then then);

    // A hold on id's process-wide provider, empty when there is none; nothing is inserted.
    ProviderHold Hold(const GUID& id);
    // The same, with then(registered) run under the lock once the hold is taken.
    template <class Then>
    ProviderHold HoldAnd(const GUID& id, Then then);

    // Takes id's provider out and runs then() under the lock; the provider's record goes after.
    template <class Then>
    void UnregisterAnd(const GUID& id, Then then);
    void UnregisterKeyed(const GUID& id, uint32_t key);

    // For diagnostics: whether key has a table, and how many entries the tables hold.
    bool HasKeyedTable(uint32_t key);
    size_t ProviderEntryCount();
    size_t KeyedEntryCount();

private:
    // One registration for the whole process: the id's key, and the record the table holds.
    struct ProviderSlot
    {
        ProviderKey key;
        ProviderRecord* record;
    };
    // Providers for one key, by id; each record is held by the table.
    using ProviderTable = std::map<InterfaceId, ProviderRecord*>;

    // One registration under way. Made before the lock (whether the provider answers), stored
    // under it, finished after it: the refused count is given back and a taken id is logged. The
    // record of a provider that is no longer live drops its hold as the registration goes.
    struct Registration
    {
        Registration(InterfaceTable* queryInterface, const GUID& id);
        HRESULT Finish();

        InterfaceTable* const queryInterface;
        const GUID id;
        const bool answers;
        HRESULT result = E_FAIL;
        InterfaceTable* refused = nullptr;  // the count to give back, if any
        ProviderHold displaced;             // the replaced record's hold
        bool taken = false;                 // id already had a live provider
    };

    // Where key is, or would be, in providers. Caller holds providersLock.
    std::vector<ProviderSlot>::iterator Position(const ProviderKey& key);
    // The record of id's live provider with a hold taken for the caller; null when there is none.
    // Caller holds providersLock.
    ProviderRecord* HoldRecord(const GUID& id);
    // Stores the registration's provider if it answers. Caller holds providersLock exclusive.
    void Store(Registration& registration);
    // Takes id's record out of providers, with the registry's hold; null when there is none.
    // Caller holds providersLock exclusive.
    ProviderRecord* Remove(const GUID& id);

    // Guarded by providersLock; sorted by id, compared byte-wise. Entries are made by
    // registration only and erased by unregistration: looking leaves nothing behind.
    std::vector<ProviderSlot> providers;
    // Guarded by keyedProvidersLock. A key and its table are made by the first registration for
    // the key and go with its last provider; an empty owner counts as absent.
    std::map<uint32_t, std::unique_ptr<ProviderTable>> keyedProviders;

    // Guards providers: shared for lookups, exclusive for changes. Taken before the pending
    // topics' lock, which only the callers' steps take inside it.
    ReaderWriterLock providersLock;
    Lockable keyedProvidersLock;  // guards keyedProviders and every ProviderTable; held alone
};

template <class Then>
HRESULT ProviderRegistry::RegisterAnd(InterfaceTable* queryInterface, const GUID& id, Then then)
{
    Registration registration(queryInterface, id);
    {
        ScopedExclusiveLock lock(providersLock);
        Store(registration);
        then(registration.result);
    }
    return registration.Finish();
}

template <class Then>
ProviderHold ProviderRegistry::HoldAnd(const GUID& id, Then then)
{
    // Declared before the lock, so that a hold the step leaves behind goes after it.
    ProviderHold hold;
    {
        ScopedSharedLock lock(providersLock);
        hold = ProviderHold(HoldRecord(id));
        then(static_cast<bool>(hold));
    }
    return hold;
}

template <class Then>
void ProviderRegistry::UnregisterAnd(const GUID& id, Then then)
{
    // The registry's own hold, given back with no lock held: a provider's destructor may stop a
    // thread that is calling the hub.
    ProviderHold removed;
    {
        ScopedExclusiveLock lock(providersLock);
        removed = ProviderHold(Remove(id));
        then();
    }
}

}  // namespace pagebridge::hub
