// ProviderRecord: one registration of a provider, owned by the hub's registry. The record keeps
// the one count of the provider the registry took; the registry holds the record while the
// provider is registered and each lookup holds it (through a ProviderHold) while it calls the
// provider. A lookup takes its hold under the registry's lock with an interlocked increment of
// the record's own, so the provider is never called (not even AddRef) while the lock is held, and
// cannot go while it is called without the lock.
//
// Lifetime: made by a registration with one hold, the registry's. Whoever gives back the last
// hold (the unregistration, or a lookup that outlived it) releases the provider, with no lock
// held, and frees the record. What the provider's Release throws is discarded.
//
// Threading: holds are taken and given back by interlocked operations on any thread; a hold is
// taken only under the lock of the registry that still lists the record.
#pragma once

#include <windows.h>

#include "pagebridge/object_model.h"

namespace pagebridge::hub
{

struct ProviderRecord
{
    explicit ProviderRecord(InterfaceTable* counted) : provider(counted) {}

    // The provider if it is still live, else null: a provider that is not counts as absent.
    InterfaceTable* Provider() const { return IsLive(provider) ? provider : nullptr; }
    void Hold() { InterlockedIncrement(&holds); }
    // Gives back one hold; the last one releases the provider and frees the record.
    void Drop()
    {
        if (InterlockedDecrement(&holds) == 0)
        {
            Retire();
        }
    }

    InterfaceTable* const provider;  // one count, given back by Retire
    volatile LONG holds = 1;         // the registry's, and one per lookup under way

private:
    void Retire();
};

}  // namespace pagebridge::hub
