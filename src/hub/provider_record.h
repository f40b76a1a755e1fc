// ProviderRecord: one registration of a provider, owned by the hub, and ProviderHold, a lookup's
// hold on one. The record keeps the one count of the provider the registry took; the registry
// holds the record while the provider is registered and each lookup holds it while it calls the
// provider. A lookup takes its hold under the registry's lock with an interlocked increment of
// the hub's own, so the provider is never called (not even AddRef) while the lock is held, and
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

#include <utility>

#include "base/guard.h"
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

// One hold on a record, given back when it goes.
class ProviderHold
{
public:
    ProviderHold() = default;
    explicit ProviderHold(ProviderRecord* held) : record(held) {}
    ProviderHold(ProviderHold&& other) noexcept : record(std::exchange(other.record, nullptr)) {}
    ProviderHold& operator=(ProviderHold&& other) noexcept
    {
        std::swap(record, other.record);
        return *this;
    }
    ~ProviderHold()
    {
        if (record != nullptr)
        {
            record->Drop();
        }
    }

    InterfaceTable* Get() const { return record == nullptr ? nullptr : record->Provider(); }
    InterfaceTable* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }

private:
    ProviderRecord* record = nullptr;
};

// A counted reference to a foreign object, given back when it goes; what the object's Release
// throws is discarded, so a holder may go anywhere, destructors included.
template <class T>
class ForeignRef
{
public:
    ForeignRef() = default;
    // Takes over the count that counted carries.
    explicit ForeignRef(T* counted) : object(counted) {}
    ForeignRef(ForeignRef&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    ForeignRef& operator=(ForeignRef&& other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }
    ~ForeignRef() { Reset(); }

    void Reset() noexcept
    {
        T* const counted = std::exchange(object, nullptr);
        if (counted != nullptr && IsLive(counted))
        {
            GuardedVoid([counted] { counted->Release(); });
        }
    }
    T* Get() const { return object != nullptr && IsLive(object) ? object : nullptr; }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }

private:
    T* object = nullptr;
};

}  // namespace pagebridge::hub
